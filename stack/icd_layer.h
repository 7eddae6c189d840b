#pragma once
// Layer 3: the OpenCL ICD files as the loader reads them, and what each
// library does when it is loaded and asked directly.
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stack_findings.h"

struct IcdPlatform {
    std::string name;
    int32_t devicesResult = 0; // clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, ...)
    uint32_t devices = 0;
};

struct IcdFile {
    std::string path;    // the .icd file; empty when the loader was named the library itself
    std::string library; // what it names
    std::string readError;
    bool loaded = false;
    std::string loadError; // the dynamic loader's own message
    bool entryPoint = false;
    int32_t platformsResult = 0; // clIcdGetPlatformIDsKHR(0, NULL, &count)
    std::vector<IcdPlatform> platforms;
};

struct IcdFacts {
    std::string source; // where the loader looks: "OCL_ICD_VENDORS=..." or a folder
    std::string sourceError;
    std::string filenames; // OCL_ICD_FILENAMES, which Debian's loader does not read
    std::vector<IcdFile> files;
};

// Reads the ICD files and loads each library they name into this process.
IcdFacts read_icds();

// The group "OpenCL ICDs". nothingToFind says why a driver that finds no
// device is what this machine gives ("no GPU on the bus"); empty when such a
// driver is a problem.
json_object* icd_group(const IcdFacts& icds, const std::string& nothingToFind, Problems& problems);
