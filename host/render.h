#pragma once
// The three ways checkhost shows what it found.
#include <string>
#include <vector>

#include "check_run.h"

struct TreeStyle {
    bool color = false;
    int verbosity = 0; // nodes with a higher "Verbosity" stay hidden
};

// "INFO", "WARNING", "FAIL" or "ERROR" for a status code 0 to 3.
const char* status_word(int status);

// For a person: each check, then its nodes indented one line each, then a
// line that sums up.
std::string render_tree(const std::vector<CheckResult>& results, const TreeStyle& style);

// For tools: one line, one JSON object mapping each check's name to its document.
std::string render_json(const std::vector<CheckResult>& results);

// The checks with their descriptions.
std::string render_list(const std::vector<Check>& checks);
