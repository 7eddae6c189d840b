#pragma once
// The "Expectations" group: what the node must have, judged against what
// the GPU check saw, and the operator's rules that match nothing here.
#include <string>
#include <vector>

#include "settings/accept.h"
#include "settings/expect_file.h"
#include "verdict/gpu_inventory.h"

struct Expectation {
    std::string file;    // the expect or accept file, or "--accept"
    int line = 0;        // 0 for a path given on the command line
    std::string text;    // the line as written (the path for an accept)
    std::string rule;    // the rule as its canonical line; empty for an accept and an unreadable line
    bool met = true;
    bool judged = true;  // false when the part of the stack the rule is about could not be looked at
    std::string seen;    // what was seen: "3", "23.17.1", "Platform # 2"
    int status = 0;      // 0 INFO met; 1 WARNING matches nothing or contradicts; 2 FAIL unmet; 3 ERROR unreadable or not judged
    std::string message; // "expected at least 4 OpenCL GPU devices, saw 3"
};

// For each rule, "contradicts line N" when it says the opposite of an
// earlier rule (an ignore of a part that an earlier rule counts, or a rule
// about a part that an earlier rule ignores); empty otherwise. A rule that
// contradicts is a WARNING and is not in force.
std::vector<std::string> find_contradictions(const std::vector<ExpectRule>& rules, const GpuInventory& inventory);

// Marks the drivers that the ignore rules in force leave out and gives their
// paths (CHECK/GPU/...) for the verdict.
std::vector<std::string> apply_ignores(const std::vector<ExpectRule>& rules, GpuInventory& inventory,
                                       const std::vector<std::string>& contradictions = {});

// One finding for each rule, in the file's order; ignores after apply_ignores.
std::vector<Expectation> judge_expectations(const std::vector<ExpectRule>& rules, const GpuInventory& inventory,
                                            const std::vector<std::string>& contradictions = {});

// Why the part of the stack that the rule is about could not be looked at;
// empty when it could. Such a rule is not judged: an ERROR, never met.
std::string unseen_part(const ExpectRule& rule, const GpuInventory& inventory);

// A WARNING for an accepted path that names no node of this run.
Expectation stale_accept(const std::string& path, const AcceptOrigin& origin);

// Whether a version meets "comparison bound" in the project's version order,
// each compared from its number on ("Oclgrind 21.10" as 21.10); a version
// without a number meets nothing.
bool version_meets(const std::string& version, Comparison comparison, const std::string& bound);
