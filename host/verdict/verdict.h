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
    bool accepted = false; // accepted or ignored: it raises no status
    bool ignored = false;  // on a part the expect file ignores
    // Why the host holds the finding at INFO, or which finding stands for
    // it; such a finding raises no status. Empty for the others.
    std::string note = {};
};

struct Verdict {
    std::string checkName;
    const std::vector<std::string>* acceptedPaths = nullptr; // CHECK/NODE/PATH, owned by the caller
    const std::vector<std::string>* ignoredPaths = nullptr;  // the same for the ignored parts
    std::vector<Finding> findings;                           // in document order
    std::vector<std::string> heldPaths;                      // nodes (inside the check) the host holds at INFO
    int documentStatus = 0;                                  // the status scan of the document as returned
    int status = 0;                                          // without the accepted findings

    size_t acceptedCount() const; // accepted, not counting the ignored
    size_t ignoredCount() const;
    // Whether the node at path (inside the check) is accepted or ignored.
    bool accepts(const std::string& path) const;
    // Whether it is on an ignored part.
    bool ignores(const std::string& path) const;
    // Whether the host holds the node at path at INFO.
    bool holds(const std::string& path) const;
};

// The status of a status word, 0 for INFO and any other text.
int status_of_word(std::string_view word);

// The findings of a scanned document in document order.
void find_findings(const DocumentScan& scan, const Verdict& verdict, std::vector<Finding>& findings);

// The status scan of the document's compact text once the accepted nodes are
// cut out of it.
int status_without_accepted(const DocumentScan& scan, const Verdict& verdict);

// Sets named[i] (sized to the accepted paths) for each accepted path that
// names the check or one of the document's nodes.
void mark_named_paths(const DocumentScan& scan, const Verdict& verdict, std::vector<bool>& named);

// The status once the accepted and held nodes are set aside: the scan of
// the document, as the modules define it, with those nodes cut out of the
// text, and the check's own findings.
void settle_status(const DocumentScan& scan, Verdict& verdict);

// Holds the findings at path and below at INFO with the note, and settles
// the status again. Gives the worst status it held.
int hold_findings(const DocumentScan& scan, Verdict& verdict, const std::string& path, const std::string& note);

// A required group that was not there is an ERROR finding of the check
// itself. accepted and ignored hold CHECK/NODE/PATH paths; they must outlive
// the verdict.
Verdict judge(const CheckResult& result, const std::vector<std::string>& accepted,
              const std::vector<std::string>* ignored = nullptr);
