/*
 * Parses an expect file into ExpectRule values and writes such rules back as text.
 * parse_expect_text hands the lines to parse_expect_line, where split_words cuts a line into
 * Tokens and a Reader walks them through read_rule. A line that fails still yields a rule,
 * carrying its place, its text and an error, so the other lines are read regardless. Names stay
 * globs with their escapes from parsing to output, and the writing functions turn control bytes
 * and broken UTF-8 into visible escapes.
 */
#include "settings/expect_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "settings/config_file.h"

namespace {

// The largest count a rule may give; it has seven digits, which the length test in Reader::Count
// relies on.
constexpr unsigned long kMaxCount = 1000000;

// A word in the two forms its readers need: Name takes text, VersionWord takes plain. The quoted
// word "a\*b" has the text a\*b, where the star is literal, and the plain form a*b.
struct Token {
    std::string text;  // a quoted name without its quotes as a glob: escapes of *, ?, " and \ kept
    std::string plain; // a quoted word with every escape decoded
    bool quoted = false;
};

// A newline is not among them, since lines arrive already cut at it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '"' || c == '\\'; }

// The length of the UTF-8 sequence at text[at] that is plain text (no C1
// control), or 0 for a byte that must be written as an escape.
size_t text_sequence(const std::string& text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    // C0 and C1 could only begin overlong forms, and leads from F5 up would pass U+10FFFF, so
    // neither counts as a lead byte.
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || text.size() - at < length)
        return 0;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    unsigned codePoint = lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Indexed by length, the smallest code point that needs that many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused as overlong; surrogates and the C1 controls up to 0x9F are
    // refused as well.
    static const unsigned kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kMinimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint <= 0x9F)
        return 0;
    return length;
}

// Appends text with control bytes and bytes that are not UTF-8 as escapes;
// with quoted, a double quote and a backslash are escaped too.
void append_escaped(const std::string& text, bool quoted, std::string& out)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const size_t length = text_sequence(text, at);
        if (length > 0) {
            if (quoted && (c == '"' || c == '\\'))
                out += '\\';
            out.append(text, at, length);
            at += length;
            continue;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += std::string("\\x") + kHex[static_cast<unsigned char>(c) >> 4] + kHex[c & 0xF];
        // One byte at a time, so that the bytes after a bad one are judged afresh: C2 80, a C1
        // control, comes out as \xc2\x80.
        ++at;
    }
}

// Reads the quoted word that starts at line[at] (its opening quote) into
// word, escapes decoded; at ends after its closing quote. False with the
// reason for a quote not closed or an escape that is not one.
bool read_quoted(const std::string& line, size_t& at, Token& word, std::string& error)
{
    // The place of the opening quote is kept so that messages can show the word from its start.
    const size_t open = at++;
    while (at < line.size() && line[at] != '"') {
        if (line[at] != '\\') {
            // An unescaped * or ? goes into text bare and so acts as a wildcard.
            word.text += line[at];
            word.plain += line[at++];
            continue;
        }
        if (at + 1 >= line.size())
            break;
        const char next = line[at + 1];
        // A character other than n, t or x after the backslash stands for itself: \q is q.
        char byte = next;
        at += 2;
        if (next == 'n' || next == 't') {
            byte = next == 'n' ? '\n' : '\t';
        } else if (next == 'x') {
            // Near the end of the line substr returns fewer than two characters, hence the size
            // test before the digits are indexed.
            const std::string digits = line.substr(at, 2);
            if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
                error = "two hex digits after \\x in " + escaped_text(line.substr(open, at - open));
                return false;
            }
            byte = static_cast<char>(std::stoi(digits, nullptr, 16));
            at += 2;
        }
        // In a glob, a character that would be a wildcard or a quote stays escaped.
        if (is_glob_special(byte))
            word.text += '\\';
        // A wildcard written in hex is literal as well: \x2a adds \* to text and * to plain.
        word.text += byte;
        word.plain += byte;
    }
    if (at >= line.size()) {
        error = "a closing double quote after " + escaped_text(line.substr(open));
        return false;
    }
    ++at;
    return true;
}

// The words of a line up to its comment; false with the reason for a name
// whose quote is not closed.
bool split_words(const std::string& line, std::vector<Token>& words, size_t& end, std::string& error)
{
    // For the line: pci gpus >= 2 # note, this gives four words and end 14, the place of the "#".
    // A "#" inside quotes is consumed by read_quoted and starts no comment.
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
            if (!read_quoted(line, at, word, error))
                return false;
            // A closing quote has to be followed by a blank, a comment or the end of the line, so
            // "a"b is refused instead of being read as two words.
            if (at < line.size() && !is_blank(line[at]) && line[at] != '#') {
                error = "a blank after the name " + quoted_glob(word.text);
                return false;
            }
        } else {
            const size_t start = at;
            // The "#" also ends a bare word it touches; the next round then takes it as the
            // comment.
            while (at < line.size() && !is_blank(line[at]) && line[at] != '#' && line[at] != '"')
                ++at;
            word.text = line.substr(start, at - start);
            word.plain = word.text;
            if (at < line.size() && line[at] == '"') {
                error = "a blank before the double quote after " + escaped_text(word.text);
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
    // Keeps a reference, so the vector must outlive the reader. at_ moves past a word only once it
    // is accepted, which is why Fail can name the word that did not fit.
    explicit Reader(const std::vector<Token>& words) : words_(words) {}

    bool AtEnd() const { return at_ == words_.size(); }
    // A quoted word never counts as a keyword: "type" in quotes is a name.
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
        // Three choices read as "a", "b" or "c" in the message; a single one stands alone.
        std::string list;
        for (size_t i = 0; i < choices.size(); ++i)
            list += std::string(i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + "\"" + choices[i] + "\"";
        return Fail(list);
    }
    // after is the keyword just read. The optional doubles as the mark that the name was given, so
    // a second one is refused, and an empty quoted name counts as given.
    bool Name(const char* after, std::optional<std::string>& name)
    {
        if (name)
            return Fail(std::string("\"") + after + "\" only once");
        if (at_ >= words_.size() || !words_[at_].quoted)
            return Fail(std::string("a name in double quotes after \"") + after + "\"");
        name = words_[at_++].text;
        return true;
    }
    // The sign must be a word of its own: ">= 2" is read, ">=2" is not.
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
        // The digits and the length are tested before the conversion, so strtoul gets no sign and
        // cannot overflow. "0000002" is 2, while "1000001" passes the length test and fails on its
        // value.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 7 ||
            (count = std::strtoul(text.c_str(), nullptr, 10)) > kMaxCount)
            return Fail("a number of devices from 0 to " + std::to_string(kMaxCount));
        ++at_;
        return true;
    }
    bool VersionWord(std::string& version)
    {
        // Quoted or bare, the word needs a usable number; its decoded form is kept, as a version
        // is not a glob.
        if (at_ >= words_.size() || version_number_start(words_[at_].plain) == std::string::npos)
            return Fail("a version with a number");
        version = words_[at_++].plain;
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
    // Returns false in every case, so that callers can return its result directly.
    bool Fail(const std::string& wanted)
    {
        error_ = "expected " + wanted + " here, found " +
                 (at_ < words_.size() ? (words_[at_].quoted ? quoted_glob(words_[at_].text) : escaped_text(words_[at_].text))
                                      : std::string("the end of the line"));
        return false;
    }

    const std::vector<Token>& words_;
    size_t at_ = 0;
    std::string error_;
};

// read_rule calls this after the other first words have been dealt with, so what is not "opencl"
// is "level_zero".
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
        // Level Zero rules take a name alone; the word type or platform there is reported as
        // unexpected.
        if (!in.Choice(opencl ? std::vector<const char*>{"type", "platform", "name"} : std::vector<const char*>{"name"},
                       filter))
            return false;
        if (filter == "type") {
            // An empty type means none was given yet, because Choice stores one of its non-empty
            // words.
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
    // Both filters are optional and may come in either order; Name refuses a repeated one.
    while (!in.AtEnd()) {
        std::string filter;
        if (!in.Choice({"vendor", "driver"}, filter) ||
            !in.Name(filter.c_str(), filter == "vendor" ? rule.vendor : rule.driver))
            return false;
    }
    return true;
}

// The first word selects the form of the rule, and each branch must use up the whole line. rule
// may be partly filled when this fails, so the caller drops it then.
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
        // The platform is required here: "ignore opencl" alone is refused.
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
    // The platform is optional, so it is peeked at first. After a level_zero version the same word
    // reaches End and is refused.
    if (rule.backend == ExpectBackend::OpenCL && in.Peek("platform"))
        return in.Word("platform") && in.Name("platform", rule.platform) && in.End();
    return in.End();
}

} // namespace

// The reverse of Reader::Comparing, used when a rule is written out.
const char* comparison_text(Comparison comparison)
{
    switch (comparison) {
    case Comparison::AtLeast: return ">=";
    case Comparison::AtMost: return "<=";
    default: return "=";
    }
}

// Gives nullopt for a line with nothing but blanks or a comment; a failed line comes back as a
// rule whose error is set, which callers need to look at before using its fields.
std::optional<ExpectRule> parse_expect_line(const std::string& line, const std::string& file, int number)
{
    std::vector<Token> words;
    size_t end = 0;
    ExpectRule rule;
    rule.file = file;
    rule.line = number;
    if (!split_words(line, words, end, rule.error)) {
        // The start of the comment is not known when splitting fails, so the whole line is quoted.
        rule.text = escaped_text(trimmed(line));
        return rule;
    }
    if (words.empty())
        return std::nullopt;
    rule.text = escaped_text(trimmed(line.substr(0, end)));
    Reader in(words);
    if (!read_rule(in, rule)) {
        // A fresh rule, so that no kind, count or filter from the half-read line stays in it.
        ExpectRule unreadable;
        unreadable.file = file;
        unreadable.line = number;
        unreadable.text = rule.text;
        unreadable.error = in.Error();
        return unreadable;
    }
    return rule;
}

// Decides as split_words would, without parsing: the first non-blank character settles it. The
// line must come without its newline, which would count as content.
bool holds_rule(std::string_view line)
{
    for (char c : line)
        if (!is_blank(c))
            return c != '#';
    return false;
}

// Shorter text simply compares unequal and starts at 0.
size_t expect_text_start(const std::string& text)
{
    // An editor's UTF-8 byte-order mark is no part of the first line.
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

std::vector<ExpectRule> parse_expect_text(const std::string& text, const std::string& file)
{
    std::vector<ExpectRule> rules;
    // The mark would otherwise stick to the first word and make it unknown. It holds no newline,
    // so the line numbers stay those of the file.
    for_each_line(text.substr(expect_text_start(text)), [&](const std::string& line, int number) {
        if (std::optional<ExpectRule> rule = parse_expect_line(line, file, number))
            rules.push_back(std::move(*rule));
    });
    return rules;
}

bool read_expect_file(const std::string& file, bool required, std::string& text, std::string& error)
{
    text.clear();
    bool exists = false;
    if (!read_config_file(file, text, exists, error, kMaxExpectFileBytes))
        return false;
    if (!exists) {
        // Something at the path that cannot be opened (a link to nothing,
        // an unmounted share) is not the same as no file.
        struct stat info;
        // lstat looks at the link itself: when opening found nothing but an entry exists, its
        // target is what is absent.
        if (lstat(file.c_str(), &info) == 0) {
            error = "a link to nothing";
            return false;
        }
        if (required) {
            error = "there is no such file";
            return false;
        }
    }
    return true;
}

// Meant for messages: quotes and backslashes pass unchanged, so the result cannot in general be
// read back.
std::string escaped_text(const std::string& text)
{
    std::string out;
    append_escaped(text, false, out);
    return out;
}

std::string quoted_glob(const std::string& glob)
{
    // The glob's own escapes of *, ?, " and \ go out as they are; every
    // other byte as quoted text.
    std::string out = "\"";
    // Copies the stretch up to the next backslash, then deals with that escape. a\*b\q comes out
    // as "a\*bq": the star keeps its backslash, the q loses it.
    for (size_t at = 0; at < glob.size();) {
        size_t run = at;
        while (run < glob.size() && glob[run] != '\\')
            ++run;
        append_escaped(glob.substr(at, run - at), false, out);
        if (run + 1 < glob.size()) {
            // An escape of an ordinary character is that character.
            if (is_glob_special(glob[run + 1]))
                out += std::string("\\") + glob[run + 1];
            // After an ordinary character's backslash only the backslash is skipped, so that the
            // character goes through append_escaped in the next round, whole if it has several
            // bytes.
            run += is_glob_special(glob[run + 1]) ? 2 : 1;
        } else if (run < glob.size()) {
            out += "\\\\"; // a lone backslash at the end stands for itself
            ++run;
        }
        at = run;
    }
    return out + "\"";
}

// Takes a literal name, not a glob: a*b becomes "a\*b", which matches the star alone.
std::string quoted_name(const std::string& name)
{
    std::string glob;
    for (char c : name) {
        if (is_glob_special(c))
            glob += '\\';
        glob += c;
    }
    return quoted_glob(glob);
}

std::string version_word(const std::string& version)
{
    std::string out;
    append_escaped(version, true, out);
    // An unchanged out means that nothing needed an escape, quotes and backslashes included.
    // Blanks and "#" would still end a bare word, so "2.5 beta" is quoted while 2.5 is not.
    if (!version.empty() && out == version && version.find_first_of(" \t\r\v\f#") == std::string::npos)
        return version;
    return "\"" + out + "\"";
}

// Gives the position of the first digit, or npos where no well-formed number starts there.
// "v1:2.3-4" gives 1: the colon and the dot are each followed by a digit, and the "-" ends the
// number.
size_t version_number_start(const std::string& version)
{
    const size_t start = version.find_first_of("0123456789");
    if (start == std::string::npos)
        return start;
    // Numbers joined by single dots or an epoch's colon: "1..2" and "1." are no version.
    for (size_t at = start;;) {
        at = version.find_first_not_of("0123456789", at);
        if (at == std::string::npos)
            return start;
        if (version[at] != '.' && version[at] != ':')
            return start;
        if (at + 1 >= version.size() || version[at + 1] < '0' || version[at + 1] > '9')
            return std::string::npos;
        ++at;
    }
}

// Builds the text from the fields, not from the line as typed, so filters come in a fixed order:
// name "A*" type gpu is written as type gpu name "A*".
std::string expect_rule_text(const ExpectRule& rule)
{
    const std::string backend = rule.backend == ExpectBackend::OpenCL ? "opencl" : "level_zero";
    auto filter = [](const char* word, const std::optional<std::string>& glob) {
        return glob ? std::string(" ") + word + " " + quoted_glob(*glob) : std::string();
    };
    switch (rule.kind) {
    case ExpectKind::Devices:
        return backend + " devices " + comparison_text(rule.comparison) + " " + std::to_string(rule.count) +
               (rule.type.empty() ? "" : " type " + rule.type) + filter("platform", rule.platform) +
               filter("name", rule.name);
    case ExpectKind::DriverVersion:
        return backend + " driver version " + comparison_text(rule.comparison) + " " + version_word(rule.version) +
               filter("platform", rule.platform);
    case ExpectKind::IgnorePlatform: return "ignore opencl" + filter("platform", rule.platform);
    case ExpectKind::IgnoreLevelZero: return "ignore level_zero";
    case ExpectKind::PciGpus:
        return std::string("pci gpus ") + comparison_text(rule.comparison) + " " + std::to_string(rule.count) +
               filter("vendor", rule.vendor) + filter("driver", rule.driver);
    // The user is stored without escapes, unlike the globs above, and so needs quoted_name to put
    // them back.
    case ExpectKind::JobUser: return "job user " + quoted_name(rule.user);
    default: return rule.text;
    }
}
