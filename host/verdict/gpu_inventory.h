#pragma once
// The GPU check's drivers and devices as checkhost judges and counts them:
// each OpenCL platform and Level Zero driver, each device with its backend,
// name, type and driver version. Read from the one-pass scan of the
// document, never from a parse of it: a document of many megabytes costs
// only the scan it already has.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "running/check_run.h"

// An OpenCL platform or a Level Zero driver.
struct GpuDriver {
    const char* backend = "";  // "opencl" or "level_zero"
    std::string index;         // the N of "Platform # N" or "Driver # N"
    std::string platform;      // OpenCL: the platform's "Name"; empty for Level Zero
    std::string path;          // CHECK/GPU/SECTION/Platform # N
    size_t devices = 0;        // its device nodes
    bool ignored = false;      // left out by the expect file
    std::string devicesError;  // why its devices could not be listed; empty when they were or it has none
    // The driver versions it reports: each device's for OpenCL, the driver's
    // own for Level Zero; none where the node could not be read.
    std::vector<std::optional<std::string>> versions;
};

struct GpuDevice {
    const char* backend = "";
    size_t driver = 0;    // its entry in GpuInventory::drivers
    std::string device;   // the N of "Device # N"
    std::string name;     // OpenCL "Name", Level Zero "Device name"
    std::string type;     // gpu, cpu, accelerator or unknown
    uint32_t members = 0; // the first member of the device's object in the scan
};

struct GpuInventory {
    const CheckResult* result = nullptr; // the check whose "GPU" group this is; none without one
    bool levelZeroRead = false;          // the Level Zero section is a report (RetVal INFO)
    bool openclRead = false;             // the same for OpenCL
    std::string levelZeroPath;           // CHECK/GPU/Level Zero Drivers; empty without that section
    std::string levelZeroError;          // the section's message when it is not a report
    std::string openclError;             // the same for OpenCL
    bool levelZeroAbsent = false;        // the section says there is no Level Zero driver at all
    std::vector<GpuDriver> drivers;
    std::vector<GpuDevice> devices;

    bool ignored(const GpuDevice& device) const { return drivers[device.driver].ignored; }
};

// The inventory of the first result that holds a "GPU" group with sections.
// The results must outlive it and stay where they are.
GpuInventory take_gpu_inventory(const std::vector<CheckResult>& results);

// The device's node called node as a number: a JSON number, or a text that
// reads whole as one ("500.000000"); false for anything else, a failed node
// included.
bool device_number(const GpuInventory& inventory, const GpuDevice& device, const char* node, double& number);

// "OpenCL" or "Level Zero".
const char* backend_title(const char* backend);
