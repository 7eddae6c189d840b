#pragma once
// The change behind a layer's problem: the most recent change of a package
// of the failing layer, the one that owns the failing file first.
#include <string>

#include "icd_layer.h"
#include "kernel_log_layer.h"
#include "level_zero_layer.h"
#include "package_changes.h"

// The layers a problem can come from, from the bus up.
enum class StackLayer { kBus, kKernelLog, kChanges, kAccess, kOpenCl, kLevelZero };

struct LayerFacts {
    const KernelLogFacts& kernelLog;
    const IcdFacts& icds;
    const LevelZeroFacts& levelZero;
    const ChangeFacts& changes;
};

// "intel-opencl-icd upgraded 1.0-1 → 2.0-1 yesterday 03:12" for a problem
// of layer; empty when no change of that layer's packages is known.
std::string change_behind(StackLayer layer, const Problem& problem, const LayerFacts& facts);
