#include "pretty_json_writer.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "json_escapes.h"
#include "result_node.h"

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

// The bytes json-c writes as themselves, found without looking up their
// escapes.
struct PlainBytes {
    bool plain[256];
    PlainBytes()
    {
        for (int c = 0; c < 256; ++c)
            plain[c] = kEscapes.text[c] == nullptr;
    }
};
const PlainBytes kPlain;

// The length of the start of text that needs no escape.
size_t plain_prefix(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length && kPlain.plain[static_cast<unsigned char>(text[i])])
        ++i;
    return i;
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

// A quoted string, escaped as json-c escapes it; then the byte after, if
// one is given (the ':' after a member's name).
void PrettyJsonWriter::Text(const char* text, size_t length, char after)
{
    size_t plain = plain_prefix(text, length);
    const size_t extra = after != '\0' ? 1 : 0;
    if (plain == length) {
        // The usual case: the whole text in one piece.
        char* out = Room(length + 2 + extra);
        out[0] = '"';
        std::memcpy(out + 1, text, length);
        out[length + 1] = '"';
        if (extra != 0)
            out[length + 2] = after;
        Commit(length + 2 + extra);
        return;
    }
    Write("\"", 1);
    size_t start = 0;
    while (plain < length) {
        Write(text + start, plain - start);
        const char* escape = kEscapes.text[static_cast<unsigned char>(text[plain])];
        Write(escape, std::strlen(escape));
        start = plain + 1;
        plain = start + plain_prefix(text + start, length - start);
    }
    Write(text + start, length - start);
    Write("\"", 1);
    if (extra != 0)
        Write(&after, 1);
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
    Text(key, std::strlen(key), ':');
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

void PrettyJsonWriter::TextNode(const char* key, const std::string& retVal, const std::string& message,
                                const std::string& command, unsigned verbosity, const char* value, size_t length)
{
    if (PlainTextNode(key, retVal, message, command, verbosity, value, length))
        return;
    BeginObject(key);
    visit_node_head(
        retVal, message, command, verbosity,
        [this](const char* name, const char* text) { TextMember(name, text, std::strlen(text)); },
        [this](const char* name, unsigned number) { NumberMember(name, number); });
    TextMember("Value", value, length);
    EndObject();
}

// The usual node, all of whose texts need no escape, put into the buffer in
// one piece: the same bytes as the member by member way, in a fraction of
// the time a list of thousands of such nodes takes. False, having written
// nothing, for any other node.
bool PrettyJsonWriter::PlainTextNode(const char* key, const std::string& retVal, const std::string& message,
                                     const std::string& command, unsigned verbosity, const char* value,
                                     size_t length)
{
    const size_t level = open_.size();
    if (level + 1 > kDeepestBreak)
        return false;
    auto plain = [](const char* text, size_t size) { return plain_prefix(text, size) == size; };
    const size_t keyLength = std::strlen(key);
    bool allPlain = plain(key, keyLength) && plain(value, length);
    visit_node_head(
        retVal, message, command, verbosity,
        [&](const char*, const char* text) { allPlain = allPlain && plain(text, std::strlen(text)); },
        [](const char*, unsigned) {});
    if (!allPlain)
        return false;

    char digits[24];
    // Every byte of the node, first counted, then copied.
    auto node = [&](auto&& put, auto&& blanks) {
        // As MemberHead: after a member, a separator; the first follows
        // its object's "{\n".
        if (open_.back())
            put(",\n", 2);
        blanks(2 * level);
        put("\"", 1);
        put(key, keyLength);
        put("\":{", 3);
        bool first = true;
        auto member = [&](const char* name) {
            put(first ? "\n" : ",\n", first ? 1 : 2);
            first = false;
            blanks(2 * (level + 1));
            put("\"", 1);
            put(name, std::strlen(name));
            put("\":", 2);
        };
        auto quoted = [&](const char* text, size_t size) {
            put("\"", 1);
            put(text, size);
            put("\"", 1);
        };
        visit_node_head(
            retVal, message, command, verbosity,
            [&](const char* name, const char* text) {
                member(name);
                quoted(text, std::strlen(text));
            },
            [&](const char* name, unsigned number) {
                member(name);
                put(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
            });
        member("Value");
        quoted(value, length);
        put("\n", 1);
        blanks(2 * level);
        put("}", 1);
    };
    size_t size = 0;
    node([&size](const char*, size_t n) { size += n; }, [&size](size_t n) { size += n; });
    char* at = Room(size);
    node([&at](const char* text, size_t n) { std::memcpy(at, text, n), at += n; },
         [&at](size_t n) { std::memset(at, ' ', n), at += n; });
    open_.back() = true;
    Commit(size);
    return true;
}
