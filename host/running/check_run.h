#pragma once
// One check run: its document, scanned, with its status and the group nodes
// it produced.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "running/child_runner.h"
#include "documents/document_scan.h"
#include "documents/json_util.h"
#include "running/module_loader.h"

struct RunSettings {
    std::string workingDirectory;
    int timeoutSeconds = 60;
    RunDeadline run; // the whole run's end, when it has one
};

// Where a group node's text stands: in the check's text, or in the copies
// kept beside it where the text could only be parsed.
struct GroupText {
    bool copied = false;
    TextSpan span;
};

struct CheckResult {
    const Check* check = nullptr;
    std::string text;                         // as the check returned it, or checkhost's error document
    DocumentScan scan;                        // what the verdict and --json read of the text
    bool returned = false;                    // text is the check's own document, not an error document
    int status = 0;                           // the status scan of the text
    std::map<std::string, GroupText> groups;  // group node name -> where its text stands
    std::string groupCopies;                  // the copied group texts, one after the other
    double seconds = 0;                       // wall time of the run
    std::string errors;                       // what the check wrote on standard error and output
    std::vector<std::string> missingGroups;   // required groups that no check produced
    EndingChild process;                      // the check's process while it ends, reaped when this goes
};

// Runs the check in a child process with the given input text, or hands the
// input to the process started for it ahead (then seconds count from now). A
// check that crashes, overruns or returns no usable document gets a document
// from checkhost: one "ERROR" node named after the check that says what
// happened.
CheckResult run_check(const Check& check, const std::string& input, const RunSettings& settings,
                      StartedCheck* started = nullptr);

// A check that checkhost could not run: the same error document, saying why.
CheckResult failed_check(const Check& check, const std::string& failure);

// The group node's text exactly as the check returned it (json-c's pretty
// text of it where the check's text could not be followed); none when the
// check produced no such group.
std::optional<std::string_view> group_text(const CheckResult& result, const std::string& name);

// The text as json-c reads it, for the forms that walk the tree.
JsonPtr parsed_document(const CheckResult& result);
