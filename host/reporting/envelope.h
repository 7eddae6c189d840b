#pragma once
// The forms of checkhost's report that tools read: one line of JSON each.
#include <string>
#include <vector>

#include "verdict/run_report.h"
#include "standard_output.h"

// {"host","time","status","exit_status","checkhost_version",
//  "compatibility_database":{"path","has_rows"[,"error"]},"accepted":[...],"ignored":[...],
//  "checks":{NAME:{"version","module","status","document_status","seconds",
//  "findings":[{"path","status","message","accepted","ignored"}],"stderr","document"}},
//  "expectations":[{"file","line","text","met","seen","status","message"}],
//  "errors":[{"kind","path","reason"}]} and a newline, written to out in
//  pieces: a document's compact text goes out as it stands.
void write_json(const RunReport& report, StandardOutput& out);

// {"checks":[{"name","version","module","type","tags","description",
//  "required_data","rights","number"}],"errors":[...]} and a newline.
std::string render_list_json(const std::vector<Check>& checks, const std::vector<RunError>& errors);

// RFC 3339 in UTC: 2026-12-15T06:41:25Z.
std::string utc_time_text(std::time_t time);
