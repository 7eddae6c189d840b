#pragma once
// The verdict of a whole run: each check's, then the Expectations group.
#include <cstddef>

#include "settings/expect_rules.h"
#include "verdict/run_report.h"

// Takes the GPU inventory from the results, leaves out what the rules
// ignore, judges each check and each rule, warns of accepted paths that
// name nothing, and sets the run's status (ERROR with any run error). The
// report keeps the rules.
void judge_run(RunReport& report, ExpectRules rules);

// judge_run once more with other rules, on the same results and errors.
void judge_run_again(RunReport& report, ExpectRules rules);

// The findings of the Expectations group: one for each rule, then one for
// each accepted path that names nothing.
size_t expectation_count(const RunReport& report);
int expectation_status(const RunReport& report, size_t index);

// The finding at index, made again from its rule's line.
Expectation expectation_at(const RunReport& report, size_t index);

// Each finding of the group in order, made one at a time.
template <typename Each> void for_each_expectation(const RunReport& report, Each each)
{
    for (size_t i = 0, count = expectation_count(report); i < count; ++i)
        each(expectation_at(report, i));
}
