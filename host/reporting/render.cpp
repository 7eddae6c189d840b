#include "reporting/render.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "documents/scanned_members.h"

#include "reporting/terminal_text.h"

namespace {

const struct {
    const char* word;
    const char* color;
} kStatuses[] = {{"INFO", "\033[32m"}, {"WARNING", "\033[33m"}, {"FAIL", "\033[31m"}, {"ERROR", "\033[1;31m"}};
constexpr const char* kColorReset = "\033[0m";
// Deeper than any document's nesting that checkhost takes.
constexpr int kParseDepth = 256;

std::string colored(const std::string& word, const TreeStyle& style)
{
    if (style.color)
        for (const auto& status : kStatuses)
            if (word == status.word)
                return status.color + word + kColorReset;
    return terminal_text(word);
}

// The findings that set the check's status (not accepted, of the check's
// status word, on a node): the walk marks those whose line it shows; the
// others the verbosity hid, on their node or above it.
class StatusCauses {
public:
    explicit StatusCauses(const Verdict& verdict) : verdict_(verdict), shown_(verdict.findings.size(), false)
    {
        for (size_t i = 0; i < verdict.findings.size(); ++i)
            if (sets_status(verdict.findings[i]))
                byPath_.push_back(i);
        std::sort(byPath_.begin(), byPath_.end(), [&](size_t a, size_t b) { return path(a) < path(b); });
    }

    void mark_shown(const std::string& at)
    {
        auto [first, last] = std::equal_range(byPath_.begin(), byPath_.end(), at, Before{*this});
        for (auto it = first; it != last; ++it)
            shown_[*it] = true;
    }

    // A line for each one not shown, in document order, with its path.
    std::string hidden_lines(const TreeStyle& style) const
    {
        std::string out;
        for (size_t i = 0; i < verdict_.findings.size(); ++i) {
            const Finding& finding = verdict_.findings[i];
            if (sets_status(finding) && !shown_[i])
                out += "  Sets the status: " + terminal_text(finding.path) + ": " +
                       colored(status_word(finding.status), style) +
                       (finding.message.empty() ? "" : " -- " + terminal_text(finding.message)) + "\n";
        }
        return out;
    }

private:
    struct Before {
        const StatusCauses& causes;
        bool operator()(size_t index, const std::string& at) const { return causes.path(index) < at; }
        bool operator()(const std::string& at, size_t index) const { return at < causes.path(index); }
    };

    bool sets_status(const Finding& finding) const
    {
        return !finding.accepted && finding.note.empty() && !finding.path.empty() && finding.status == verdict_.status;
    }
    const std::string& path(size_t index) const { return verdict_.findings[index].path; }

    const Verdict& verdict_;
    std::vector<size_t> byPath_; // indexes of the findings that set the status, by path
    std::vector<bool> shown_;    // by finding index
};

// Why the host holds the node at path at INFO.
std::string held_note(const Verdict& verdict, const std::string& path)
{
    for (const Finding& finding : verdict.findings)
        if (finding.path == path && !finding.note.empty())
            return terminal_text(finding.note);
    return "held at INFO";
}

// The tree is read from the scan that the verdict and --json read, not from
// a parse of its own: a document costs no more memory here than there. Each
// member shows as json-c's tree of the document would give it.
struct Walk {
    const DocumentScan& scan;
    const TreeStyle& style;
    const Verdict& verdict;
    std::string& out;
    StatusCauses* causes = nullptr; // marked as their lines are shown

    // A string's text, else the value's compact text; nothing for null.
    std::string scalar_text(const ScannedMember* value) const
    {
        if (value == nullptr || value_byte(scan, *value) == 'n')
            return "";
        if (value_byte(scan, *value) == '"')
            return terminal_text(string_text(scan, *value));
        return terminal_text(std::string(value_text(scan, *value)));
    }

    // The text json-c gives for a status that is no string: its own JSON
    // text of the value, read back from the compact one.
    std::string word_text(const ScannedMember& retVal) const
    {
        if (value_byte(scan, retVal) == '"')
            return string_text(scan, retVal);
        const std::string text(value_text(scan, retVal));
        json_tokener* tokener = json_tokener_new_ex(kParseDepth);
        JsonPtr value(tokener != nullptr ? json_tokener_parse_ex(tokener, text.c_str(), -1) : nullptr);
        if (tokener != nullptr)
            json_tokener_free(tokener);
        return value ? json_object_get_string(value.get()) : text;
    }

    bool hidden(const ScannedMember& node) const
    {
        const ScannedMember* verbosity = find_member(scan, node.firstChild, "Verbosity");
        return verbosity != nullptr && json_int64(*verbosity) > style.verbosity;
    }

    // json_object_get_int64 of the value.
    int64_t json_int64(const ScannedMember& value) const
    {
        const std::string text = value_byte(scan, value) == '"' ? string_text(scan, value)
                                                                 : std::string(value_text(scan, value));
        switch (value_byte(scan, value)) {
        case '{':
        case '[':
        case 'f': return 0;
        case 't': return 1;
        }
        if (value_byte(scan, value) != '"' && text.find_first_of(".eE") != std::string::npos) {
            const double number = std::strtod(text.c_str(), nullptr);
            if (number >= static_cast<double>(INT64_MAX))
                return INT64_MAX;
            if (number <= static_cast<double>(INT64_MIN))
                return INT64_MIN;
            return static_cast<int64_t>(number);
        }
        // An integer, clamped as json-c keeps it; a text that begins with one.
        return std::strtoll(text.c_str(), nullptr, 10);
    }

    void members(uint32_t first, const std::string& path, int depth)
    {
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        for (uint32_t index = first; index != ScannedMember::kNone; index = scan.members[index].next) {
            const ScannedMember& value = scan.members[index];
            std::string name;
            append_member_name(scan, value, name);
            const std::string at = path.empty() ? name : path + "/" + name;
            std::string line = indent + terminal_text(name) + ":";
            const bool object = value_byte(scan, value) == '{';
            const ScannedMember* retVal = object ? find_member(scan, value.firstChild, "RetVal") : nullptr;
            uint32_t children = ScannedMember::kNone;
            if (retVal != nullptr) {
                if (hidden(value))
                    continue;
                const std::string word = word_text(*retVal);
                if (causes != nullptr && status_of_word(word) == verdict.status)
                    causes->mark_shown(at);
                line += " " + colored(word, style);
                if (status_of_word(word) > 0 && verdict.accepts(at))
                    line += verdict.ignores(at) ? " (ignored)" : " (accepted)";

                const ScannedMember* nodeValue = find_member(scan, value.firstChild, "Value");
                if (nodeValue != nullptr && value_byte(scan, *nodeValue) == '{')
                    children = nodeValue->firstChild;
                else if (!scalar_text(nodeValue).empty())
                    line += " " + scalar_text(nodeValue);
                if (const ScannedMember* message = find_member(scan, value.firstChild, "Message"))
                    line += " -- " + scalar_text(message);
                if (status_of_word(word) > 0 && !verdict.accepts(at) && verdict.holds(at))
                    line += " [" + held_note(verdict, at) + "]";
            } else if (object) {
                children = value.firstChild;
            } else if (!scalar_text(&value).empty()) {
                line += " " + scalar_text(&value);
            }
            out += line + "\n";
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
    for (size_t i = 0; i < expectation_count(report); ++i)
        count += expectation_status(report, i) == 2;
    return count;
}

// A tree is written in pieces of about this size: many rules need not stand
// in memory as one text.
constexpr size_t kPieceBytes = 1 << 16;

void flush(std::string& text, const TextOut& out)
{
    if (!text.empty())
        out(text);
    text.clear();
}

// The Expectations group: its status, then a line for each rule:
// "  FILE:LINE: TEXT: STATUS -- MESSAGE"; nothing without rules.
void write_expectations(const RunReport& report, const TreeStyle& style, std::string& out, const TextOut& write)
{
    if (expectation_count(report) == 0)
        return;
    out += std::string(kExpectationsGroup) + ": " + colored(status_word(report.expectationStatus), style) + "\n";
    for_each_expectation(report, [&](const Expectation& expectation) {
        out += "  " + terminal_text(expectation_place(expectation) + ": " + expectation.text) + ": " +
               colored(status_word(expectation.status), style) + " -- " + terminal_text(expectation.message) + "\n";
        if (out.size() >= kPieceBytes)
            flush(out, write);
    });
    out += "\n";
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

std::string render_errors(const std::vector<RunError>& errors, const TreeStyle& style)
{
    std::string out;
    for (const RunError& error : errors)
        out += terminal_text(error.kind + " " + error.path) + ": " + colored("ERROR", style) + " -- " +
               terminal_text(error.reason) + "\n";
    return out;
}

// A replayed run says so first: its GPU findings are another machine's.
std::string replayed_note(const RunReport& report)
{
    if (report.replayedFrom.empty())
        return "";
    return "GPU findings replayed from the capture " + terminal_text(report.replayedFrom) + ", not this machine\n\n";
}

std::string render_tree(const RunReport& report, const TreeStyle& style)
{
    std::string text;
    write_tree(report, style, [&](std::string_view piece) { text += piece; });
    return text;
}

void write_tree(const RunReport& report, const TreeStyle& style, const TextOut& write)
{
    std::string out = replayed_note(report);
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
        // The holder is there in every scanned document; a check whose
        // document could not be scanned shows a line that says so.
        const ScannedMember* holder = find_member(result.scan, result.scan.top, "Value");
        if (holder != nullptr && value_byte(result.scan, *holder) == '{') {
            // At every verbosity the tree says what made the status, with its path.
            StatusCauses causes(verdict);
            Walk{result.scan, style, verdict, out, &causes}.members(holder->firstChild, "", 1);
            out += causes.hidden_lines(style);
        } else
            out += "  The document cannot be read.\n";
        if (style.verbosity >= 2 && !result.errors.empty())
            out += side_text(result.errors);
        out += "\n";
        flush(out, write);
    }
    write_expectations(report, style, out, write);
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
    out += "\n";
    flush(out, write);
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
