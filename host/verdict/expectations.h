#pragma once
// The "Expectations" group: what the node must have, judged against what
// the GPU check saw, and the operator's rules that match nothing here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/accept.h"
#include "settings/expect_file.h"
#include "settings/expect_rules.h"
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

// Where a rule stands against the others: none.
constexpr uint32_t kNoRule = UINT32_MAX;

// How a rule was judged, kept for each rule of a run in a few bytes: enough
// to count the findings by status and to make the finding again without
// counting the devices once more.
struct RuleJudgement {
    uint32_t contradicts = kNoRule; // the earlier rule it contradicts
    uint32_t devicesSeen = 0;       // what a devices rule counted
    uint8_t status = 0;
    bool met = true;
    bool judged = true;
    bool explained = false; // unmet, and the stack check's Cause says why
};

// For each rule, the earlier rule in force that it says the opposite of (an
// ignore of a part that the earlier rule counts, or a rule about a part that
// the earlier rule ignores); kNoRule otherwise. A rule that contradicts
// another is a WARNING and is not in force.
std::vector<uint32_t> find_contradictions(const ExpectRules& rules, const GpuInventory& inventory);

// "contradicts line N", or "contradicts FILE line N" for a rule of another
// file; empty for kNoRule.
std::string contradiction_text(const ExpectRules& rules, uint32_t earlier, size_t later);

// Marks the drivers that the ignore rules in force leave out and gives their
// paths (CHECK/GPU/...) for the verdict.
std::vector<std::string> apply_ignores(const ExpectRules& rules, GpuInventory& inventory,
                                       const std::vector<uint32_t>& contradictions);

// The finding for a rule, after apply_ignores; contradiction is the rule's
// contradiction_text. The devices a rule counts are counted again unless
// devicesSeen gives them. The pci gpus and job user rules are left as they
// are met (verdict/bus_inventory judges them).
Expectation judge_expectation(const ExpectRule& rule, const GpuInventory& inventory, const std::string& contradiction,
                              std::optional<unsigned long> devicesSeen = std::nullopt);

// Why the part of the stack that the rule is about could not be looked at;
// empty when it could. Such a rule is not judged: an ERROR, never met.
std::string unseen_part(const ExpectRule& rule, const GpuInventory& inventory);

// A WARNING for an accepted path that names no node of this run.
Expectation stale_accept(const std::string& path, const AcceptOrigin& origin);

// Whether a version meets "comparison bound" in the project's version order,
// each compared from its number on ("Oclgrind 21.10" as 21.10); a version
// without a number meets nothing.
bool version_meets(const std::string& version, Comparison comparison, const std::string& bound);
