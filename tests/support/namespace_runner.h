#pragma once
// Runs a program in a private mount namespace where fixed system paths show
// fixtures (tests/namespace_run.sh does the mounting). Nothing changes
// outside the namespace.
#include <string>
#include <utility>
#include <vector>

struct NamespaceSetup {
    // Each source (file or folder) appears at its target; a missing target is
    // made on a tmpfs over its nearest existing folder, never on the machine.
    std::vector<std::pair<std::string, std::string>> binds;
    // Paths that are gone inside (their folder is re-laid without them).
    std::vector<std::string> absent;
    // Each path (second) is a symbolic link to its target (first) inside,
    // made on a layer of the namespace's own.
    std::vector<std::pair<std::string, std::string>> links;
    // Folders remounted nodev inside (after the binds).
    std::vector<std::string> nodev;
    // "UID:GID" to run the program as that user without supplementary
    // groups; empty keeps the caller's.
    std::string user;
};

// Whether this machine lets the tests make mount namespaces and switch users;
// the reason when not.
bool namespaces_available(std::string& why);

// Runs the program (argv) inside; its standard output is appended to output,
// its standard error passes through. Returns its exit status, or 125 when the
// namespace could not be set up.
int run_in_namespace(const NamespaceSetup& setup, const std::vector<std::string>& argv, std::string& output);
