#pragma once
// The command line of checkhost-slurm, after the options file's lines.
#include <string>
#include <vector>

struct SlurmOptions {
    bool prolog = false;           // also when slurmd runs it as the Prolog
    int drainAt = 2;               // the status that drains (2 FAIL, 3 ERROR only)
    std::string slurmConf;         // empty: as Slurm's commands find it
    std::string gresConf;          // empty: gres.conf beside slurm.conf
    std::string nodeName;          // empty: as slurmd names the node
    int runTimeoutSeconds = 45;    // the whole mode's run, checkhost and scontrol together
    std::string checkhost;         // empty: the checkhost beside this program
    std::string scontrol = "/usr/bin/scontrol";
    std::string slurmd = "/usr/sbin/slurmd";
    std::vector<std::string> checkhostOptions; // after "--"
    bool help = false;
};

// The shortest bound: checkhost's own run, then the two scontrol calls.
constexpr int kMinRunTimeout = 15;
constexpr int kScontrolSeconds = 4;

class SlurmOptionsParser {
public:
    // Parsed once for the options file's words, then for the command line's
    // (without argv[0]); each one's "--" starts checkhost's options.
    static bool parse(const std::vector<std::string>& words, SlurmOptions& options, std::string& error);
    // The options file: one option a line with its value after a blank,
    // '#' comments; false with the reason when it is there and unreadable.
    static bool read_file(const std::string& path, std::vector<std::string>& words, std::string& error);
    static std::string usage();
};
