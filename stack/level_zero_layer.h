#pragma once
// Layer 4: the Level Zero driver libraries as the loader finds them, and
// what each answers to zeInit when it is loaded and asked directly, each in a
// child process of its own.
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library_probe.h"
#include "lower_layers.h"
#include "stack_findings.h"

struct LevelZeroDriver {
    std::string name;      // as handed to dlopen
    bool named = false;    // named by ZE_ENABLE_ALT_DRIVERS, not the loader's own list
    // How the probe child ended when it did not answer: the library's exit,
    // crash or hang; notProbed when the probes' time ran out before it.
    std::string probeEnding;
    bool probeHung = false;
    bool probeFailed = false; // the check could not probe it (no process, an answer it cannot read)
    bool notProbed = false;
    bool loaded = false;
    std::string loadError; // the dynamic loader's own message
    bool isLoader = false; // the Level Zero loader itself, not a driver
    bool entryPoint = false;
    uint32_t initResult = 0; // the driver's zeInit(0)
};

struct LevelZeroFacts {
    std::string altDrivers; // ZE_ENABLE_ALT_DRIVERS, when set
    bool altSet = false;
    bool altEmpty = false;   // set, and empty: the loader tries no driver at all
    size_t emptyEntries = 0; // the loader would load the program itself for each
    std::vector<LevelZeroDriver> drivers;
};

// Probes each driver library the loader would try, within the time the
// clock allows.
LevelZeroFacts read_level_zero(const ProbeClock& clock);

// The group "Level Zero Drivers".
json_object* level_zero_group(const LevelZeroFacts& facts, const LowerLayers& lower, Problems& problems);
