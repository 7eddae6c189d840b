#pragma once
// What the bus and access layers found that the loaders' layers judge with:
// whether a driver has anything to find, and which GPUs stand ready for it.
#include <string>
#include <vector>

#include "access_layer.h"
#include "bus_layer.h"

struct LowerLayers {
    // Why a driver that finds no device is what this machine gives ("no GPU
    // on the bus"); empty when such a driver is a problem.
    std::string nothingToFind;
    // The same for Level Zero, whose drivers on Debian are Intel's only: a
    // machine with GPUs but none of Intel's misses no Level Zero driver.
    std::string nothingForLevelZero;
    std::vector<std::string> gpuVendors; // of the GPUs on the bus, each once: "8086"
    size_t gpus = 0;
    // The GPUs bound to a compute driver whose render node this process
    // opens: "8086:56a0 on i915 (renderD128)"; and their IDs and drivers.
    std::vector<std::string> ready, readyIds, readyDrivers;
};

LowerLayers lower_layers(const BusFacts& bus, const AccessFacts& access);

// The Debian 12 package that ships the OpenCL driver of a GPU vendor ("8086":
// intel-opencl-icd); empty where the system is not Debian 12 or ships none.
std::string opencl_package(const std::string& vendor);

// Whether this system is Debian 12, whose packages the remedies can name.
bool debian_12();
