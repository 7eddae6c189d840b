#pragma once
// The sentence at the top of the stack check: what the bus has, and the
// worst problem of the layers with its remedy.
#include <string>

#include "stack_findings.h"

struct Cause {
    int status = kInfo;
    std::string sentence;
    long problem = -1; // the index of the problem it names; -1 for none
};

// summary: what the bus has ("2 GPUs on the bus (8086:56a0), driver i915
// bound to both"). Problems alike in what and remedy are told as one.
Cause explain(const std::string& summary, const Problems& problems);
