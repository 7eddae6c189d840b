#pragma once
// One line for Nagios plugins, node health checks and Slurm: the worst
// status word first, then the first finding that has it.
#include <string>

#include "verdict/run_report.h"

// "ERROR gpu_backend_check: GPU/Level Zero Drivers: Level Zero driver is not
// initialized", or "OK 2 checks, all INFO" and a newline.
std::string render_brief(const RunReport& report);
