#pragma once
// What checkhost learned of a document through json-c before its one-pass
// scan (host/document_scan.h), kept as the reference the scan is held
// against: the compact text, the group texts, the findings from a walk of the
// parsed tree and the status once accepted nodes are cut out of a copy.
#include <json-c/json.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "check_document.h"
#include "documents/document_scan.h"
#include "documents/json_span.h"
#include "documents/json_util.h"
#include "verdict/verdict.h"

struct ReferenceScan {
    DocumentScan scan; // compact only
    std::vector<std::pair<std::string, std::string>> groups; // name, text as written
    std::vector<Finding> findings;
    int prunedStatus = 0;
};

namespace reference {

inline json_object* member(json_object* object, const char* name)
{
    json_object* value = nullptr;
    return json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

inline std::string scalar_text(json_object* value)
{
    if (value == nullptr || json_object_is_type(value, json_type_object))
        return "";
    if (json_object_is_type(value, json_type_string))
        return json_object_get_string(value);
    return compact_text(value);
}

inline void walk(json_object* object, const std::string& path, const Verdict& verdict, std::vector<Finding>* findings,
                 bool prune)
{
    std::vector<std::string> removed;
    json_object_object_foreach(object, name, value)
    {
        if (!json_object_is_type(value, json_type_object))
            continue;
        const std::string at = path.empty() ? std::string(name) : path + "/" + name;
        json_object* retVal = member(value, "RetVal");
        if (retVal == nullptr) {
            walk(value, at, verdict, findings, prune);
            continue;
        }
        if (prune && verdict.accepts(at)) {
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

inline bool holds_non_number(json_object* value)
{
    switch (json_object_get_type(value)) {
    case json_type_double: {
        const char* text = json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
        return !std::isdigit(static_cast<unsigned char>(text[text[0] == '-' ? 1 : 0]));
    }
    case json_type_object: {
        json_object_object_foreach(value, name, child)
        {
            (void)name;
            if (holds_non_number(child))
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

} // namespace reference

// The parse of a document checkhost takes (an object with a "Value" object
// and no NaN), or null.
inline JsonPtr reference_document(const std::string& text)
{
    JsonPtr document = parse_json(text);
    json_object* holder = reference::member(document.get(), "Value");
    if (!json_object_is_type(document.get(), json_type_object) || !json_object_is_type(holder, json_type_object) ||
        reference::holds_non_number(document.get()))
        return nullptr;
    return document;
}

// The findings json-c gives; the group texts as the byte scanner finds them.
// False when checkhost does not take the text as a document.
inline bool reference_scan(const std::string& text, const Verdict& verdict, ReferenceScan& expected)
{
    JsonPtr document = reference_document(text);
    if (!document)
        return false;
    json_object* holder = reference::member(document.get(), "Value");
    expected.scan.compact = compact_text(document.get());
    std::vector<std::pair<std::string, std::string>> top, inside;
    if (object_member_texts(text, top))
        for (const auto& [name, value] : top)
            if (name == "Value")
                inside.clear(), object_member_texts(value, inside);
    json_object_object_foreach(holder, name, node)
    {
        (void)node;
        for (const auto& member : inside)
            if (member.first == name)
                expected.groups.emplace_back(name, member.second);
    }
    reference::walk(holder, "", verdict, &expected.findings, false);
    json_object* copy = nullptr;
    if (json_object_deep_copy(document.get(), &copy, nullptr) == 0) {
        JsonPtr owned(copy);
        reference::walk(reference::member(copy, "Value"), "", verdict, nullptr, true);
        expected.prunedStatus = scan_status(compact_text(copy), 0);
    }
    return true;
}

inline bool same_findings(const std::vector<Finding>& left, const std::vector<Finding>& right)
{
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i].path != right[i].path || left[i].status != right[i].status ||
            left[i].message != right[i].message || left[i].accepted != right[i].accepted)
            return false;
    return true;
}

// Where checkhost's scan differs from the reference, what differs; empty when
// they agree. A text the module scan refuses is held through the scan of
// json-c's compact text, as checkhost does then.
inline std::string scan_difference(const std::string& text, const Verdict& verdict)
{
    ReferenceScan expected;
    const bool taken = reference_scan(text, verdict, expected);
    DocumentScan scan;
    const bool scanned = scan_document(text, scan);
    if (scanned && !taken)
        return "the scan took a text that json-c does not read as a document";
    if (!scanned && !scan.compact.empty())
        return "a refused text left a compact text";
    if (!taken)
        return "";
    std::vector<std::pair<std::string, std::string>> groups;
    for (const auto& [name, span] : scan.groups)
        groups.emplace_back(name, text.substr(span.at, span.size));
    if (scanned && groups != expected.groups)
        return "group texts differ";
    if (!scanned && !scan_compact_document(expected.scan.compact, scan))
        return "json-c's compact text does not scan";
    if (scan.compact != expected.scan.compact)
        return "compact text:\n" + scan.compact + "\njson-c:\n" + expected.scan.compact;
    std::vector<Finding> findings;
    find_findings(scan, verdict, findings);
    if (!same_findings(findings, expected.findings))
        return "findings differ (" + std::to_string(findings.size()) + " against " +
               std::to_string(expected.findings.size()) + ")";
    if (status_without_accepted(scan, verdict) != expected.prunedStatus)
        return "the status without accepted findings differs";
    return "";
}
