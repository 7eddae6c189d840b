#pragma once
// The run in the Prometheus text format, for the node exporter's text-file
// collector.
#include <string>

#include "reporting/render.h"
#include "verdict/run_report.h"

// Every metric with its HELP and TYPE lines, in the units and names of the
// Prometheus conventions. The GPU gauges come from the "GPU" group of any
// check that produced one.
// Written to out in pieces, so that many rules need not stand in memory as
// one text.
void write_metrics(const RunReport& report, const TextOut& out);

// The same as one text.
std::string render_metrics(const RunReport& report);
