#pragma once
// What checkhost learns of a document through json-c, for the tests that
// hold the one-pass scan (host/document_scan.h) against it.
#include <json-c/json.h>

#include <string>
#include <utility>
#include <vector>

#include "document_scan.h"
#include "json_span.h"
#include "json_util.h"

// The scan's findings as json-c gives them: the compact text of the parsed
// document and the "Value" members in json-c's order with their texts as the
// byte scanner finds them. False when json-c does not parse the text.
inline bool reference_scan(const std::string& text, DocumentScan& expected)
{
    JsonPtr document = parse_json(text);
    json_object* holder = nullptr;
    if (!json_object_is_type(document.get(), json_type_object) ||
        !json_object_object_get_ex(document.get(), "Value", &holder) || !json_object_is_type(holder, json_type_object))
        return false;
    expected.compact = compact_text(document.get());
    std::vector<std::pair<std::string, std::string>> top, inside;
    if (!object_member_texts(text, top))
        return false;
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
    return true;
}
