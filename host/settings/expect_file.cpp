#include "settings/expect_file.h"

#include <cerrno>
#include <cstdlib>

#include "settings/config_file.h"

namespace {

constexpr unsigned long kMaxCount = 1000000;

struct Token {
    std::string text; // a quoted name without its quotes, escapes kept
    bool quoted = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of a line up to its comment; false with the reason for a name
// whose quote is not closed.
bool split_words(const std::string& line, std::vector<Token>& words, size_t& end, std::string& error)
{
    size_t at = 0;
    end = line.size();
    while (at < line.size()) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        if (line[at] == '#') {
            end = at;
            return true;
        }
        Token word;
        if (line[at] == '"') {
            word.quoted = true;
            size_t close = at + 1;
            while (close < line.size() && line[close] != '"')
                close += line[close] == '\\' && close + 1 < line.size() ? 2 : 1;
            if (close >= line.size()) {
                error = "a closing double quote after " + line.substr(at);
                return false;
            }
            word.text = line.substr(at + 1, close - at - 1);
            at = close + 1;
            if (at < line.size() && !is_blank(line[at]) && line[at] != '#') {
                error = "a blank after the name \"" + word.text + "\"";
                return false;
            }
        } else {
            const size_t start = at;
            while (at < line.size() && !is_blank(line[at]) && line[at] != '#' && line[at] != '"')
                ++at;
            word.text = line.substr(start, at - start);
            if (at < line.size() && line[at] == '"') {
                error = "a blank before the double quote after " + word.text;
                return false;
            }
        }
        words.push_back(std::move(word));
    }
    return true;
}

// The words of one rule, read from the front; each step that fails says
// what it expected there.
class Reader {
public:
    explicit Reader(const std::vector<Token>& words) : words_(words) {}

    bool AtEnd() const { return at_ == words_.size(); }
    bool Peek(const char* word) const { return at_ < words_.size() && !words_[at_].quoted && words_[at_].text == word; }

    bool Word(const char* word)
    {
        if (!Peek(word))
            return Fail(std::string("\"") + word + "\"");
        ++at_;
        return true;
    }
    bool Choice(const std::vector<const char*>& choices, std::string& chosen)
    {
        for (const char* choice : choices)
            if (Peek(choice)) {
                chosen = choice;
                ++at_;
                return true;
            }
        std::string list;
        for (size_t i = 0; i < choices.size(); ++i)
            list += std::string(i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + "\"" + choices[i] + "\"";
        return Fail(list);
    }
    bool Name(const char* after, std::optional<std::string>& name)
    {
        if (name)
            return Fail(std::string("\"") + after + "\" only once");
        if (at_ >= words_.size() || !words_[at_].quoted)
            return Fail(std::string("a name in double quotes after \"") + after + "\"");
        name = words_[at_++].text;
        return true;
    }
    bool Comparing(Comparison& comparison)
    {
        static const struct {
            const char* text;
            Comparison comparison;
        } kComparisons[] = {{"=", Comparison::Equal}, {">=", Comparison::AtLeast}, {"<=", Comparison::AtMost}};
        for (const auto& c : kComparisons)
            if (Peek(c.text)) {
                comparison = c.comparison;
                ++at_;
                return true;
            }
        return Fail("\"=\", \">=\" or \"<=\"");
    }
    bool Count(unsigned long& count)
    {
        const std::string text = at_ < words_.size() && !words_[at_].quoted ? words_[at_].text : "";
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 7 ||
            (count = std::strtoul(text.c_str(), nullptr, 10)) > kMaxCount)
            return Fail("a number of devices from 0 to " + std::to_string(kMaxCount));
        ++at_;
        return true;
    }
    bool VersionWord(std::string& version)
    {
        if (at_ >= words_.size() || words_[at_].text.empty())
            return Fail("a version");
        version = words_[at_++].text;
        return true;
    }
    bool End()
    {
        if (!AtEnd())
            return Fail("the end of the line");
        return true;
    }

    const std::string& Error() const { return error_; }

    // Fails where the reader stands, saying what was wanted there.
    bool Refuse(const std::string& wanted) { return Fail(wanted); }

private:
    bool Fail(const std::string& wanted)
    {
        error_ = "expected " + wanted + " here, found " +
                 (at_ < words_.size() ? (words_[at_].quoted ? "\"" + words_[at_].text + "\"" : words_[at_].text)
                                      : std::string("the end of the line"));
        return false;
    }

    const std::vector<Token>& words_;
    size_t at_ = 0;
    std::string error_;
};

ExpectBackend backend_of(const std::string& word)
{
    return word == "opencl" ? ExpectBackend::OpenCL : ExpectBackend::LevelZero;
}

// The filters after a device count, in any order, each at most once.
bool read_filters(Reader& in, ExpectRule& rule)
{
    const bool opencl = rule.backend == ExpectBackend::OpenCL;
    while (!in.AtEnd()) {
        std::string filter;
        if (!in.Choice(opencl ? std::vector<const char*>{"type", "platform", "name"} : std::vector<const char*>{"name"},
                       filter))
            return false;
        if (filter == "type") {
            if (!rule.type.empty())
                return in.Refuse("\"type\" only once");
            if (!in.Choice({"gpu", "cpu", "accelerator"}, rule.type))
                return false;
        } else if (!in.Name(filter.c_str(), filter == "platform" ? rule.platform : rule.name)) {
            return false;
        }
    }
    return true;
}

// "pci gpus OP N [vendor "HEX"] [driver "GLOB"]" after "pci", and "job user
// "NAME"" after "job".
bool read_bus_rule(Reader& in, ExpectRule& rule, const std::string& first)
{
    if (first == "job") {
        rule.kind = ExpectKind::JobUser;
        std::optional<std::string> user;
        if (!in.Word("user") || !in.Name("user", user) || !in.End())
            return false;
        // A user's name, not a glob: each escape stands for its character.
        for (size_t i = 0; i < user->size(); ++i)
            rule.user += (*user)[i] == '\\' && i + 1 < user->size() ? (*user)[++i] : (*user)[i];
        return true;
    }
    rule.kind = ExpectKind::PciGpus;
    if (!in.Word("gpus") || !in.Comparing(rule.comparison) || !in.Count(rule.count))
        return false;
    while (!in.AtEnd()) {
        std::string filter;
        if (!in.Choice({"vendor", "driver"}, filter) ||
            !in.Name(filter.c_str(), filter == "vendor" ? rule.vendor : rule.driver))
            return false;
    }
    return true;
}

bool read_rule(Reader& in, ExpectRule& rule)
{
    std::string first;
    if (!in.Choice({"opencl", "level_zero", "ignore", "pci", "job"}, first))
        return false;
    if (first == "pci" || first == "job")
        return read_bus_rule(in, rule, first);
    if (first == "ignore") {
        std::string what;
        if (!in.Choice({"opencl", "level_zero"}, what))
            return false;
        if (what == "level_zero") {
            rule.kind = ExpectKind::IgnoreLevelZero;
            rule.backend = ExpectBackend::LevelZero;
            return in.End();
        }
        rule.kind = ExpectKind::IgnorePlatform;
        return in.Word("platform") && in.Name("platform", rule.platform) && in.End();
    }
    rule.backend = backend_of(first);
    std::string what;
    if (!in.Choice({"devices", "driver"}, what))
        return false;
    if (what == "devices") {
        rule.kind = ExpectKind::Devices;
        return in.Comparing(rule.comparison) && in.Count(rule.count) && read_filters(in, rule);
    }
    rule.kind = ExpectKind::DriverVersion;
    if (!in.Word("version") || !in.Comparing(rule.comparison) || !in.VersionWord(rule.version))
        return false;
    if (rule.backend == ExpectBackend::OpenCL && in.Peek("platform"))
        return in.Word("platform") && in.Name("platform", rule.platform) && in.End();
    return in.End();
}

} // namespace

const char* comparison_text(Comparison comparison)
{
    switch (comparison) {
    case Comparison::AtLeast: return ">=";
    case Comparison::AtMost: return "<=";
    default: return "=";
    }
}

std::vector<ExpectRule> parse_expect_text(const std::string& text, const std::string& file)
{
    std::vector<ExpectRule> rules;
    for_each_line(text, [&](const std::string& line, int number) {
        std::vector<Token> words;
        size_t end = 0;
        ExpectRule rule;
        rule.file = file;
        rule.line = number;
        if (!split_words(line, words, end, rule.error)) {
            rule.text = trimmed(line);
            rules.push_back(std::move(rule));
            return;
        }
        if (words.empty())
            return;
        rule.text = trimmed(line.substr(0, end));
        Reader in(words);
        if (!read_rule(in, rule)) {
            ExpectRule unreadable;
            unreadable.file = file;
            unreadable.line = number;
            unreadable.text = rule.text;
            unreadable.error = in.Error();
            rule = std::move(unreadable);
        }
        rules.push_back(std::move(rule));
    });
    return rules;
}

bool read_expect_file(const std::string& file, bool required, std::vector<ExpectRule>& rules, std::string& error)
{
    std::string text;
    bool exists = false;
    if (!read_config_file(file, text, exists, error))
        return false;
    if (!exists && required) {
        error = "there is no such file";
        return false;
    }
    rules = parse_expect_text(text, file);
    return true;
}

std::string quoted_name(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\' || c == '*' || c == '?')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string expect_rule_text(const ExpectRule& rule)
{
    const std::string backend = rule.backend == ExpectBackend::OpenCL ? "opencl" : "level_zero";
    auto filter = [](const char* word, const std::optional<std::string>& glob) {
        return glob ? std::string(" ") + word + " \"" + *glob + "\"" : std::string();
    };
    switch (rule.kind) {
    case ExpectKind::Devices:
        return backend + " devices " + comparison_text(rule.comparison) + " " + std::to_string(rule.count) +
               (rule.type.empty() ? "" : " type " + rule.type) + filter("platform", rule.platform) +
               filter("name", rule.name);
    case ExpectKind::DriverVersion:
        // A version read from quotes goes back into them, as it was read.
        return backend + " driver version " + comparison_text(rule.comparison) + " " +
               (rule.version.find_first_of(" \t\r\v\f#\"") == std::string::npos ? rule.version
                                                                          : "\"" + rule.version + "\"") +
               filter("platform", rule.platform);
    case ExpectKind::IgnorePlatform: return "ignore opencl" + filter("platform", rule.platform);
    case ExpectKind::IgnoreLevelZero: return "ignore level_zero";
    case ExpectKind::PciGpus:
        return std::string("pci gpus ") + comparison_text(rule.comparison) + " " + std::to_string(rule.count) +
               filter("vendor", rule.vendor) + filter("driver", rule.driver);
    case ExpectKind::JobUser: return "job user " + quoted_name(rule.user);
    default: return rule.text;
    }
}
