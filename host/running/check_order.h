#pragma once
// Which check runs next, and the input that a check receives.
#include <string>
#include <vector>

#include "running/check_run.h"

// Runs the checks in dependency order: a check runs once every group it
// requires has been produced, and the group nodes reach it as its input. When
// nothing is ready the first waiting check runs with what exists. With a
// target, only it runs and, before it, the ready checks until its groups
// exist. A required group that no check produced is named in the result's
// missingGroups; the check still runs.
std::vector<CheckResult> run_in_order(const std::vector<Check>& checks, const Check* target,
                                      const RunSettings& settings);

// {"NAME":<group node text>,...} for the required groups that exist, in the
// order required; the others are appended to missing.
std::string build_input(const std::vector<std::string>& required, const std::vector<CheckResult>& done,
                        std::vector<std::string>& missing);
