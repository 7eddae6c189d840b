#pragma once
// Runs a program by its argument vector (no shell reads any of it) with the
// environment given, and takes what it prints on standard output and error.
// A program still running at the deadline is killed with its process group.
#include <chrono>
#include <string>
#include <vector>

struct ProgramOutcome {
    bool started = false;  // false: it could not be started (failure says why)
    bool timedOut = false; // killed at the deadline
    int status = -1;       // exit status; 128 + the signal that ended it
    std::string out;
    std::string err;
    std::string failure;
};

class ProgramRun {
public:
    // env: the whole environment of the program ("NAME=value").
    static ProgramOutcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              std::chrono::steady_clock::time_point deadline);
    // This process's environment with the entries given set (replacing
    // those of the same name) and the names in drop left out.
    static std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                                     const std::vector<std::string>& drop = {});
};
