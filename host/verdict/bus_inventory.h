#pragma once
// The stack check's facts as checkhost judges and counts them: the GPUs on
// the PCI bus with their vendor and kernel driver, each render node's access
// result and each ICD file's load result. Read from the scan of the
// document, as the GPU inventory is.
#include <string>
#include <vector>

#include "running/check_run.h"
#include "settings/expect_file.h"
#include "settings/expect_rules.h"
#include "verdict/expectations.h"

// The check and its group node.
constexpr const char* kStackCheck = "gpu_stack_check";
constexpr const char* kStackGroup = "STACK";

struct BusGpu {
    std::string address;
    std::string vendor; // as sysfs writes it, without 0x
    std::string driver; // empty when none is bound
};

struct BusInventory {
    const CheckResult* result = nullptr; // the check whose STACK group this is; none without one
    bool read = false;                   // the bus could be read
    std::string why;                     // why there are no bus facts: no check, or the bus unreadable
    std::string cause;                   // the sentence at the top: what the bus has, and what is wrong
    std::string causeStatus;             // its status word
    std::vector<BusGpu> gpus;
    bool judgedForJobUser = false;        // the render nodes were judged for the jobs' user, not this process's
    std::vector<std::string> renderNodes; // each node's access result: opens, denied, blocked, missing, ...
    std::vector<std::string> icdFiles;    // each ICD file's load result: loads, fails, no_entry_point, unreadable
    // Each cause the kernel's log names for a GPU, that is not INFO, as
    // "ADDRESS\nCAUSE" (firmware, force_probe, probe_failure, hangs, wedged).
    std::vector<std::string> kernelCauses;
    bool changesRead = false;         // the stack check told what changed
    std::vector<std::string> changes; // each recent change's action: installed, upgraded, removed, purged
    bool pendingReboot = false;       // a kernel image installed after boot
};

BusInventory take_bus_inventory(const std::vector<CheckResult>& results);

// Judges a pci gpus or job user rule; any other rule's finding is left as it is.
void judge_bus_expectation(const ExpectRule& rule, const BusInventory& bus, Expectation& found);

// The user that the render nodes are judged for: the command line's, else
// the expect files' last job user rule; empty for none.
std::string job_user(const std::string& option, const ExpectRules& rules);
