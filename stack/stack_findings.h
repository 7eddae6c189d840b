#pragma once
// What the layers of the stack check share: the status words, the finding
// node with its remedy, and the problems that the sentence at the top joins.
#include <json-c/json.h>

#include <string>
#include <vector>

enum Status { kInfo = 0, kWarning = 1, kFail = 2, kError = 3 };

const char* status_text(int status);

// Something wrong that a layer found: what it concerns ("renderD128"), what
// is wrong with it, and the one sentence that fixes it.
struct Problem {
    int status = kWarning;
    std::string subject;
    std::string what;
    std::string remedy;
};
using Problems = std::vector<Problem>;

// An INFO node holding a text.
void add_text(json_object* parent, const std::string& name, const std::string& text);

// A finding: a node with its status and message whose value is children
// (taken over); when something is wrong (status above INFO and a remedy
// given), children gains a last node "Remedy" that says the fix.
void add_finding(json_object* parent, const std::string& name, int status, const std::string& message,
                 json_object* children, const std::string& remedy = "");

// The finding of one enumerated item (a render node, an ICD file, a
// driver): INFO with message when problem names nothing wrong, else its
// status, message and remedy, and the problem joins problems.
void add_item_finding(json_object* parent, const std::string& name, const Problem& problem,
                      const std::string& message, json_object* children, Problems& problems);

// The worst status of the nodes below a group, so that the group carries it.
int worst_status(json_object* group);

// The node key of the index-th of a kind: "GPU # 0".
std::string numbered(const std::string& label, size_t index);

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& items);
