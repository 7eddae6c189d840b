#pragma once
// Layer 1: the display-class PCI devices and the kernel drivers bound to them.
#include <json-c/json.h>

#include <string>
#include <vector>

#include "stack_findings.h"

struct PciGpu {
    std::string address;    // "0000:03:00.0"
    std::string vendor;     // as sysfs writes it, without 0x: "8086"
    std::string device;     // "56a0"
    std::string driver;     // the bound kernel driver; empty when none
    std::string renderNode; // "renderD128"; empty when none
    std::string renderDev;  // its numbers as the kernel gives them: "226:128"
};

// A PCI device that could not be read: it may be a GPU.
struct UnreadableDevice {
    std::string address;
    std::string reason;
    bool denied = false; // refused to this process (EACCES), not broken
};

struct BusFacts {
    bool readable = false;
    std::string error; // why the bus could not be read
    std::string reader; // the user this process reads it as
    bool cut = false;   // more devices than are read
    std::vector<PciGpu> gpus;     // devices a compute stack could drive
    std::vector<PciGpu> displays; // display controllers only (a BMC's VGA, a VM's adapter)
    std::vector<UnreadableDevice> unreadable;
};

// Reads /sys/bus/pci/devices.
BusFacts read_bus();

// Whether a compute stack (OpenCL, Level Zero) drives GPUs bound to it.
bool compute_driver(const std::string& driver);

// The group "Bus and Kernel"; its problems are added to problems.
json_object* bus_group(const BusFacts& bus, Problems& problems);

// "2 GPUs on the bus (8086:56a0), driver i915 bound to both"; empty when
// the bus cannot be read.
std::string bus_summary(const BusFacts& bus);
