#pragma once
// Layer 3: the OpenCL ICD files as Debian's loader (ocl-icd) reads them, and
// what each library does when it is loaded and asked as that loader asks,
// each in a child process of its own.
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library_probe.h"
#include "lower_layers.h"
#include "stack_findings.h"

struct IcdPlatform {
    std::string name;
    bool filled = true;   // the driver filled in a handle for it
    std::string notTaken; // why the loader passes it over; empty when it takes it
    int32_t devicesResult = 0; // clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, ...)
    uint32_t devices = 0;
};

struct IcdFile {
    std::string path;    // the .icd file as the loader names it; empty when named the library itself
    std::string library; // its first line, exactly as the loader takes it
    std::string passedOver; // why the loader never opens the file
    bool blocks = false;    // opening it makes the loader wait for good (a FIFO)
    std::string readError;
    std::string readRemedy;
    bool blankFirstLine = false;
    // How the probe child ended when it did not answer: the library's exit,
    // crash or hang; notProbed when the probes' time ran out before it.
    std::string probeEnding;
    bool probeHung = false;
    bool probeFailed = false; // the check could not probe it (no process, an answer it cannot read)
    bool notProbed = false;
    bool loaded = false;
    std::string loadError; // the dynamic loader's own message
    bool extensionAddress = false; // exports clGetExtensionFunctionAddress
    bool entryPoint = false;       // clIcdGetPlatformIDsKHR, exported or through it
    bool platformInfo = false;     // clGetPlatformInfo, likewise
    int32_t platformsResult = 0;   // clIcdGetPlatformIDsKHR(0, NULL, &count)
    uint32_t claimed = 0;          // the count it answered
    std::vector<IcdPlatform> platforms;
};

struct IcdFacts {
    std::string source; // where the loader looks: "OCL_ICD_VENDORS=..." or a folder
    std::string folder; // the folder read, when one is
    std::string sourceError;
    std::string sourceRemedy;
    std::string ignored;   // a variable the loader reads but that the one in force overrides
    std::string filenames; // OCL_ICD_FILENAMES, which Debian's loader does not read
    size_t notListed = 0;  // folder entries beyond the bound, not judged
    double probeSeconds = 0, probesSeconds = 0;
    std::vector<IcdFile> files;
};

// Reads the ICD files and probes each library they name in a child, within
// the time the clock allows.
IcdFacts read_icds(const ProbeClock& clock);

// The group "OpenCL ICDs".
json_object* icd_group(const IcdFacts& icds, const LowerLayers& lower, Problems& problems);
