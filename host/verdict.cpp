/*
 * Turns one check's JSON document into a list of findings and a status that leaves out what the
 * operator accepted. judge walks the document once to collect the findings, accepted ones included
 * but marked, and only when something is accepted walks a copy to prune it and scan it again. The
 * result's own document is not changed. Words and numbers for a status meet in kWords, whose index
 * is the status.
 */
#include "verdict.h"

#include <algorithm>

#include "accept.h"
#include "check_document.h"

namespace {

const char* const kWords[] = {"INFO", "WARNING", "FAIL", "ERROR"};

// The pointer is borrowed from object and must not be released; a missing member and a JSON null
// both give nullptr.
json_object* member(json_object* object, const char* name)
{
    json_object* value = nullptr;
    return json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

std::string joined(const std::string& parent, const char* name)
{
    return parent.empty() ? name : parent + "/" + name;
}

std::string scalar_text(json_object* value)
{
    if (value == nullptr || json_object_is_type(value, json_type_object))
        return "";
    if (json_object_is_type(value, json_type_string))
        return json_object_get_string(value);
    return compact_text(value);
}

// Collects the findings below object; with prune set, accepted nodes are
// removed from the tree instead of being walked.
void walk(json_object* object, const std::string& path, const Verdict& verdict, std::vector<Finding>* findings,
          bool prune)
{
    // Names are kept and deleted after the loop, so the object does not change while it is being
    // iterated.
    std::vector<std::string> removed;
    json_object_object_foreach(object, name, value)
    {
        if (!json_object_is_type(value, json_type_object))
            continue;
        const std::string at = joined(path, name);
        json_object* retVal = member(value, "RetVal");
        // Without a RetVal it is a plain group: no finding itself, but its members may be.
        if (retVal == nullptr) {
            walk(value, at, verdict, findings, prune);
            continue;
        }
        if (prune && verdict.accepts(at)) {
            // The node goes with everything below it, so its children need no walk.
            removed.push_back(name);
            continue;
        }
        const int status = status_of_word(json_object_get_string(retVal));
        if (findings != nullptr && status > 0) {
            json_object* message = member(value, "Message");
            findings->push_back(
                {at, status, message ? scalar_text(message) : scalar_text(member(value, "Value")), verdict.accepts(at)});
        }
        json_object* children = member(value, "Value");
        if (json_object_is_type(children, json_type_object))
            walk(children, at, verdict, findings, prune);
    }
    for (const std::string& name : removed)
        json_object_object_del(object, name.c_str());
}

} // namespace

size_t Verdict::acceptedCount() const
{
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(), [](const Finding& finding) { return finding.accepted; }));
}

// Accepted paths start with the check's name; an empty path stands for the check as a whole.
bool Verdict::accepts(const std::string& path) const
{
    return acceptedPaths != nullptr && is_accepted(*acceptedPaths, path.empty() ? checkName : checkName + "/" + path);
}

// INFO and any unknown word give 0, so walk reports neither.
int status_of_word(const std::string& word)
{
    for (int status = 3; status > 0; --status)
        if (word == kWords[status])
            return status;
    return 0;
}

Verdict judge(const CheckResult& result, const std::vector<std::string>& accepted)
{
    // The name and the accepted paths must be set before walk, which calls accepts(). The verdict
    // keeps a pointer to accepted, so that vector must outlive it.
    Verdict verdict;
    verdict.checkName = result.check->name;
    verdict.acceptedPaths = &accepted;
    verdict.documentStatus = result.status;
    json_object* holder = member(result.document.get(), "Value");
    if (json_object_is_type(holder, json_type_object))
        walk(holder, "", verdict, &verdict.findings, false);
    for (const std::string& group : result.missingGroups)
        verdict.findings.push_back({"", 3, "needs the group \"" + group + "\", which no check produced; it ran without it",
                                    verdict.accepts("")});

    // The status is the scan of the document, as the modules define it; what
    // is accepted is cut out of a copy before the scan.
    verdict.status = verdict.documentStatus;
    if (verdict.acceptedCount() > 0) {
        json_object* copy = nullptr;
        // If the copy fails, the status stays that of the whole document, accepted nodes included.
        if (json_object_deep_copy(result.document.get(), &copy, nullptr) == 0) {
            JsonPtr owned(copy);
            if (json_object* copied = member(copy, "Value"); json_object_is_type(copied, json_type_object))
                walk(copied, "", verdict, nullptr, true);
            verdict.status = scan_status(compact_text(copy), 0);
        }
    }
    // Missing groups are not in the document, so no scan sees them: a document at 0 with one such
    // group not accepted ends at 3.
    for (const Finding& finding : verdict.findings)
        if (finding.path.empty() && !finding.accepted)
            verdict.status = std::max(verdict.status, finding.status);
    return verdict;
}
