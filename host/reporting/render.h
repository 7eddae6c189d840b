#pragma once
// The forms of checkhost's report that a person reads.
#include <string>
#include <vector>

#include "verdict/run_report.h"

struct TreeStyle {
    bool color = false;
    int verbosity = 0; // nodes with a higher "Verbosity" stay hidden; 2 also shows each check's standard error
};

// "INFO", "WARNING", "FAIL" or "ERROR" for a status code 0 to 3.
const char* status_word(int status);

// Each check, then its nodes indented one line each (accepted findings
// marked), then the errors of the run and a line that sums up.
std::string render_tree(const RunReport& report, const TreeStyle& style);

// The checks with their descriptions, then the modules that were not loaded.
std::string render_list(const std::vector<Check>& checks, const std::vector<RunError>& errors);

// One line for each error of the run: "KIND PATH: ERROR -- REASON".
std::string render_errors(const std::vector<RunError>& errors, const TreeStyle& style);
