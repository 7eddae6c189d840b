#pragma once
// Everything one run of checkhost found, shared by its output forms.
#include <ctime>
#include <string>
#include <vector>

#include "running/check_run.h"
#include "settings/compat_database.h"
#include "verdict/bus_inventory.h"
#include "verdict/expectations.h"
#include "verdict/gpu_inventory.h"
#include "verdict/verdict.h"

// Something asked for that could not be used: a module that was not loaded,
// the accept file or the expect file. Each makes the run's status ERROR.
struct RunError {
    std::string kind; // "module", "accept" or "expect"
    std::string path;
    std::string reason;
};

struct RunReport {
    std::string host;
    std::time_t time = 0;
    std::vector<CheckResult> results;
    std::vector<Verdict> verdicts; // one per result
    std::vector<RunError> errors;
    std::vector<std::string> accepted;        // CHECK/NODE/PATH
    std::vector<AcceptOrigin> acceptOrigins;  // where each accepted path was given
    std::vector<std::string> ignored;         // CHECK/NODE/PATH of the parts the expect file ignores
    GpuInventory inventory;                   // the GPU check's drivers and devices, read from results
    BusInventory bus;                         // the stack check's bus, render nodes and ICD files
    // The "Expectations" group: the rules in their files' order, then the
    // accepted paths that name nothing. A rule's finding is made again from
    // its line and its judgement when it is written (verdict/judge_run.h).
    ExpectRules rules;
    std::vector<RuleJudgement> judgements; // one per rule
    std::vector<Expectation> staleAccepts;
    int expectationStatus = 0;             // the worst status of the group
    CompatDatabase compat;
    // The check that --check asked for, when the run left other checks out:
    // a rule on a part that only those give is not judged, and no error.
    std::string narrowedTo;
    int status = 0;     // the worst, after accepted findings; ERROR with any error
    int exitStatus = 0; // what checkhost exits with
    // The capture the GPU check's findings were replayed from (--replay);
    // empty when they are this machine's.
    std::string replayedFrom;

    size_t acceptedCount() const
    {
        size_t count = 0;
        for (const Verdict& verdict : verdicts)
            count += verdict.acceptedCount();
        return count;
    }
    size_t ignoredCount() const
    {
        size_t count = 0;
        for (const Verdict& verdict : verdicts)
            count += verdict.ignoredCount();
        return count;
    }
};
