/*
 * Runs one check in a child process and turns its outcome, or a failure the caller names, into a
 * CheckResult. Both ways end in judge_outcome, which takes a document the scanner can follow as it
 * stands, parses any other with json-c, and puts an error document in place of one that is missing
 * or unusable. The results carry the text, its scan, a status and the place of each group node.
 * group_text later serves those nodes as input for the checks that follow.
 */
#include "running/check_run.h"

#include <cctype>
#include <chrono>

#include "JsonNode.h"
#include "check_document.h"
#include "running/child_runner.h"
#include "documents/document_scan.h"
#include "documents/json_span.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The check's own words are kept as the node's value: nothing it said is lost.
std::string error_document(const Check& check, const std::string& failure, const std::string& returned)
{
    JsonPtr top(json_object_new_object());
    json_object* holder = json_object_new_object();
    JsonNode::AddJsonTopNode(top.get(), holder);
    JsonNode::AddJsonNode(holder, check.name, "ERROR", failure, "", 0, returned);
    // The characters belong to top; the returned string copies them before top is released.
    return json_object_to_json_string_ext(top.get(), JSON_C_TO_STRING_PRETTY);
}

// The last member of that name, as json-c reads duplicates.
const std::string* find_member(const Members& members, const std::string& name)
{
    const std::string* found = nullptr;
    // No early exit: of {"A":1,"A":2} the second must win, or the text would differ from the node
    // in json-c's tree.
    for (const auto& member : members)
        if (member.first == name)
            found = &member.second;
    return found;
}

// The group nodes as the check wrote them; json-c's text of them where the
// scanner cannot follow the document. Kept as copies: this is the rare path.
void copy_group_texts(CheckResult& result, json_object* holder)
{
    Members top, inside;
    const std::string* holderText = object_member_texts(result.text, top) ? find_member(top, "Value") : nullptr;
    bool scanned = holderText != nullptr && object_member_texts(*holderText, inside);
    json_object_object_foreach(holder, name, node)
    {
        const std::string* nodeText = scanned ? find_member(inside, name) : nullptr;
        GroupText& group = result.groups[name];
        // The span starts where the copies end now and gets its size after the append: a first
        // node of 10 bytes is {0, 10}, the next starts at 10. Offsets stay right when groupCopies
        // reallocates.
        group = {true, {result.groupCopies.size(), 0}};
        result.groupCopies += nodeText ? *nodeText : json_object_to_json_string_ext(node, JSON_C_TO_STRING_PRETTY);
        group.span.size = result.groupCopies.size() - group.span.at;
    }
}

// json-c reads NaN and Infinity and writes them back as such, but they are no
// JSON numbers: one in a document would spoil the --json output.
bool holds_non_number(json_object* value)
{
    switch (json_object_get_type(value)) {
    case json_type_double: {
        const char* text = json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
        // The first character after a minus sign decides: "-1.5" gives '1', a number; "-Infinity"
        // gives 'I' and "NaN" gives 'N'.
        return !std::isdigit(static_cast<unsigned char>(text[text[0] == '-' ? 1 : 0]));
    }
    case json_type_object: {
        json_object_object_foreach(value, name, member)
        {
            (void)name;
            if (holds_non_number(member))
                return true;
        }
        return false;
    }
    case json_type_array:
        for (size_t i = 0; i < json_object_array_length(value); ++i)
            if (holds_non_number(json_object_array_get_idx(value, i)))
                return true;
        return false;
    default: return false;
    }
}

// Empty when the text is a usable document, else what is wrong with it.
std::string document_fault(json_object* document, json_object*& holder)
{
    // json-c counts a null pointer as json_type_null, so a null document stops here too. On
    // success holder is borrowed from document and lives only as long as it does.
    if (!json_object_is_type(document, json_type_object))
        return "The check's document is not a JSON object";
    if (!json_object_object_get_ex(document, "Value", &holder) || !json_object_is_type(holder, json_type_object))
        return "The check's document has no \"Value\" object";
    if (holds_non_number(document))
        return "The check's document holds NaN or Infinity, which JSON has no number for";
    return "";
}

} // namespace

namespace {

CheckResult judge_outcome(const Check& check, ChildOutcome outcome, double seconds)
{
    CheckResult result;
    result.check = &check;
    result.seconds = seconds;
    result.process = std::move(outcome.ending);
    result.errors = std::move(outcome.errors);
    if (outcome.errorsDropped > 0)
        result.errors += "\n[" + std::to_string(outcome.errorsDropped) + " more bytes not kept]\n";
    // A document in json-c's own form is only scanned; anything else is
    // parsed and its compact text scanned instead.
    if (outcome.ok && scan_document(outcome.document, result.scan)) {
        // The spans are offsets into the text, so they still fit after the move.
        result.text = std::move(outcome.document);
        result.returned = true;
        for (const auto& [name, span] : result.scan.groups)
            result.groups[name] = {false, span};
        result.scan.groups.clear();
        result.status = scan_status(result.text, 0);
        return result;
    }
    json_object* holder = nullptr;
    JsonPtr document;
    if (outcome.ok) {
        document = parse_json(outcome.document);
        outcome.failure = document_fault(document.get(), holder);
    }
    // An empty failure means that document_fault found the holder. The text must be in result
    // before copy_group_texts, which reads it from there.
    if (outcome.failure.empty()) {
        result.text = std::move(outcome.document);
        result.returned = true;
        copy_group_texts(result, holder);
    } else {
        // No groups are recorded here, so checks that require one from this check find it missing.
        result.text = error_document(check, outcome.failure, outcome.document);
        document = parse_json(result.text);
    }
    scan_compact_document(compact_text(document.get()), result.scan);
    result.status = scan_status(result.text, 0);
    return result;
}

} // namespace

// A check started ahead gets its input now; with a null or unstarted one a new child is run. The
// seconds count from this call, so preparation done earlier is not in them.
CheckResult run_check(const Check& check, const std::string& input, const RunSettings& settings,
                      StartedCheck* started)
{
    const auto start = std::chrono::steady_clock::now();
    ChildOutcome outcome = started != nullptr && started->Started()
                               ? finish_check(*started, input, settings.timeoutSeconds, settings.run)
                               : run_in_child(check.entry, input, settings.workingDirectory, settings.timeoutSeconds,
                                              settings.run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return judge_outcome(check, std::move(outcome), seconds);
}

CheckResult failed_check(const Check& check, const std::string& failure)
{
    ChildOutcome outcome;
    outcome.failure = failure;
    return judge_outcome(check, std::move(outcome), 0);
}

std::optional<std::string_view> group_text(const CheckResult& result, const std::string& name)
{
    auto found = result.groups.find(name);
    if (found == result.groups.end())
        return std::nullopt;
    const GroupText& group = found->second;
    // Both strings are members of result, so the view copies nothing and must not outlive it.
    return std::string_view(group.copied ? result.groupCopies : result.text).substr(group.span.at, group.span.size);
}

JsonPtr parsed_document(const CheckResult& result) { return parse_json(result.text); }
