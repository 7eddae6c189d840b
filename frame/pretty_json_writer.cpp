#include "pretty_json_writer.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "json_escapes.h"

namespace {

const JsonEscapes kEscapes(true);

const char kBlanks[] = "                                                                ";

// A member separator, a line break and the indentation of up to 64 levels
// in one piece: ",\n" then 128 blanks.
struct LineBreaks {
    char text[2 + 128];
    LineBreaks()
    {
        text[0] = ',';
        text[1] = '\n';
        std::memset(text + 2, ' ', 128);
    }
};
const LineBreaks kBreaks;
constexpr size_t kDeepestBreak = 64;

// Whether any of the 8 bytes of word may need an escape: a control
// character, '"', '\\' or '/'. A true answer is only a hint (the bytes are
// looked at one by one then); a false one is certain.
bool may_need_escape(uint64_t word)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHighs;
    return (below_space | zero_byte(word ^ ('"' * kOnes)) | zero_byte(word ^ ('\\' * kOnes)) |
            zero_byte(word ^ ('/' * kOnes))) != 0;
}

} // namespace

PrettyJsonWriter::PrettyJsonWriter(Sink sink, size_t chunkSize) : sink_(std::move(sink)), chunkSize_(chunkSize)
{
    Grow(chunkSize_ + 256);
}

// A piece longer than the room left is held whole, as it came.
void PrettyJsonWriter::Grow(size_t capacity)
{
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (used_ != 0)
        std::memcpy(grown.get(), buffer_.get(), used_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
}

void PrettyJsonWriter::Flush()
{
    if (used_ == 0)
        return;
    scan_.Scan(buffer_.get(), used_);
    sink_(buffer_.get(), used_);
    used_ = 0;
}

void PrettyJsonWriter::Indent(int level)
{
    size_t blanks = 2 * static_cast<size_t>(level);
    while (blanks > 0) {
        size_t piece = std::min(blanks, sizeof kBlanks - 1);
        Write(kBlanks, piece);
        blanks -= piece;
    }
}

// A quoted string, escaped as json-c escapes it.
void PrettyJsonWriter::Text(const char* text, size_t length)
{
    Write("\"", 1);
    size_t plain = 0;
    size_t i = 0;
    while (i < length) {
        // Eight bytes at a time past the long stretches that need no escape.
        uint64_t word;
        if (length - i >= sizeof word) {
            std::memcpy(&word, text + i, sizeof word);
            if (!may_need_escape(word)) {
                i += sizeof word;
                continue;
            }
        }
        const char* escape = kEscapes.text[static_cast<unsigned char>(text[i])];
        if (escape != nullptr) {
            Write(text + plain, i - plain);
            Write(escape, std::strlen(escape));
            plain = i + 1;
        }
        ++i;
    }
    Write(text + plain, length - plain);
    Write("\"", 1);
}

// The separator, indentation and name of the next member of the innermost
// open object.
void PrettyJsonWriter::MemberHead(const char* key)
{
    const size_t level = open_.size();
    if (level <= kDeepestBreak) {
        size_t skip = open_.back() ? 0 : 2;
        Write(kBreaks.text + skip, 2 + 2 * level - skip);
    } else {
        if (open_.back())
            Write(",\n", 2);
        Indent(static_cast<int>(level));
    }
    open_.back() = true;
    Text(key, std::strlen(key));
    Write(":", 1);
}

void PrettyJsonWriter::Value(json_object* value, int level)
{
    char number[32];
    switch (json_object_get_type(value)) {
    case json_type_null:
        Write("null", 4);
        return;
    case json_type_boolean:
        json_object_get_boolean(value) ? Write("true", 4) : Write("false", 5);
        return;
    case json_type_int: {
        // Storage is signed or unsigned; either reads back whole one way.
        int64_t signedValue = json_object_get_int64(value);
        if (signedValue == INT64_MAX)
            std::snprintf(number, sizeof number, "%" PRIu64, json_object_get_uint64(value));
        else
            std::snprintf(number, sizeof number, "%" PRId64, signedValue);
        Write(number, std::strlen(number));
        return;
    }
    case json_type_double:
        // json-c's own rules (format, a kept source text of a parsed number).
        Write(json_object_to_json_string_ext(value, JSON_C_TO_STRING_PRETTY));
        return;
    case json_type_string:
        Text(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
        return;
    case json_type_object: {
        Write("{\n", 2);
        bool any = false;
        json_object_object_foreach(value, key, member)
        {
            if (any)
                Write(",\n", 2);
            any = true;
            Indent(level + 1);
            Text(key, std::strlen(key));
            Write(":", 1);
            Value(member, level + 1);
        }
        if (any)
            Write("\n", 1);
        Indent(level);
        Write("}", 1);
        return;
    }
    case json_type_array: {
        Write("[\n", 2);
        size_t length = json_object_array_length(value);
        for (size_t i = 0; i < length; ++i) {
            if (i != 0)
                Write(",\n", 2);
            Indent(level + 1);
            Value(json_object_array_get_idx(value, i), level + 1);
        }
        if (length != 0)
            Write("\n", 1);
        Indent(level);
        Write("]", 1);
        return;
    }
    }
}

void PrettyJsonWriter::BeginDocument()
{
    Write("{\n", 2);
    open_.push_back(false);
}

void PrettyJsonWriter::BeginObject(const char* key)
{
    MemberHead(key);
    Write("{\n", 2);
    open_.push_back(false);
}

void PrettyJsonWriter::EndObject()
{
    const bool any = open_.back();
    open_.pop_back();
    const size_t level = open_.size();
    if (level <= kDeepestBreak) {
        size_t skip = any ? 1 : 2;
        Write(kBreaks.text + skip, 2 + 2 * level - skip);
    } else {
        if (any)
            Write("\n", 1);
        Indent(static_cast<int>(level));
    }
    Write("}", 1);
}

void PrettyJsonWriter::Member(const char* key, json_object* value)
{
    MemberHead(key);
    Value(value, static_cast<int>(open_.size()));
}

void PrettyJsonWriter::Members(json_object* object)
{
    json_object_object_foreach(object, key, value) Member(key, value);
}

void PrettyJsonWriter::TextMember(const char* key, const char* text, size_t length)
{
    MemberHead(key);
    Text(text, length);
}

void PrettyJsonWriter::NumberMember(const char* key, int64_t number)
{
    MemberHead(key);
    char digits[24];
    Write(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
}

void PrettyJsonWriter::Document(json_object* tree) { Value(tree, 0); }
