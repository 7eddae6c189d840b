#pragma once
// The compatibility database the product check reads: which copy, and
// whether it holds anything.
#include <string>

#include "settings/run_deadline.h"

struct CompatDatabase {
    std::string path;     // absolute
    bool hasRows = false; // whether any of its tables holds a row
    std::string error;    // why it could not be read, when it could not
};

// Looks at the database file without changing it: never waits for a lock,
// never reads a journal beside it, and gives up after a few seconds, or at
// the run's end.
CompatDatabase inspect_compat_database(const std::string& path, const RunDeadline& run = {});
