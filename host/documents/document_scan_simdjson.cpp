// The one-pass scan of a check's document through simdjson's On-Demand
// parser, filling the same DocumentScan as the hand-written scanner: tried as
// its replacement and kept beside it for the measurement (bench/README.md).
// A text simdjson refuses, or one json-c would rewrite (a repeated name, a
// number it clamps, a NUL in a name, text after the document), is left to
// json-c's parse as before.
#include "documents/document_scan_simdjson.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "json_escapes.h"

namespace {

namespace od = simdjson::ondemand;

// The document's own object is at depth 1 and each nested object or array adds one; a container at
// depth 201 ends the scan with false.
constexpr int kMaxDepth = 200;
const JsonEscapes kEscapes(false);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares decimal digits as text, so that no value can overflow: the shorter is smaller, and at
// equal length byte order is numeric order. It holds only for digits without leading zeros.
bool at_most(std::string_view digits, const char* limit)
{
    const size_t limitLength = std::strlen(limit);
    return digits.size() < limitLength ||
           (digits.size() == limitLength && std::memcmp(digits.data(), limit, limitLength) <= 0);
}

// Copies the stretches between escaped bytes whole; plain is where the stretch not yet copied
// starts. For a"b the quote at 1 sends out a and its escape and sets plain to 2, and the last
// append sends out b.
void append_escaped(std::string_view text, std::string& out)
{
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escape = kEscapes.text[static_cast<unsigned char>(text[i])];
        if (escape == nullptr)
            continue;
        out.append(text.data() + plain, i - plain);
        out += escape;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// Appends to the compact text while it walks the document, so values must be taken in document
// order. A method that returns false leaves the scan half filled, and the caller has to clear it.
class SimdScanner {
public:
    SimdScanner(const char* begin, DocumentScan& scan) : begin_(begin), scan_(scan) {}

    bool Document(od::document& doc)
    {
        doc_ = &doc;
        od::object top;
        if (doc.get_object().get(top) != simdjson::SUCCESS)
            return false;
        if (!Object(top, 1, true, true, scan_.top))
            return false;
        // Past the document's end there is nothing left to point at.
        const char* after = nullptr;
        return holderSeen_ && doc.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
    }

private:
    // Appends one value. With record set, first receives the index of an object's first member; it
    // stays kNone for an empty object, for any other type and for anything inside an array.
    bool Value(od::value value, int depth, bool record, uint32_t& first)
    {
        od::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS)
            return false;
        switch (type) {
        case od::json_type::object: {
            od::object object;
            return value.get_object().get(object) == simdjson::SUCCESS && Object(object, depth + 1, false, record, first);
        }
        case od::json_type::array: {
            od::array array;
            return value.get_array().get(array) == simdjson::SUCCESS && Array(array, depth + 1);
        }
        case od::json_type::string: {
            // Most strings hold no escape and no control character: their
            // text as written is the compact one.
            std::string_view token = value.raw_json_token();
            // The raw token runs on over the blanks up to the next one, so it is cut back to the
            // closing quote. Reading it does not consume the string: the surrounding iteration
            // steps over it.
            while (!token.empty() && token.back() != '"')
                token.remove_suffix(1);
            if (token.size() >= 2 && std::none_of(token.begin() + 1, token.end() - 1, [](char c) {
                    return c == '\\' || static_cast<unsigned char>(c) < 0x20;
                })) {
                scan_.compact.append(token.data(), token.size());
                return true;
            }
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS)
                return false;
            append_escaped(text, scan_.compact);
            return true;
        }
        case od::json_type::number: return Number(value);
        case od::json_type::boolean: {
            bool truth;
            if (value.get_bool().get(truth) != simdjson::SUCCESS)
                return false;
            scan_.compact += truth ? "true" : "false";
            return true;
        }
        case od::json_type::null: {
            bool null = false;
            if (value.is_null().get(null) != simdjson::SUCCESS || !null)
                return false;
            scan_.compact += "null";
            return true;
        }
        }
        return false;
    }

    // As written, where json-c keeps it so; the rest is left to the parse.
    bool Number(od::value value)
    {
        std::string_view token = value.raw_json_token();
        while (!token.empty() && static_cast<unsigned char>(token.back()) <= ' ')
            token.remove_suffix(1);
        // Check it is a number simdjson accepts.
        od::number_type kind;
        if (value.get_number_type().get(kind) != simdjson::SUCCESS)
            return false;
        const bool negative = !token.empty() && token[0] == '-';
        std::string_view digits = token.substr(negative ? 1 : 0);
        size_t length = 0;
        while (length < digits.size() && is_digit(digits[length]))
            ++length;
        // Digits to the end mean an integer, which must fit 64 bits, signed when negative and
        // unsigned otherwise: 18446744073709551616 is refused. So is -0, as an integer zero keeps
        // no sign. A fraction or an exponent, as in 1.50, ends the count early and skips these
        // limits.
        if (length == digits.size()) {
            if (negative && (!at_most(digits, "9223372036854775808") || digits == "0"))
                return false;
            if (!negative && !at_most(digits, "18446744073709551615"))
                return false;
        }
        scan_.compact.append(token.data(), token.size());
        return true;
    }

    bool Array(od::array array, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        scan_.compact += '[';
        bool firstValue = true;
        uint32_t unused = ScannedMember::kNone;
        for (auto element : array) {
            od::value value;
            if (std::move(element).get(value) != simdjson::SUCCESS)
                return false;
            if (!firstValue)
                scan_.compact += ',';
            firstValue = false;
            // Passing false for record keeps every object below the array out of members, however
            // deep, since Value and Object hand the flag on unchanged.
            if (!Value(value, depth, false, unused))
                return false;
        }
        scan_.compact += ']';
        return true;
    }

    // Appends one object and links its recorded members in written order. top marks the document's
    // own object, the one place where "Value" is the holder; groups is given only for that holder.
    bool Object(od::object object, int depth, bool top, bool record, uint32_t& first,
                std::vector<std::pair<std::string, TextSpan>>* groups = nullptr)
    {
        if (depth > kMaxDepth)
            return false;
        scan_.compact += '{';
        uint32_t previous = ScannedMember::kNone;
        bool any = false;
        std::vector<std::string_view> few;
        std::unordered_set<std::string_view> many;
        for (auto entry : object) {
            od::field field;
            if (std::move(entry).get(field) != simdjson::SUCCESS)
                return false;
            if (any)
                scan_.compact += ',';
            any = true;
            // The unescaped name lies in the parser's string buffer, which
            // lasts the document.
            std::string_view name;
            // json-c keeps names as C strings, which a NUL would cut short.
            if (field.unescaped_key().get(name) != simdjson::SUCCESS || name.find('\0') != std::string_view::npos)
                return false;
            const size_t nameAt = scan_.compact.size();
            append_escaped(name, scan_.compact);
            // A repeated name: json-c keeps one member for both.
            if (few.size() < 16) {
                for (std::string_view seen : few)
                    if (seen == name)
                        return false;
                few.push_back(name);
                if (few.size() == 16)
                    many.insert(few.begin(), few.end());
            } else if (!many.insert(name).second) {
                return false;
            }
            uint32_t index = ScannedMember::kNone;
            if (record) {
                // Members are linked by index, not by pointer, because a nested object adds to the
                // vector and may move it.
                index = static_cast<uint32_t>(scan_.members.size());
                scan_.members.emplace_back();
                scan_.members[index].name = static_cast<uint32_t>(nameAt);
                (previous == ScannedMember::kNone ? first : scan_.members[previous].next) = index;
                previous = index;
            }
            scan_.compact += ':';
            const uint32_t valueAt = static_cast<uint32_t>(scan_.compact.size());
            od::value value = field.value();
            uint32_t child = ScannedMember::kNone;
            std::string_view token;
            // Read before the value is consumed, as the token cannot be asked for afterwards.
            if (groups != nullptr)
                token = value.raw_json_token();
            if (top && name == "Value") {
                od::object holder;
                if (value.get_object().get(holder) != simdjson::SUCCESS ||
                    !Object(holder, depth + 1, false, record, child, &scan_.groups))
                    return false;
                holderSeen_ = true;
            } else if (!Value(value, depth, record, child)) {
                return false;
            }
            if (record) {
                // Looked up again only now, since nested members may have moved the vector. For
                // {"a":1,"b":2} the first member gets name 1, value 5 and end 6.
                ScannedMember& member = scan_.members[index];
                member.value = valueAt;
                member.end = static_cast<uint32_t>(scan_.compact.size());
                member.firstChild = child;
            }
            if (groups != nullptr) {
                // A scalar's token ends it; past an object or array the
                // parser stands at what follows.
                const char* valueStart = token.data();
                const char* valueEnd = token.data() + token.size();
                // In {"Value":{"g":{"a":1} ,"h":2}} the value of g starts at 14 and the parser
                // then stands at the comma at 22; trimming the blank leaves a span at 14 of size
                // 7.
                if ((token[0] == '{' || token[0] == '[') && doc_->current_location().get(valueEnd) != simdjson::SUCCESS)
                    return false;
                while (valueEnd > valueStart && static_cast<unsigned char>(valueEnd[-1]) <= ' ')
                    --valueEnd;
                // The name is copied because the next scan reuses the parser's string buffer; the
                // span is kept as offsets because the parsed buffer may be a local copy.
                groups->emplace_back(std::string(name),
                                     TextSpan{static_cast<size_t>(valueStart - begin_),
                                              static_cast<size_t>(valueEnd - valueStart)});
            }
        }
        scan_.compact += '}';
        return true;
    }

    const char* begin_;
    od::document* doc_ = nullptr;
    DocumentScan& scan_;
    bool holderSeen_ = false;
};

} // namespace

bool scan_document_simdjson(const std::string& text, DocumentScan& scan)
{
    scan = DocumentScan();
    // Members hold 32-bit offsets, and the largest such number is taken by kNone.
    if (text.size() >= ScannedMember::kNone)
        return false;
    static thread_local od::parser parser;
    simdjson::padded_string copy;
    od::document doc;
    simdjson::error_code error;
    // simdjson may read up to SIMDJSON_PADDING bytes past the end. Spare capacity in the string
    // covers that without a copy; otherwise a padded copy is parsed, declared outside the branch
    // because the document keeps pointing into it.
    const bool padded = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
    if (padded) {
        error = parser.iterate(text.data(), text.size(), text.capacity()).get(doc);
    } else {
        copy = simdjson::padded_string(text);
        error = parser.iterate(copy).get(doc);
    }
    const char* begin = padded ? text.data() : copy.data();
    scan.compact.reserve(text.size());
    // A first guess of one member per 16 bytes, capped at 4194304; 1 MiB of text reserves 65536.
    // More members still fit, at the cost of moving the vector.
    scan.members.reserve(std::min(text.size() / 16, size_t{1} << 22));
    if (error == simdjson::SUCCESS && SimdScanner(begin, scan).Document(doc)) {
        scan.compact.shrink_to_fit();
        return true;
    }
    // Drops whatever was filled before the refusal, so that a false answer comes with an empty
    // scan.
    scan = DocumentScan();
    return false;
}
