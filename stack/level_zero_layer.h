#pragma once
// Layer 4: the Level Zero driver libraries as the loader finds them, and
// what each answers to zeInit when it is loaded and asked directly.
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stack_findings.h"

struct LevelZeroDriver {
    std::string name;      // as handed to dlopen
    bool named = false;    // named by ZE_ENABLE_ALT_DRIVERS, not the loader's own list
    bool loaded = false;
    std::string loadError; // the dynamic loader's own message
    bool entryPoint = false;
    uint32_t initResult = 0; // the driver's zeInit(0)
};

struct LevelZeroFacts {
    std::string altDrivers; // ZE_ENABLE_ALT_DRIVERS, when set
    bool altSet = false;
    size_t emptyEntries = 0; // the loader would load the program itself for each
    std::vector<LevelZeroDriver> drivers;
};

// Loads each driver library the loader would try into this process.
LevelZeroFacts read_level_zero();

// The group "Level Zero Drivers"; nothingToFind as for the ICDs.
json_object* level_zero_group(const LevelZeroFacts& facts, const std::string& nothingToFind, Problems& problems);
