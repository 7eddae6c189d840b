#include "document_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "json_escapes.h"

namespace {

// Below json_util's parser limit, so that a text scanned here parses there.
constexpr int kMaxDepth = 200;
// The most members the table is sized for at once (80 MiB of address space).
constexpr size_t kMembersReserved = size_t{1} << 22;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compact output leaves slashes unescaped.
const JsonEscapes kEscapes(false);

} // namespace

void append_compact_string(const std::string& text, std::string& out)
{
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escape = kEscapes.text[static_cast<unsigned char>(text[i])];
        if (escape == nullptr)
            continue;
        out.append(text, plain, i - plain);
        out += escape;
        plain = i + 1;
    }
    out.append(text, plain, std::string::npos);
    out += '"';
}

namespace {

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Digit strings compared as numbers (no leading zeros).
bool at_most(const char* digits, size_t length, const char* limit)
{
    size_t limitLength = std::strlen(limit);
    return length < limitLength || (length == limitLength && std::memcmp(digits, limit, length) <= 0);
}

class Scanner {
public:
    // trusted: the text is compact_text of a document json-c parsed, whose
    // numbers are taken as written and whose names cannot repeat.
    Scanner(const std::string& text, DocumentScan& scan, bool trusted)
        : begin_(text.data()), at_(begin_), end_(begin_ + text.size()), out_(scan.compact), scan_(scan),
          trusted_(trusted)
    {
    }

    bool Document()
    {
        Blanks();
        if (!Object(1, true, true, scan_.top))
            return false;
        Blanks();
        return at_ == end_ && holderSeen_;
    }

private:
    void Blanks()
    {
        for (;;) {
            // A pretty document is mostly indentation: eight blanks at a time.
            while (end_ - at_ >= 8 && std::memcmp(at_, "        ", 8) == 0)
                at_ += 8;
            if (at_ == end_ || !is_blank(*at_))
                return;
            ++at_;
        }
    }

    bool Take(char c)
    {
        if (at_ == end_ || *at_ != c)
            return false;
        ++at_;
        return true;
    }

    // A string whose every escape json-c would write the same way back, or
    // that decodes to plain ASCII; decoded into text.
    bool String(std::string& text)
    {
        if (!Take('"'))
            return false;
        text.clear();
        while (at_ != end_) {
            const char* plain = at_;
            while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20)
                ++at_;
            text.append(plain, at_);
            if (at_ == end_)
                return false;
            char c = *at_++;
            if (c == '"')
                return true;
            if (c != '\\' || at_ == end_)
                return false; // a raw control character: json-c's own text never has one
            char escape = *at_++;
            static const char kSimple[] = "\"\\/bfnrt";
            static const char kMeaning[] = "\"\\/\b\f\n\r\t";
            if (const char* found = std::strchr(kSimple, escape); found != nullptr && escape != '\0') {
                text += kMeaning[found - kSimple];
                continue;
            }
            if (escape != 'u' || end_ - at_ < 4)
                return false;
            int code = 0;
            for (int i = 0; i < 4; ++i) {
                int digit = hex_value(at_[i]);
                if (digit < 0)
                    return false;
                code = code << 4 | digit;
            }
            if (code > 0x7f)
                return false; // json-c would write it as UTF-8: left to the parse
            at_ += 4;
            text += static_cast<char>(code);
        }
        return false;
    }

    void WriteString(const std::string& text) { append_compact_string(text, out_); }

    // A string without escapes, which compact_text writes exactly as it
    // stands: taken with its quotes into quoted. False, with nothing taken,
    // for any other.
    bool PlainString(std::string_view& quoted)
    {
        if (at_ == end_ || *at_ != '"')
            return false;
        const char* close = at_ + 1;
        while (close != end_ && *close != '"' && *close != '\\' && static_cast<unsigned char>(*close) >= 0x20)
            ++close;
        if (close == end_ || *close != '"')
            return false;
        quoted = std::string_view(at_, static_cast<size_t>(close + 1 - at_));
        at_ = close + 1;
        return true;
    }

    // What json-c wrote for a number it parsed, as it stands.
    bool TrustedNumber()
    {
        const char* start = at_;
        while (at_ != end_ && std::strchr("+-.0123456789eE", *at_) != nullptr && *at_ != '\0')
            ++at_;
        out_.append(start, at_);
        return at_ != start;
    }

    // Integers json-c keeps as written, and fractions and exponents, whose
    // text json-c keeps as it was read.
    bool Number()
    {
        if (trusted_)
            return TrustedNumber();
        const char* start = at_;
        bool negative = Take('-');
        const char* digits = at_;
        while (at_ != end_ && is_digit(*at_))
            ++at_;
        size_t length = static_cast<size_t>(at_ - digits);
        if (length == 0 || (length > 1 && *digits == '0'))
            return false;
        bool fraction = false;
        if (Take('.')) {
            fraction = true;
            const char* decimals = at_;
            while (at_ != end_ && is_digit(*at_))
                ++at_;
            if (at_ == decimals)
                return false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            fraction = true;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-'))
                ++at_;
            const char* exponent = at_;
            while (at_ != end_ && is_digit(*at_))
                ++at_;
            if (at_ == exponent)
                return false;
        }
        if (!fraction) {
            // json-c clamps what does not fit, and writes -0 as 0.
            if (negative && (!at_most(digits, length, "9223372036854775808") || (length == 1 && *digits == '0')))
                return false;
            if (!negative && !at_most(digits, length, "18446744073709551615"))
                return false;
        }
        out_.append(start, at_);
        return true;
    }

    bool Literal()
    {
        for (const char* word : {"true", "false", "null"}) {
            size_t length = std::strlen(word);
            if (static_cast<size_t>(end_ - at_) >= length && std::memcmp(at_, word, length) == 0) {
                at_ += length;
                out_ += word;
                return true;
            }
        }
        return false;
    }

    // record: the value stands outside any array, so the members of an
    // object value are kept, the first one in first.
    bool Value(int depth, bool record, uint32_t& first)
    {
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '{':
            return Object(depth + 1, false, record, first);
        case '[':
            return Array(depth + 1);
        case '"': {
            std::string_view quoted;
            if (PlainString(quoted)) {
                out_ += quoted;
                return true;
            }
            if (!String(text_))
                return false;
            WriteString(text_);
            return true;
        }
        default:
            return *at_ == '-' || is_digit(*at_) ? Number() : Literal();
        }
    }

    bool Array(int depth)
    {
        if (TooDeep(depth) || !Take('['))
            return false;
        out_ += '[';
        Blanks();
        if (Take(']')) {
            out_ += ']';
            return true;
        }
        uint32_t unused = ScannedMember::kNone;
        do {
            if (out_.back() != '[')
                out_ += ',';
            Blanks();
            if (!Value(depth, false, unused))
                return false;
            Blanks();
        } while (Take(','));
        if (!Take(']'))
            return false;
        out_ += ']';
        return true;
    }

    bool TooDeep(int depth) const { return !trusted_ && depth > kMaxDepth; }

    // A name as the compact text spells it, which is one spelling per name:
    // where it stands there.
    struct WrittenName {
        size_t at;
        size_t size;
    };
    std::string_view Spelling(WrittenName name) const { return std::string_view(out_).substr(name.at, name.size); }
    struct NameHash {
        const Scanner* scanner;
        size_t operator()(WrittenName name) const { return std::hash<std::string_view>()(scanner->Spelling(name)); }
    };
    struct SameName {
        const Scanner* scanner;
        bool operator()(WrittenName a, WrittenName b) const { return scanner->Spelling(a) == scanner->Spelling(b); }
    };
    using ManyNames = std::unordered_set<WrittenName, NameHash, SameName>;

    // A name met again in the object at this depth: json-c keeps one member
    // for both. The first members' names are looked through, the rest hashed.
    bool Repeated(int depth, ManyNames& many, WrittenName name)
    {
        if (trusted_)
            return false;
        if (seen_.size() <= static_cast<size_t>(depth))
            seen_.resize(static_cast<size_t>(depth) + 1);
        SeenNames& seen = seen_[static_cast<size_t>(depth)];
        if (seen.count < kFewNames) {
            for (size_t i = 0; i < seen.count; ++i)
                if (Spelling(seen.names[i]) == Spelling(name))
                    return true;
            seen.names[seen.count] = name;
            if (++seen.count == kFewNames)
                many.insert(seen.names.begin(), seen.names.end());
            return false;
        }
        return !many.insert(name).second;
    }

    // top: the document's object, whose "Value" object holds the group nodes;
    // members: where each member's value is noted, when given.
    bool Object(int depth, bool top, bool record, uint32_t& first,
                std::vector<std::pair<std::string, TextSpan>>* members = nullptr)
    {
        if (TooDeep(depth) || !Take('{'))
            return false;
        out_ += '{';
        Blanks();
        if (Take('}')) {
            out_ += '}';
            return true;
        }
        if (static_cast<size_t>(depth) < seen_.size())
            seen_[static_cast<size_t>(depth)].count = 0;
        ManyNames many(0, NameHash{this}, SameName{this});
        std::string decoded;
        uint32_t previous = ScannedMember::kNone;
        do {
            Blanks();
            std::string_view quoted, name;
            if (PlainString(quoted))
                name = quoted.substr(1, quoted.size() - 2);
            else if (String(decoded) && decoded.find('\0') == std::string::npos)
                name = decoded;
            else
                return false; // json-c cuts a name at its NUL
            if (out_.back() != '{')
                out_ += ',';
            uint32_t index = ScannedMember::kNone;
            if (record) {
                index = static_cast<uint32_t>(scan_.members.size());
                scan_.members.emplace_back();
                scan_.members[index].name = static_cast<uint32_t>(out_.size());
                (previous == ScannedMember::kNone ? first : scan_.members[previous].next) = index;
                previous = index;
            }
            const size_t nameAt = out_.size();
            if (quoted.empty())
                WriteString(decoded);
            else
                out_ += quoted;
            if (Repeated(depth, many, {nameAt, out_.size() - nameAt}))
                return false;
            out_ += ':';
            Blanks();
            if (!Take(':'))
                return false;
            Blanks();
            const char* value = at_;
            const uint32_t valueAt = static_cast<uint32_t>(out_.size());
            uint32_t child = ScannedMember::kNone;
            if (top && name == "Value") {
                if (at_ == end_ || *at_ != '{' || !Object(depth + 1, false, record, child, trusted_ ? nullptr : &scan_.groups))
                    return false;
                holderSeen_ = true;
            } else if (!Value(depth, record, child)) {
                return false;
            }
            if (record) {
                ScannedMember& member = scan_.members[index];
                member.value = valueAt;
                member.end = static_cast<uint32_t>(out_.size());
                member.firstChild = child;
            }
            if (members != nullptr)
                members->emplace_back(std::string(name), TextSpan{static_cast<size_t>(value - begin_), static_cast<size_t>(at_ - value)});
            Blanks();
        } while (Take(','));
        if (!Take('}'))
            return false;
        out_ += '}';
        return true;
    }

    const char* const begin_;
    const char* at_;
    const char* end_;
    std::string& out_;
    DocumentScan& scan_;
    const bool trusted_;
    bool holderSeen_ = false;
    std::string text_; // the string being read, reused
    static constexpr size_t kFewNames = 16;
    struct SeenNames {
        std::array<WrittenName, kFewNames> names{};
        size_t count = 0;
    };
    std::vector<SeenNames> seen_; // by depth
};

bool run_scan(const std::string& text, DocumentScan& scan, bool trusted)
{
    scan = DocumentScan();
    // Offsets are 32 bits; a text this large is left to the parse.
    if (text.size() >= ScannedMember::kNone)
        return false;
    scan.compact.reserve(text.size());
    // About one member in 40 bytes in the modules' documents: the table is
    // sized once for them (pages it does not reach cost nothing), and grows
    // past that only for a larger or denser one.
    scan.members.reserve(std::min(text.size() / 16, kMembersReserved));
    if (Scanner(text, scan, trusted).Document())
        return true;
    scan = DocumentScan();
    return false;
}

} // namespace

bool scan_document(const std::string& text, DocumentScan& scan) { return run_scan(text, scan, false); }

bool scan_compact_document(const std::string& compact, DocumentScan& scan) { return run_scan(compact, scan, true); }

void append_decoded_compact_string(const char* quoted, size_t size, std::string& out)
{
    const char* end = quoted + size - 1; // the closing quote
    for (const char* at = quoted + 1; at < end; ++at) {
        const char* escape = static_cast<const char*>(std::memchr(at, '\\', static_cast<size_t>(end - at)));
        out.append(at, escape != nullptr ? escape : end);
        if (escape == nullptr)
            break;
        at = escape + 1;
        static const char kSimple[] = "\"\\/bfnrt";
        static const char kMeaning[] = "\"\\/\b\f\n\r\t";
        if (const char* found = std::strchr(kSimple, *at); found != nullptr && *at != '\0') {
            out += kMeaning[found - kSimple];
            continue;
        }
        // "\u00XX": compact_text escapes only control characters this way.
        int code = 0;
        for (int i = 1; i <= 4 && at + i < end; ++i)
            code = code << 4 | std::max(hex_value(at[i]), 0);
        out += static_cast<char>(code);
        at += 4;
    }
}

std::string decoded_compact_string(const char* quoted, size_t size)
{
    std::string text;
    append_decoded_compact_string(quoted, size, text);
    return text;
}
