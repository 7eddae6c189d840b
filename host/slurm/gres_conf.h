#pragma once
// The GPUs that Slurm's gres.conf gives one node: its Name=gpu lines whose
// NodeName= (when there is one) names the node, with their Count, Type and
// File= (ranges such as renderD[128-131] expanded).
#include <string>
#include <vector>

struct GresGpuLine {
    int line = 0;
    std::string text;               // the line as written, without comment
    std::string type;               // Type=, empty for none
    long count = 0;                 // Count=, else the number of files, else 1
    std::vector<std::string> files; // File= expanded, in order
};

struct GresConf {
    std::string path;
    bool present = false; // false: no gres.conf, nothing to judge
    std::string error;    // the file is there but cannot be read, or a line cannot be
    std::vector<GresGpuLine> gpus;
};

class GresConfReader {
public:
    static GresConf read(const std::string& path, const std::string& nodeName);
    // Slurm's host list: "gpu[01-03,07],login" -> gpu01 gpu02 gpu03 gpu07 login.
    // False for a bracket that does not close or a range that is not one.
    static bool expand_list(const std::string& text, std::vector<std::string>& names);
};
