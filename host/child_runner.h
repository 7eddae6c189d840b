#pragma once
// Runs one check's entry function in a child process of its own, so that a
// crash or a hang inside a vendor loader or driver costs only that check.
#include <string>

#include "check_module.h"

struct ChildOutcome {
    bool ok = false;
    std::string document; // the text the check returned (or the part that arrived)
    std::string failure;  // what happened when !ok
};

// The child works in workingDirectory (when not empty) and writes what the
// check prints to standard output on checkhost's standard error instead. A
// child still running after timeoutSeconds is killed with its process group.
ChildOutcome run_in_child(check_entry_function entry, const std::string& input,
                          const std::string& workingDirectory, int timeoutSeconds);
