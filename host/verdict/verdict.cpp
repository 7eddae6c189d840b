#include "verdict/verdict.h"

#include <algorithm>
#include <cstring>

#include "settings/accept.h"
#include "check_document.h"
#include "documents/document_scan.h"
#include "documents/scanned_members.h"

namespace {

const char* const kWords[] = {"INFO", "WARNING", "FAIL", "ERROR"};

// The members of a scanned document, read the way the json-c tree would be:
// a member whose value is null counts as missing, a string ends at its first
// NUL (as json_object_get_string gives it to a std::string).
struct ScanWalk {
    const DocumentScan& scan;
    const Verdict& verdict;
    std::vector<Finding>* findings;
    std::vector<const ScannedMember*>* removed; // where accepted nodes go; null when only finding

    char first_byte(const ScannedMember& member) const { return value_byte(scan, member); }

    // The member's path: its name appended to its parent's path.
    void append_name(const ScannedMember& member, std::string& path) const
    {
        if (!path.empty())
            path += '/';
        append_member_name(scan, member, path);
    }

    const ScannedMember* find(uint32_t first, const char* name) const { return find_member(scan, first, name); }

    // The status word of a RetVal string: read where it stands unless it
    // holds an escape (the decoded text ends at a NUL, which only an escape
    // can spell).
    int status_of_string(const ScannedMember& retVal) const
    {
        const std::string_view inner(scan.compact.data() + retVal.value + 1, retVal.end - retVal.value - 2);
        return inner.find('\\') == std::string_view::npos ? status_of_word(inner)
                                                           : status_of_word(string_text(retVal));
    }

    std::string string_text(const ScannedMember& member) const { return ::string_text(scan, member); }

    std::string scalar_text(const ScannedMember* member) const
    {
        if (member == nullptr || first_byte(*member) == '{')
            return "";
        if (first_byte(*member) == '"')
            return string_text(*member);
        return scan.compact.substr(member->value, member->end - member->value);
    }

    // path: the object's path, extended by each member's name in turn and
    // given back as it came.
    void walk(uint32_t first, std::string& path) const
    {
        const size_t parent = path.size();
        for (uint32_t at = first; at != ScannedMember::kNone; at = scan.members[at].next) {
            const ScannedMember& node = scan.members[at];
            if (first_byte(node) != '{')
                continue;
            path.resize(parent);
            append_name(node, path);
            const std::string& where = path;
            const ScannedMember* retVal = find(node.firstChild, "RetVal");
            if (retVal == nullptr) {
                walk(node.firstChild, path);
                continue;
            }
            if (removed != nullptr && verdict.accepts(where)) {
                removed->push_back(&node);
                continue;
            }
            // A RetVal that is no string reads as its JSON text: never a status word.
            const int status = first_byte(*retVal) == '"' ? status_of_string(*retVal) : 0;
            if (findings != nullptr && status > 0) {
                const ScannedMember* message = find(node.firstChild, "Message");
                findings->push_back({where, status, scalar_text(message ? message : find(node.firstChild, "Value")),
                                     verdict.accepts(where)});
            }
            const ScannedMember* children = find(node.firstChild, "Value");
            if (children != nullptr && first_byte(*children) == '{')
                walk(children->firstChild, path);
        }
        path.resize(parent);
    }

    // The holder's members: the group nodes.
    void walk_document() const
    {
        const ScannedMember* holder = find(scan.top, "Value");
        std::string path;
        if (holder != nullptr && first_byte(*holder) == '{')
            walk(holder->firstChild, path);
    }
};

} // namespace

size_t Verdict::acceptedCount() const
{
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(), [](const Finding& finding) { return finding.accepted; }));
}

bool Verdict::accepts(const std::string& path) const
{
    return acceptedPaths != nullptr && is_accepted(*acceptedPaths, path.empty() ? checkName : checkName + "/" + path);
}

int status_of_word(std::string_view word)
{
    for (int status = 3; status > 0; --status)
        if (word == kWords[status])
            return status;
    return 0;
}

void find_findings(const DocumentScan& scan, const Verdict& verdict, std::vector<Finding>& findings)
{
    ScanWalk{scan, verdict, &findings, nullptr}.walk_document();
}

int status_without_accepted(const DocumentScan& scan, const Verdict& verdict)
{
    std::vector<const ScannedMember*> removed;
    ScanWalk{scan, verdict, nullptr, &removed}.walk_document();
    // The compact text json-c writes once those members are deleted: each
    // goes with the comma after it, or, last in its object, the one before.
    std::string text;
    text.reserve(scan.compact.size());
    size_t kept = 0;
    for (const ScannedMember* member : removed) {
        text.append(scan.compact, kept, member->name - kept);
        kept = member->end;
        if (scan.compact[kept] == ',')
            ++kept;
        else if (text.back() == ',')
            text.pop_back();
    }
    text.append(scan.compact, kept, std::string::npos);
    return scan_status(text, 0);
}

Verdict judge(const CheckResult& result, const std::vector<std::string>& accepted)
{
    Verdict verdict;
    verdict.checkName = result.check->name;
    verdict.acceptedPaths = &accepted;
    verdict.documentStatus = result.status;
    find_findings(result.scan, verdict, verdict.findings);
    for (const std::string& group : result.missingGroups)
        verdict.findings.push_back({"", 3, "needs the group \"" + group + "\", which no check produced; it ran without it",
                                    verdict.accepts("")});

    // The status is the scan of the document, as the modules define it; what
    // is accepted is cut out of the text before the scan.
    verdict.status = verdict.documentStatus;
    if (verdict.acceptedCount() > 0)
        verdict.status = status_without_accepted(result.scan, verdict);
    for (const Finding& finding : verdict.findings)
        if (finding.path.empty() && !finding.accepted)
            verdict.status = std::max(verdict.status, finding.status);
    return verdict;
}
