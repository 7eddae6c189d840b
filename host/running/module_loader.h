#pragma once
// Opening check modules and reading the checks they describe.
#include <memory>
#include <string>
#include <vector>

#include "check_module.h"
#include "settings/run_deadline.h"

// One check as its module describes it; the texts are bounded copies.
struct Check {
    std::string name;
    std::string type;
    std::string tags;
    std::string description;
    std::string requiredData;
    std::string rights;
    int number = 0;
    std::string version;
    check_entry_function entry = nullptr;
    check_prepare_function prepare = nullptr; // the module's prepare_check, where it has one
    std::string modulePath;
    std::vector<std::string> requiredGroups; // the members of requiredData, in order
};

struct ModuleCloser {
    void operator()(void* handle) const;
};
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

// The modules stay open while any of their checks may run.
struct LoadedModules {
    std::vector<ModuleHandle> handles;
    std::vector<Check> checks;
};

// Opens the module at path and appends its checks. A module that cannot be
// opened, speaks another interface version, describes a check badly, or
// crashes, exits or hangs (beyond timeoutSeconds) while loading is refused
// as a whole: false with the reason in error, nothing appended.
bool load_module(const std::string& path, int timeoutSeconds, LoadedModules& modules, std::string& error,
                 const RunDeadline& run = {});
