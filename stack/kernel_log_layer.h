#pragma once
// Layer 2: what the kernel's log since boot says about each GPU on the bus:
// firmware its driver could not load, a device the driver takes only when
// forced, a failed probe, hangs, resets and a wedged GPU.
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus_layer.h"
#include "kernel_log_records.h"
#include "stack_findings.h"

struct MissingFirmware {
    std::string file; // as the driver asked for it: "i915/dg2_guc_70.bin"
    std::string kind; // "GuC", "HuC", "DMC", "GSC"; empty when the line does not say
    std::string error; // the kernel's error ("ENOENT"); empty when not given
    std::string package;       // the package that ships it, where dpkg's file lists say
    bool packageListed = false; // package is from dpkg's file lists, not Debian's usual one
    bool packageInstalled = false;
};

struct GpuKernelLog {
    std::string address;
    std::vector<std::string> lines; // the most recent ones, "[   12.345678] text"
    size_t records = 0;
    std::vector<MissingFirmware> firmware;
    std::string forceDevice;  // the device id the driver asked to be forced
    std::string forceDriver;  // the driver that refused it
    std::vector<std::string> forceParameters; // "i915.force_probe=7d55", as the kernel wrote them
    std::string probeDriver;  // a driver whose probe failed
    int probeError = 0;
    size_t hangs = 0, resets = 0;
    uint64_t lastEvent = 0; // microseconds since boot of the last hang or reset
    std::string lastProcess;
    bool wedged = false;
    uint64_t wedgedAt = 0;
    std::string wedgedLine;
};

struct KernelLogFacts {
    std::string path;
    KernelLogReading reading;
    std::string reader; // "root (uid 0)": who read, or could not
    std::string restrictNote; // why another user may not read it; empty when nothing says
    long long bootTime = 0; // 0 when unknown
    std::vector<GpuKernelLog> gpus; // one a GPU of the bus, in its order
};

// Reads /dev/kmsg and sorts its records by the GPUs of bus.
KernelLogFacts read_kernel_log(const BusFacts& bus);

// The group "Kernel Log"; its problems are added to problems.
json_object* kernel_log_group(const KernelLogFacts& facts, const BusFacts& bus, Problems& problems);

// The kernel's firmware folders a firmware file is looked for in.
std::vector<std::string> firmware_paths(const std::string& file);
