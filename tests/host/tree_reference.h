/*
 * Renders a check's JSON document as indented text, one line for each node that is not hidden.
 * node_lines parses the text and hands the object under the top "Value" to members, which appends
 * a node's line to the shared output string before it recurses, so a parent stands above its
 * children. The other functions pick members out of a node and format its words.
 */
#pragma once
// The tree view's walk of a check's document as it was written against
// json-c's tree of the whole document, kept as the reference that the walk
// of the scan (host/reporting/render.cpp) is held against.
#include <json-c/json.h>

#include <string>

#include "documents/json_util.h"
#include "reporting/render.h"
#include "reporting/terminal_text.h"
#include "verdict/verdict.h"

namespace tree_reference {

inline std::string colored(const std::string& word, const TreeStyle& style)
{
    static const struct {
        const char* word;
        const char* color;
    } kStatuses[] = {{"INFO", "\033[32m"}, {"WARNING", "\033[33m"}, {"FAIL", "\033[31m"}, {"ERROR", "\033[1;31m"}};
    // Only an exact match is colored; other words, and all words when color is off, go through
    // terminal_text instead.
    if (style.color)
        for (const auto& status : kStatuses)
            if (word == status.word)
                return status.color + word + "\033[0m";
    return terminal_text(word);
}

inline std::string scalar_text(json_object* value)
{
    if (json_object_is_type(value, json_type_string))
        return terminal_text(json_object_get_string(value));
    // json-c represents JSON null as a null pointer, so an absent member and a null one both give
    // empty text.
    return value == nullptr ? "" : terminal_text(compact_text(value));
}

inline json_object* member(json_object* object, const char* name)
{
    json_object* value = nullptr;
    // The pointer is borrowed from the object, with no reference taken.
    return json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

inline bool hidden(json_object* node, const TreeStyle& style)
{
    json_object* verbosity = member(node, "Verbosity");
    // A node without "Verbosity" is shown; one with 2 is hidden at style.verbosity 1 and shown at
    // 2.
    return verbosity != nullptr && json_object_get_int64(verbosity) > style.verbosity;
}

inline void members(json_object* object, const std::string& path, int depth, const TreeStyle& style,
                    const Verdict& verdict, std::string& out)
{
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    json_object_object_foreach(object, name, value)
    {
        // The path leaves out the "Value" wrappers: a node under "GPU" gets "GPU/Level Zero
        // Drivers" and, at depth 2, four spaces.
        const std::string at = path.empty() ? name : path + "/" + name;
        std::string line = indent + terminal_text(name) + ":";
        json_object* retVal = json_object_is_type(value, json_type_object) ? member(value, "RetVal") : nullptr;
        json_object* children = nullptr;
        if (retVal != nullptr) {
            // Skipping here drops the whole subtree too.
            if (hidden(value, style))
                continue;
            const std::string word = json_object_get_string(retVal);
            line += " " + colored(word, style);
            if (status_of_word(word) > 0 && verdict.accepts(at))
                line += " (accepted)";
            json_object* nodeValue = member(value, "Value");
            if (json_object_is_type(nodeValue, json_type_object))
                children = nodeValue;
            else if (!scalar_text(nodeValue).empty())
                line += " " + scalar_text(nodeValue);
            if (json_object* message = member(value, "Message"))
                line += " -- " + scalar_text(message);
        } else if (json_object_is_type(value, json_type_object)) {
            // Without "RetVal" the object is a plain group, so all its members become children.
            children = value;
        } else if (!scalar_text(value).empty()) {
            line += " " + scalar_text(value);
        }
        out += line + "\n";
        if (children != nullptr)
            members(children, at, depth + 1, style, verdict, out);
    }
}

// The lines of the document's nodes, as the tree view showed them.
inline std::string node_lines(const std::string& text, const TreeStyle& style, const Verdict& verdict)
{
    std::string out;
    JsonPtr document = parse_json(text);
    members(member(document.get(), "Value"), "", 1, style, verdict, out);
    return out;
}

} // namespace tree_reference
