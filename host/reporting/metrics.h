#pragma once
// The run in the Prometheus text format, for the node exporter's text-file
// collector.
#include <string>

#include "verdict/run_report.h"

// Every metric with its HELP and TYPE lines, in the units and names of the
// Prometheus conventions. The GPU gauges come from the "GPU" group of any
// check that produced one.
std::string render_metrics(const RunReport& report);
