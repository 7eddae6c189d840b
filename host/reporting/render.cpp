#include "reporting/render.h"

#include <algorithm>

#include "reporting/terminal_text.h"

namespace {

const struct {
    const char* word;
    const char* color;
} kStatuses[] = {{"INFO", "\033[32m"}, {"WARNING", "\033[33m"}, {"FAIL", "\033[31m"}, {"ERROR", "\033[1;31m"}};
constexpr const char* kColorReset = "\033[0m";

std::string colored(const std::string& word, const TreeStyle& style)
{
    if (style.color)
        for (const auto& status : kStatuses)
            if (word == status.word)
                return status.color + word + kColorReset;
    return terminal_text(word);
}

std::string scalar_text(json_object* value)
{
    if (json_object_is_type(value, json_type_string))
        return terminal_text(json_object_get_string(value));
    return value == nullptr ? "" : terminal_text(compact_text(value));
}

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

struct Walk {
    const TreeStyle& style;
    const Verdict& verdict;
    std::string& out;

    void members(json_object* object, const std::string& path, int depth)
    {
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        json_object_object_foreach(object, name, value)
        {
            const std::string at = path.empty() ? name : path + "/" + name;
            std::string line = indent + terminal_text(name) + ":";
            json_object* retVal = json_object_is_type(value, json_type_object) ? member(value, "RetVal") : nullptr;
            json_object* children = nullptr;
            if (retVal != nullptr) {
                if (hidden(value, style))
                    continue;
                const std::string word = json_object_get_string(retVal);
                line += " " + colored(word, style);
                if (status_of_word(word) > 0 && verdict.accepts(at))
                    line += verdict.ignores(at) ? " (ignored)" : " (accepted)";
                json_object* nodeValue = member(value, "Value");
                if (json_object_is_type(nodeValue, json_type_object))
                    children = nodeValue;
                else if (!scalar_text(nodeValue).empty())
                    line += " " + scalar_text(nodeValue);
                if (json_object* message = member(value, "Message"))
                    line += " -- " + scalar_text(message);
            } else if (json_object_is_type(value, json_type_object)) {
                children = value;
            } else if (!scalar_text(value).empty()) {
                line += " " + scalar_text(value);
            }
            out += line + "\n";
            if (children != nullptr)
                members(children, at, depth + 1);
        }
    }
};

// What the check wrote on the side, each line indented under a heading.
std::string side_text(const std::string& errors)
{
    std::string out = "  Standard error:\n";
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos)
            end = errors.size();
        out += "    " + terminal_text(errors.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

size_t unmet_expectations(const RunReport& report)
{
    size_t count = 0;
    for (const Expectation& expectation : report.expectations)
        count += expectation.status == 2;
    return count;
}

} // namespace

std::string counted(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* status_word(int status) { return kStatuses[std::clamp(status, 0, 3)].word; }

std::string expectation_place(const Expectation& expectation)
{
    return expectation.line > 0 ? expectation.file + ":" + std::to_string(expectation.line) : expectation.file;
}

std::string render_expectations(const RunReport& report, const TreeStyle& style)
{
    if (report.expectations.empty())
        return "";
    std::string out = std::string(kExpectationsGroup) + ": " + colored(status_word(report.expectationStatus), style) + "\n";
    for (const Expectation& expectation : report.expectations)
        out += "  " + terminal_text(expectation_place(expectation) + ": " + expectation.text) + ": " +
               colored(status_word(expectation.status), style) + " -- " + terminal_text(expectation.message) + "\n";
    return out + "\n";
}

std::string render_errors(const std::vector<RunError>& errors, const TreeStyle& style)
{
    std::string out;
    for (const RunError& error : errors)
        out += terminal_text(error.kind + " " + error.path) + ": " + colored("ERROR", style) + " -- " +
               terminal_text(error.reason) + "\n";
    return out;
}

std::string render_tree(const RunReport& report, const TreeStyle& style)
{
    std::string out;
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& result = report.results[i];
        const Verdict& verdict = report.verdicts[i];
        out += terminal_text(result.check->name) + " " + terminal_text(result.check->version) + ": " +
               colored(status_word(verdict.status), style) + "\n";
        for (const Finding& finding : verdict.findings)
            if (finding.path.empty())
                out += "  Input: " + colored(status_word(finding.status), style) +
                       (finding.ignored ? " (ignored)" : finding.accepted ? " (accepted)" : "") + " -- " +
                       terminal_text(finding.message) + "\n";
        JsonPtr document = parsed_document(result);
        Walk{style, verdict, out}.members(member(document.get(), "Value"), "", 1);
        if (style.verbosity >= 2 && !result.errors.empty())
            out += side_text(result.errors);
        out += "\n";
    }
    out += render_expectations(report, style);
    if (!report.errors.empty())
        out += render_errors(report.errors, style) + "\n";
    if (style.verbosity >= 1)
        out += "Compatibility database: " + terminal_text(report.compat.path) +
               (report.compat.error.empty() ? (report.compat.hasRows ? "" : " (no rows)")
                                            : " (cannot be read: " + terminal_text(report.compat.error) + ")") +
               "\n";
    out += counted(report.results.size(), "check", "checks") + " ran; worst status: " +
           colored(status_word(report.status), style);
    if (const size_t accepted = report.acceptedCount())
        out += "; " + counted(accepted, "finding", "findings") + " accepted";
    if (const size_t ignored = report.ignoredCount())
        out += "; " + counted(ignored, "finding", "findings") + " ignored";
    if (const size_t unmet = unmet_expectations(report))
        out += "; " + counted(unmet, "expectation", "expectations") + " not met";
    if (!report.errors.empty())
        out += "; " + counted(report.errors.size(), "error", "errors") + " before the checks";
    return out + "\n";
}

std::string render_list(const std::vector<Check>& checks, const std::vector<RunError>& errors)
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
        out += terminal_text(check.name) + " " + terminal_text(check.version) + "\n";
        for (const auto& field : kFields) {
            std::string label = std::string(field.label) + ":";
            label.resize(16, ' ');
            out += "  " + label + terminal_text(check.*field.field) + "\n";
        }
    }
    return out + render_errors(errors, TreeStyle{});
}
