#pragma once
// checkhost --write-expect: an expect file that this node meets as it is.
#include <string>
#include <vector>

#include "verdict/run_report.h"

// Rules from the run's GPU inventory: the device count of each OpenCL
// platform name by type, a ">=" rule for the lowest driver version of each,
// "ignore" for platforms that answer they have no devices and for a node
// without any Level Zero driver, and the count and lowest driver version of
// Level Zero. A part that fails otherwise gets a comment, never a rule that
// would hide the failure.
std::string render_expect_file(const RunReport& report);

// Each FAIL or ERROR of the judged run that nothing accepts or ignores, as
// "CHECK/PATH: STATUS message" or "FILE:LINE: STATUS message".
std::vector<std::string> standing_failures(const RunReport& report);
