#pragma once
// The command line of checkhost.
#include <string>
#include <vector>

enum class ColorMode { Auto, Always, Never };

struct Options {
    std::vector<std::string> modules; // empty: the modules installed or built beside checkhost
    std::string check;                // empty: every check
    std::string compatDb;             // empty: the operator's copy, else the one beside the modules
    std::string prometheus;           // empty: no metrics file
    std::string replay;               // empty: the GPU check asks this machine's drivers
    std::vector<std::string> accept;  // CHECK/NODE/PATH of accepted findings
    std::vector<std::string> expect;  // the expect files; none: the one in the configuration folder
    std::string jobUser;              // empty: the expect file's job user, if any
    bool writeExpect = false;         // print an expect file this node meets instead of the report
    int timeoutSeconds = 60;
    int runTimeoutSeconds = 0;        // 0: the run has no bound beyond each step's own
    int verbosity = 0;
    bool json = false;
    bool brief = false;
    bool list = false;
    bool help = false;
    bool version = false;
    ColorMode color = ColorMode::Auto;
};

// False with the reason in error when the command line is not usable.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

std::string usage_text();
