#include "documents/document_scan.h"

#include <algorithm>
#include <cstring>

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

// Eight bytes of text at a time. A word holds them in text order from its
// lowest byte up, whatever the machine's byte order.
using Word = uint64_t;
constexpr Word kOnes = ~Word{0} / 0xff;
constexpr Word kHigh = kOnes * 0x80;

Word load_word(const char* at)
{
    unsigned char b[8];
    std::memcpy(b, at, sizeof b);
    return Word{b[0]} | Word{b[1]} << 8 | Word{b[2]} << 16 | Word{b[3]} << 24 | Word{b[4]} << 32 |
           Word{b[5]} << 40 | Word{b[6]} << 48 | Word{b[7]} << 56;
}

// The word's first count bytes, the others zero.
Word first_bytes(Word word, size_t count) { return count >= 8 ? word : word & ((Word{1} << 8 * count) - 1); }

// Where the first byte that is not zero stands (the word is not zero).
size_t first_nonzero_byte(Word word)
{
    const Word below = (word & (0 - word)) - 1; // the bits below its lowest bit
    return static_cast<size_t>(((below & kHigh) >> 7) * kOnes >> 56); // its whole bytes, counted
}

// 0x80 in the bytes below limit (at most 0x80). Exact up to the first such
// byte; past it a borrow may mark others, which the callers never look at.
Word bytes_below(Word word, unsigned char limit) { return (word - kOnes * limit) & ~word & kHigh; }
Word bytes_equal(Word word, unsigned char c) { return bytes_below(word ^ kOnes * c, 1); }

// What ends a run of a string's plain bytes: a quote, a backslash or a
// control character. Of the marks, the first is a true one.
bool stops_string(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }
Word string_stops(Word word) { return bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\'); }

const char* string_stop(const char* at, const char* end)
{
    for (; end - at >= 8; at += 8)
        if (const Word stops = string_stops(load_word(at)); stops != 0)
            return at + first_nonzero_byte(stops);
    while (at != end && !stops_string(*at))
        ++at;
    return at;
}

// The compact text, written through a cursor into the string's own room,
// which is grown ahead of each write. Past the cursor there are always
// kSlack bytes of room, so that a word can be read at any byte written and
// a short piece copied whole.
class CompactOut {
public:
    static constexpr size_t kSlack = 32;

    // scanned: the text the compact one is written from, whose size is
    // reserved at once. The compact text is never longer: each byte written
    // stands for a byte read, and no escape is written longer than it was
    // read. Room is still checked at each write.
    CompactOut(std::string& text, const std::string& scanned)
        : text_(text), scannedEnd_(scanned.data() + scanned.size())
    {
        text_.reserve(scanned.size() + kSlack);
        Grow(0);
    }

    void Put(char c)
    {
        Room(1);
        *at_++ = c;
    }
    void Put(const char* from, size_t size)
    {
        Room(size);
        std::memcpy(at_, from, size);
        at_ += size;
    }
    // A piece of the scanned text. Most are short: copied as kSlack bytes
    // at once where the scanned text goes on that far.
    void Copy(const char* from, const char* to)
    {
        const size_t size = static_cast<size_t>(to - from);
        Room(size);
        if (size <= kSlack && static_cast<size_t>(scannedEnd_ - from) >= kSlack)
            std::memcpy(at_, from, kSlack);
        else
            std::memcpy(at_, from, size);
        at_ += size;
    }

    size_t Size() const { return static_cast<size_t>(at_ - begin_); }
    const char* At(size_t offset) const { return begin_ + offset; }

    // The text ends at the cursor.
    void Finish() { text_.resize(Size()); }

private:
    // Room is added a step at a time, within what was reserved while it lasts.
    static constexpr size_t kStep = size_t{1} << 16;

    void Room(size_t size)
    {
        if (static_cast<size_t>(limit_ - at_) < size + kSlack)
            Grow(size);
    }
    void Grow(size_t size)
    {
        const size_t used = Size();
        text_.resize(std::max(used + size + kSlack, std::min(text_.size() + kStep, text_.capacity())));
        begin_ = &text_[0];
        at_ = begin_ + used;
        limit_ = begin_ + text_.size();
    }

    std::string& text_;
    const char* const scannedEnd_;
    char* begin_ = nullptr;
    char* at_ = nullptr;
    char* limit_ = nullptr;
};

class Scanner {
public:
    // trusted: the text is compact_text of a document json-c parsed, whose
    // numbers are taken as written and whose names cannot repeat.
    Scanner(const std::string& text, DocumentScan& scan, bool trusted)
        : begin_(text.data()), at_(begin_), end_(begin_ + text.size()), out_(scan.compact, text), scan_(scan),
          trusted_(trusted)
    {
    }

    bool Document()
    {
        Blanks();
        if (!Object(1, true, true, scan_.top))
            return false;
        Blanks();
        if (at_ != end_ || !holderSeen_)
            return false;
        out_.Finish();
        return true;
    }

private:
    void Blanks()
    {
        // Mostly none (kept cheap to call), or a line break and its indentation.
        if (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ')
            SkipBlanks();
    }
    void SkipBlanks()
    {
        if (*at_ == '\n')
            ++at_;
        constexpr Word kSpaces = kOnes * ' ';
        while (end_ - at_ >= 8) {
            const Word word = load_word(at_);
            if (word == kSpaces) {
                at_ += 8;
                continue;
            }
            at_ += first_nonzero_byte(word ^ kSpaces);
            if (!is_blank(*at_))
                return;
            ++at_;
        }
        while (at_ != end_ && is_blank(*at_))
            ++at_;
    }

    bool Take(char c)
    {
        if (at_ == end_ || *at_ != c)
            return false;
        ++at_;
        return true;
    }

    // A string, written as compact_text writes what it decodes to: its plain
    // bytes as they stand, each escape as json-c writes the byte it stands
    // for. False for one json-c would not write back alike: a raw control
    // character, a code above 0x7f (written as UTF-8) and, in a name, a NUL
    // (json-c cuts the name there).
    bool String(bool name)
    {
        if (at_ == end_ || *at_ != '"')
            return false;
        const char* plain = at_++; // from the opening quote
        for (;;) {
            at_ = string_stop(at_, end_);
            if (at_ == end_)
                return false;
            if (*at_ == '"') {
                ++at_;
                out_.Copy(plain, at_);
                return true;
            }
            if (*at_ != '\\')
                return false; // a raw control character: json-c's own text never has one
            out_.Copy(plain, at_);
            if (!WriteEscape(name))
                return false;
            plain = at_;
        }
    }

    // The escape at the cursor, taken and written as json-c writes the byte
    // it stands for.
    bool WriteEscape(bool name)
    {
        const int byte = Escape();
        if (byte < 0 || (name && byte == 0))
            return false;
        if (const char* escape = kEscapes.text[byte]; escape != nullptr)
            out_.Put(escape, std::strlen(escape));
        else
            out_.Put(static_cast<char>(byte));
        return true;
    }

    // The byte the escape at the cursor stands for, the escape taken; -1
    // for one left to the parse.
    int Escape()
    {
        ++at_; // the backslash
        if (at_ == end_)
            return -1;
        switch (*at_++) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u': break;
        default: return -1;
        }
        if (end_ - at_ < 4)
            return -1;
        int code = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_value(at_[i]);
            if (digit < 0)
                return -1;
            code = code << 4 | digit;
        }
        if (code > 0x7f)
            return -1; // json-c would write it as UTF-8: left to the parse
        at_ += 4;
        return code;
    }

    // What json-c wrote for a number it parsed, as it stands.
    bool TrustedNumber()
    {
        const char* start = at_;
        while (at_ != end_ && std::strchr("+-.0123456789eE", *at_) != nullptr && *at_ != '\0')
            ++at_;
        out_.Copy(start, at_);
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
        out_.Copy(start, at_);
        return true;
    }

    bool Literal()
    {
        for (const char* word : {"true", "false", "null"}) {
            size_t length = std::strlen(word);
            if (static_cast<size_t>(end_ - at_) >= length && std::memcmp(at_, word, length) == 0) {
                at_ += length;
                out_.Put(word, length);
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
        case '{': return Object(depth + 1, false, record, first);
        case '[': return Array(depth + 1);
        case '"': return String(false);
        default: return *at_ == '-' || is_digit(*at_) ? Number() : Literal();
        }
    }

    bool Array(int depth)
    {
        if (TooDeep(depth) || !Take('['))
            return false;
        out_.Put('[');
        Blanks();
        if (Take(']')) {
            out_.Put(']');
            return true;
        }
        uint32_t unused = ScannedMember::kNone;
        for (;;) {
            Blanks();
            if (!Value(depth, false, unused))
                return false;
            Blanks();
            if (!Take(','))
                break;
            out_.Put(',');
        }
        if (!Take(']'))
            return false;
        out_.Put(']');
        return true;
    }

    bool TooDeep(int depth) const { return !trusted_ && depth > kMaxDepth; }

    // A name as the compact text spells it, which is one spelling per name:
    // where it stands there.
    struct Name {
        Name(size_t at, size_t size) : at(static_cast<uint32_t>(at)), size(static_cast<uint32_t>(size)) {}
        uint32_t at;
        uint32_t size;
    };
    // Whether a name is spelt as the one written at, size.
    bool Same(const Name& name, size_t at, size_t size) const
    {
        if (name.size != size)
            return false;
        const char* left = out_.At(name.at);
        const char* right = out_.At(at);
        for (size_t offset = 0; offset < size; offset += sizeof(Word)) {
            const size_t count = size - offset;
            if (first_bytes(load_word(left + offset), count) != first_bytes(load_word(right + offset), count))
                return false;
        }
        return true;
    }
    // The table's slot comes from the low bits: those of a last product's
    // high half, where every byte of the name has a say.
    uint32_t Hash(size_t at, size_t size) const
    {
        constexpr Word kMix = 0x9e3779b97f4a7c15;
        Word hash = size;
        for (const char* word = out_.At(at);; word += sizeof(Word), size -= sizeof(Word)) {
            hash = (hash ^ first_bytes(load_word(word), size)) * kMix;
            hash ^= hash >> 32;
            if (size <= sizeof(Word))
                return static_cast<uint32_t>(hash * kMix >> 32);
        }
    }

    // The names of the object open at one depth: the first count of names,
    // which keeps its room from object to object. Past the first few, they
    // are also placed in an open-addressing table of (index + 1, hash).
    static constexpr size_t kFewNames = 16;
    struct Slot {
        uint32_t index = 0;
        uint32_t hash = 0;
    };
    struct ObjectNames {
        size_t count = 0;
        std::vector<Name> names;
        std::vector<Slot> slots;

        void Add(size_t at, size_t size)
        {
            if (count == names.size())
                names.emplace_back(at, size);
            else
                names[count] = Name(at, size);
            ++count;
        }
    };

    static void Place(std::vector<Slot>& slots, Slot slot)
    {
        const size_t mask = slots.size() - 1;
        size_t i = slot.hash & mask;
        while (slots[i].index != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }

    // A name met again in the object at this depth: json-c keeps one member
    // for both. The first names are looked through, the rest hashed.
    bool Repeated(int depth, size_t at, size_t size)
    {
        ObjectNames& seen = objects_[static_cast<size_t>(depth)];
        if (seen.count < kFewNames) {
            for (size_t i = 0; i < seen.count; ++i)
                if (Same(seen.names[i], at, size))
                    return true;
            seen.Add(at, size);
            if (seen.count == kFewNames) {
                seen.slots.assign(4 * kFewNames, Slot{});
                for (uint32_t i = 0; i < seen.count; ++i)
                    Place(seen.slots, {i + 1, Hash(seen.names[i].at, seen.names[i].size)});
            }
            return false;
        }
        std::vector<Slot>& slots = seen.slots;
        if (2 * (seen.count + 1) > slots.size()) {
            std::vector<Slot> grown(2 * slots.size());
            for (const Slot& slot : slots)
                if (slot.index != 0)
                    Place(grown, slot);
            slots.swap(grown);
        }
        const uint32_t hash = Hash(at, size);
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            if (slots[i].index == 0) {
                seen.Add(at, size);
                slots[i] = {static_cast<uint32_t>(seen.count), hash};
                return false;
            }
            if (slots[i].hash == hash && Same(seen.names[slots[i].index - 1], at, size))
                return true;
        }
    }

    // top: the document's object, whose "Value" object holds the group nodes;
    // groups: where each member's value is noted, when given.
    bool Object(int depth, bool top, bool record, uint32_t& first,
                std::vector<std::pair<std::string, TextSpan>>* groups = nullptr)
    {
        if (TooDeep(depth) || !Take('{'))
            return false;
        out_.Put('{');
        Blanks();
        if (Take('}')) {
            out_.Put('}');
            return true;
        }
        if (!trusted_) {
            if (objects_.size() <= static_cast<size_t>(depth))
                objects_.resize(static_cast<size_t>(depth) + 1);
            objects_[static_cast<size_t>(depth)].count = 0;
        }
        uint32_t previous = ScannedMember::kNone;
        for (;;) {
            Blanks();
            const size_t nameAt = out_.Size();
            uint32_t index = ScannedMember::kNone;
            if (record) {
                index = static_cast<uint32_t>(scan_.members.size());
                scan_.members.emplace_back();
                scan_.members[index].name = static_cast<uint32_t>(nameAt);
                (previous == ScannedMember::kNone ? first : scan_.members[previous].next) = index;
                previous = index;
            }
            if (!String(true))
                return false;
            const size_t nameSize = out_.Size() - nameAt;
            if (!trusted_ && Repeated(depth, nameAt, nameSize))
                return false;
            Blanks();
            if (!Take(':'))
                return false;
            out_.Put(':');
            Blanks();
            const char* value = at_;
            const uint32_t valueAt = static_cast<uint32_t>(out_.Size());
            uint32_t child = ScannedMember::kNone;
            static constexpr char kHolder[] = "\"Value\"";
            if (top && nameSize == sizeof kHolder - 1 && std::memcmp(out_.At(nameAt), kHolder, nameSize) == 0) {
                if (at_ == end_ || *at_ != '{' || !Object(depth + 1, false, record, child, trusted_ ? nullptr : &scan_.groups))
                    return false;
                holderSeen_ = true;
            } else if (!Value(depth, record, child)) {
                return false;
            }
            if (record) {
                ScannedMember& member = scan_.members[index];
                member.value = valueAt;
                member.end = static_cast<uint32_t>(out_.Size());
                member.firstChild = child;
            }
            if (groups != nullptr)
                groups->emplace_back(decoded_compact_string(out_.At(nameAt), nameSize),
                                     TextSpan{static_cast<size_t>(value - begin_), static_cast<size_t>(at_ - value)});
            Blanks();
            if (!Take(','))
                break;
            out_.Put(',');
        }
        if (!Take('}'))
            return false;
        out_.Put('}');
        return true;
    }

    const char* const begin_;
    const char* at_;
    const char* end_;
    CompactOut out_;
    DocumentScan& scan_;
    const bool trusted_;
    bool holderSeen_ = false;
    std::vector<ObjectNames> objects_; // by depth
};

bool run_scan(const std::string& text, DocumentScan& scan, bool trusted)
{
    scan = DocumentScan();
    // Offsets are 32 bits; a text this large is left to the parse.
    if (text.size() >= ScannedMember::kNone)
        return false;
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
