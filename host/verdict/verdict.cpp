/*
 * Collects the findings of a check's scanned document and works out the check's status with
 * accepted, ignored and held nodes set aside. One recursive walk serves three uses, chosen by
 * which of its pointers are set: listing findings, listing nodes to cut out, and marking accepted
 * paths that name something. judge() fills in the verdict's name and path lists before walking,
 * because the walk asks the verdict about each node. hold_findings can later set more nodes aside
 * and settle the status again.
 */
#include "verdict/verdict.h"

#include <algorithm>
#include <cstring>

#include "settings/accept.h"
#include "check_document.h"
#include "documents/document_scan.h"
#include "documents/scan_reader.h"

namespace {

// A word's index is its status number, which status_of_word relies on, so the order must stay.
const char* const kWords[] = {"INFO", "WARNING", "FAIL", "ERROR"};

// The document's nodes in order, with the accepted ones found or set aside.
struct ScanWalk {
    ScanReader read;
    const Verdict& verdict;
    std::vector<Finding>* findings;
    std::vector<const ScannedMember*>* removed; // where accepted nodes go; null when only finding
    std::vector<bool>* named = nullptr;         // per accepted path: whether it names a node seen

    // Marks the accepted paths that name the node at path (inside the check).
    void mark_named(const std::string& path) const
    {
        const std::string full = verdict.checkName + "/" + path;
        for (size_t i = 0; i < named->size(); ++i)
            if (!(*named)[i] && accept_path_names((*verdict.acceptedPaths)[i], full))
                (*named)[i] = true;
    }

    // The status word of a RetVal string: read where it stands unless it
    // holds an escape (the decoded text ends at a NUL, which only an escape
    // can spell).
    int status_of_string(const ScannedMember& retVal) const
    {
        // value is the offset of the opening quote and end is one past the closing one. For "FAIL"
        // at value 10 and end 16, the view starts at 11 and is 4 characters long.
        const std::string_view inner(read.scan.compact.data() + retVal.value + 1, retVal.end - retVal.value - 2);
        return inner.find('\\') == std::string_view::npos ? status_of_word(inner)
                                                           : status_of_word(read.string_text(retVal));
    }

    // path: the object's path, extended by each member's name in turn and
    // given back as it came.
    void walk(uint32_t first, std::string& path) const
    {
        const size_t parent = path.size();
        for (uint32_t at = first; at != ScannedMember::kNone; at = read.scan.members[at].next) {
            const ScannedMember& node = read.scan.members[at];
            if (read.first_byte(node) != '{')
                continue;
            path.resize(parent);
            read.append_name(node, path);
            const std::string& where = path;
            // Marking comes before the RetVal tests, so an accepted path may also name a plain
            // group that has no status of its own.
            if (named != nullptr)
                mark_named(where);
            const ScannedMember* retVal = read.find(node.firstChild, "RetVal");
            // An object without RetVal is a mere container: it is no finding and is not cut out
            // itself, but its members are walked as nodes.
            if (retVal == nullptr) {
                walk(node.firstChild, path);
                continue;
            }
            // The walk does not go below a removed node: cutting it takes its children along, and
            // a nested entry would overlap it in status_without_accepted. When findings are
            // listed, removed is null, so accepted nodes are still reported, with their flags set.
            if (removed != nullptr && (verdict.accepts(where) || verdict.holds(where))) {
                removed->push_back(&node);
                continue;
            }
            // A RetVal that is no string reads as its JSON text: never a status word.
            const int status = read.is_string(retVal) ? status_of_string(*retVal) : 0;
            // The finding copies the path here, before the walk into the children extends it, and
            // so a parent is listed ahead of its children.
            if (findings != nullptr && status > 0) {
                const ScannedMember* message = read.find(node.firstChild, "Message");
                findings->push_back({where, status,
                                     read.scalar_text(message ? message : read.find(node.firstChild, "Value")),
                                     verdict.accepts(where), verdict.ignores(where), ""});
            }
            const ScannedMember* children = read.find(node.firstChild, "Value");
            if (read.is_object(children))
                walk(children->firstChild, path);
        }
        path.resize(parent);
    }

    // The holder's members: the group nodes.
    void walk_document() const
    {
        std::string path;
        walk(read.groups(), path);
    }
};

} // namespace

// An ignored finding is also flagged accepted, because accepts() includes ignores(); leaving it
// out here keeps the two counts from overlapping.
size_t Verdict::acceptedCount() const
{
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(), [](const Finding& finding) {
        return finding.accepted && !finding.ignored;
    }));
}

size_t Verdict::ignoredCount() const
{
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(), [](const Finding& finding) { return finding.ignored; }));
}

bool Verdict::accepts(const std::string& path) const
{
    // An empty path stands for the check itself and gives the bare check name, without a trailing
    // slash.
    const std::string full = path.empty() ? checkName : checkName + "/" + path;
    return (acceptedPaths != nullptr && is_accepted(*acceptedPaths, full)) || ignores(path);
}

bool Verdict::ignores(const std::string& path) const
{
    return ignoredPaths != nullptr && is_accepted(*ignoredPaths, path.empty() ? checkName : checkName + "/" + path);
}

bool Verdict::holds(const std::string& path) const
{
    return std::find(heldPaths.begin(), heldPaths.end(), path) != heldPaths.end();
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
    ScanWalk{ScanReader{scan}, verdict, &findings, nullptr}.walk_document();
}

int status_without_accepted(const DocumentScan& scan, const Verdict& verdict)
{
    std::vector<const ScannedMember*> removed;
    ScanWalk{ScanReader{scan}, verdict, nullptr, &removed}.walk_document();
    // The compact text json-c writes once those members are deleted: each
    // goes with the comma after it, or, last in its object, the one before.
    std::string text;
    text.reserve(scan.compact.size());
    size_t kept = 0;
    // The nodes come in document order and do not overlap, so one pass copies the text between
    // them. In {"a":{},"b":{}}, cutting b drops the comma before it, and cutting a drops the one
    // after it. Cutting both leaves {}: the last character copied is then a brace, so nothing is
    // popped.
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

void mark_named_paths(const DocumentScan& scan, const Verdict& verdict, std::vector<bool>& named)
{
    // Marks from earlier calls survive the resize, so one vector can gather names over several
    // documents.
    named.resize(verdict.acceptedPaths->size(), false);
    for (size_t i = 0; i < named.size(); ++i)
        if (accept_path_names((*verdict.acceptedPaths)[i], verdict.checkName))
            named[i] = true;
    // The walk is skipped once every accepted path has its mark.
    if (std::find(named.begin(), named.end(), false) != named.end())
        ScanWalk{ScanReader{scan}, verdict, nullptr, nullptr, &named}.walk_document();
}

Verdict judge(const CheckResult& result, const std::vector<std::string>& accepted,
             const std::vector<std::string>* ignored)
{
    Verdict verdict;
    verdict.checkName = result.check->name;
    verdict.acceptedPaths = &accepted;
    verdict.ignoredPaths = ignored;
    verdict.documentStatus = result.status;
    find_findings(result.scan, verdict, verdict.findings);
    for (const std::string& group : result.missingGroups)
        verdict.findings.push_back({"", 3, "needs the group \"" + group + "\", which no check produced; it ran without it",
                                    verdict.accepts(""), verdict.ignores(""), ""});

    // Must follow the missing groups above, since settle_status also counts findings that have no
    // path.
    settle_status(result.scan, verdict);
    return verdict;
}

void settle_status(const DocumentScan& scan, Verdict& verdict)
{
    verdict.status = verdict.documentStatus;
    // The document's own status stands unless something is set aside; only then is the text cut
    // and scanned again.
    if (!verdict.heldPaths.empty() ||
        std::any_of(verdict.findings.begin(), verdict.findings.end(), [](const Finding& f) { return f.accepted; }))
        verdict.status = status_without_accepted(scan, verdict);
    // A finding without a path has no node in the text, so the scan cannot see it. A missing group
    // that is not accepted thus gives status 3 even when the document itself scans as 0.
    for (const Finding& finding : verdict.findings)
        if (finding.path.empty() && !finding.accepted)
            verdict.status = std::max(verdict.status, finding.status);
}

int hold_findings(const DocumentScan& scan, Verdict& verdict, const std::string& path, const std::string& note)
{
    int worst = 0;
    for (Finding& finding : verdict.findings) {
        // The slash test keeps siblings apart: GPU/A covers GPU/A/x but not GPU/AB.
        const bool below = finding.path.size() > path.size() && finding.path[path.size()] == '/' &&
                           finding.path.compare(0, path.size(), path) == 0;
        // The first note wins: a finding already held is passed over, so holding the same path
        // twice gives 0 the second time and changes nothing.
        if (finding.accepted || !finding.note.empty() || (finding.path != path && !below))
            continue;
        finding.note = note;
        worst = std::max(worst, finding.status);
    }
    if (worst > 0 && !verdict.holds(path)) {
        verdict.heldPaths.push_back(path);
        settle_status(scan, verdict);
    }
    return worst;
}
