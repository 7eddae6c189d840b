#pragma once
// What a check's run amounts to: its findings (the nodes whose status is
// not INFO) and its status once accepted findings are taken out.
#include <string>
#include <string_view>
#include <vector>

#include "running/check_run.h"

struct Finding {
    std::string path;    // inside the check: GROUP/NODE/...; empty for the check itself
    int status = 0;      // 1 WARNING, 2 FAIL, 3 ERROR
    std::string message; // the node's Message, else its Value text
    bool accepted = false;
};

struct Verdict {
    std::string checkName;
    const std::vector<std::string>* acceptedPaths = nullptr; // CHECK/NODE/PATH, owned by the caller
    std::vector<Finding> findings;                           // in document order
    int documentStatus = 0;                                  // the status scan of the document as returned
    int status = 0;                                          // without the accepted findings

    size_t acceptedCount() const;
    // Whether the node at path (inside the check) is accepted.
    bool accepts(const std::string& path) const;
};

// The status of a status word, 0 for INFO and any other text.
int status_of_word(std::string_view word);

// The findings of a scanned document in document order.
void find_findings(const DocumentScan& scan, const Verdict& verdict, std::vector<Finding>& findings);

// The status scan of the document's compact text once the accepted nodes are
// cut out of it.
int status_without_accepted(const DocumentScan& scan, const Verdict& verdict);

// A required group that was not there is an ERROR finding of the check
// itself. accepted holds CHECK/NODE/PATH paths; it must outlive the verdict.
Verdict judge(const CheckResult& result, const std::vector<std::string>& accepted);
