#pragma once
// The verdict of a whole run: each check's, then the Expectations group.
#include <vector>

#include "settings/expect_file.h"
#include "verdict/run_report.h"

// Takes the GPU inventory from the results, leaves out what the rules
// ignore, judges each check and each rule, warns of accepted paths that
// name nothing, and sets the run's status (ERROR with any run error).
void judge_run(RunReport& report, const std::vector<ExpectRule>& rules);

// judge_run once more with other rules, on the same results and errors.
void judge_run_again(RunReport& report, const std::vector<ExpectRule>& rules);

