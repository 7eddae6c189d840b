#pragma once
// The forms of checkhost's report that a person reads.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/judge_run.h"
#include "verdict/run_report.h"

struct TreeStyle {
    bool color = false;
    int verbosity = 0; // nodes with a higher "Verbosity" stay hidden; 2 also shows each check's standard error
};

// "INFO", "WARNING", "FAIL" or "ERROR" for a status code 0 to 3.
const char* status_word(int status);

// checkhost's own group of findings, shown after the checks.
constexpr const char* kExpectationsGroup = "Expectations";

// "FILE:LINE", or "--accept" for a path from the command line.
std::string expectation_place(const Expectation& expectation);

// "1 check", "2 checks".
std::string counted(size_t count, const char* one, const char* many);

// Where a report's text goes, piece by piece.
using TextOut = std::function<void(std::string_view)>;

// Each check, then its nodes indented one line each (accepted findings
// marked), then the Expectations group ("  FILE:LINE: TEXT: STATUS --
// MESSAGE" a rule), the errors of the run and a line that sums up; written
// to out in pieces.
void write_tree(const RunReport& report, const TreeStyle& style, const TextOut& out);

// The same tree as one text.
std::string render_tree(const RunReport& report, const TreeStyle& style);

// The checks with their descriptions, then the modules that were not loaded.
std::string render_list(const std::vector<Check>& checks, const std::vector<RunError>& errors);

// One line for each error of the run: "KIND PATH: ERROR -- REASON".
std::string render_errors(const std::vector<RunError>& errors, const TreeStyle& style);
