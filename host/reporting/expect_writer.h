#pragma once
// checkhost --write-expect: an expect file that this node meets as it is.
#include <string>

#include "verdict/run_report.h"

// Rules from the run's GPU inventory: the device count of each OpenCL
// platform name by type, a ">=" rule for the lowest driver version of each,
// "ignore" for platforms without devices and for a Level Zero stack that is
// not initialized, and the count and lowest driver version of Level Zero.
std::string render_expect_file(const RunReport& report);
