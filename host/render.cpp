/*
 * Turns check results into a coloured tree for a person or one JSON line for tools, and check
 * descriptions into a plain list. The tree is built by a recursive walk over each document's
 * "Value" object, with text from checks passed through one_line before it reaches the output. The
 * JSON form prefers to join compact texts that already exist and builds a json-c object only when
 * that would not give the same result. The functions return strings and print nothing themselves.
 */
#include "render.h"

#include <algorithm>
#include <set>

#include "document_scan.h"

namespace {

// The position in this table is the status code, so status_word depends on the order of the rows.
const struct {
    const char* word;
    const char* color;
} kStatuses[] = {{"INFO", "\033[32m"}, {"WARNING", "\033[33m"}, {"FAIL", "\033[31m"}, {"ERROR", "\033[1;31m"}};
constexpr const char* kColorReset = "\033[0m";

// Texts from checks go to a terminal: no control character of theirs gets
// through, and a node keeps to one line.
std::string one_line(const std::string& text)
{
    std::string line = text;
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so being blanked,
    // where char is signed.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    // For text that is all blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased. "ok\n" becomes "ok " and then "ok".
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// Only an exact match with a status word gets colour; other words go through one_line, since
// RetVal is text from the check.
std::string colored(const std::string& word, const TreeStyle& style)
{
    if (style.color)
        for (const auto& status : kStatuses)
            if (word == status.word)
                return status.color + word + kColorReset;
    return one_line(word);
}

std::string scalar_text(json_object* value)
{
    if (json_object_is_type(value, json_type_string))
        return one_line(json_object_get_string(value));
    return value == nullptr ? "" : one_line(compact_text(value));
}

// The result is borrowed from object and must not be released. An absent member and a JSON null
// both give nullptr.
json_object* member(json_object* object, const char* name)
{
    json_object* value = nullptr;
    return json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

bool hidden(json_object* node, const TreeStyle& style)
{
    json_object* verbosity = member(node, "Verbosity");
    return verbosity != nullptr && json_object_get_int64(verbosity) > style.verbosity;
}

void render_members(json_object* object, int depth, const TreeStyle& style, std::string& out)
{
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    json_object_object_foreach(object, name, value)
    {
        std::string line = indent + one_line(name) + ":";
        json_object* retVal = json_object_is_type(value, json_type_object) ? member(value, "RetVal") : nullptr;
        json_object* children = nullptr;
        if (retVal != nullptr) {
            // Skipping here drops the node's whole subtree, even children with a lower
            // "Verbosity".
            if (hidden(value, style))
                continue;
            line += " " + colored(json_object_get_string(retVal), style);
            json_object* nodeValue = member(value, "Value");
            if (json_object_is_type(nodeValue, json_type_object))
                children = nodeValue;
            else if (!scalar_text(nodeValue).empty())
                line += " " + scalar_text(nodeValue);
            if (json_object* message = member(value, "Message"))
                line += " -- " + scalar_text(message);
        } else if (json_object_is_type(value, json_type_object)) {
            // An object without "RetVal" is a plain group: its own members become the next level,
            // without a status word.
            children = value;
        } else if (!scalar_text(value).empty()) {
            line += " " + scalar_text(value);
        }
        out += line + "\n";
        if (children != nullptr)
            render_members(children, depth + 1, style, out);
    }
}

} // namespace

// Codes outside the table are clamped: -1 gives INFO and 7 gives ERROR.
const char* status_word(int status) { return kStatuses[std::clamp(status, 0, 3)].word; }

std::string render_tree(const std::vector<CheckResult>& results, const TreeStyle& style)
{
    std::string out;
    int worst = 0;
    for (const CheckResult& result : results) {
        out += one_line(result.check->name) + " " + one_line(result.check->version) + ": " +
               colored(status_word(result.status), style) + "\n";
        render_members(member(result.document.get(), "Value"), 1, style, out);
        out += "\n";
        worst = std::max(worst, result.status);
    }
    out += std::to_string(results.size()) + (results.size() == 1 ? " check" : " checks") +
           " ran; worst status: " + colored(status_word(worst), style) + "\n";
    return out;
}

std::string render_json(const std::vector<CheckResult>& results)
{
    // The scanned documents' compact texts joined as they are, unless a name
    // repeats (json-c keeps one member for both) or a document was parsed.
    std::set<std::string> names;
    bool joined = std::all_of(results.begin(), results.end(), [&names](const CheckResult& result) {
        // The set compares names through c_str(), cut at the first NUL just as the json-c keys
        // below are.
        return !result.compact.empty() && names.insert(result.check->name.c_str()).second;
    });
    if (joined) {
        std::string line = "{";
        for (const CheckResult& result : results) {
            if (line.size() > 1)
                line += ',';
            append_compact_string(result.check->name.c_str(), line);
            line += ':';
            line += result.compact;
        }
        return line + "}\n";
    }
    JsonPtr all(json_object_new_object());
    for (const CheckResult& result : results) {
        // json_object_object_add takes over a reference, so a document still owned by its result
        // needs an extra one, while a freshly parsed one is released to it.
        json_object* document = result.document ? json_object_get(result.document.get())
                                                : parse_json(result.text).release();
        json_object_object_add(all.get(), result.check->name.c_str(), document);
    }
    return compact_text(all.get()) + "\n";
}

std::string render_list(const std::vector<Check>& checks)
{
    static const struct {
        const char* label;
        std::string Check::*field;
    } kFields[] = {
        {"module", &Check::modulePath},
        {"tags", &Check::tags},
        {"description", &Check::description},
        {"required data", &Check::requiredData},
    };
    std::string out;
    for (const Check& check : checks) {
        out += one_line(check.name) + " " + one_line(check.version) + "\n";
        for (const auto& field : kFields) {
            std::string label = std::string(field.label) + ":";
            // Pads the labels to one column: "tags:" gets eleven spaces, "required data:" two. A
            // label of more than 15 characters would be cut.
            label.resize(16, ' ');
            out += "  " + label + one_line(check.*field.field) + "\n";
        }
    }
    return out;
}
