#include "manifest_facts.h"

#include <cstring>
#include <string_view>

namespace {

// The texts in slot order: description, title, version.
const char* const kTextMembers[] = {"description", "title", "version"};
std::optional<std::string> ProductTexts::*const kTextSlots[] = {
    &ProductTexts::description, &ProductTexts::title, &ProductTexts::version};

std::optional<std::string> member_text(json_object* object, const char* name)
{
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object, name, &member) || member == nullptr)
        return std::nullopt;
    return std::string(json_object_get_string(member));
}

// The first localized entry fills every text; each "en-us" entry overrides
// them, also with absence when it lacks one.
ProductTexts localized_texts(json_object* manifest)
{
    ProductTexts texts;
    json_object* display = nullptr;
    json_object* localized = nullptr;
    if (!json_object_object_get_ex(manifest, "display", &display) ||
        !json_object_object_get_ex(display, "localized", &localized) ||
        !json_object_is_type(localized, json_type_array))
        return texts;
    for (size_t i = 0; i < json_object_array_length(localized); ++i) {
        json_object* entry = json_object_array_get_idx(localized, i);
        bool english = member_text(entry, "language") == std::optional<std::string>("en-us");
        for (size_t slot = 0; slot < 3; ++slot) {
            if (!(texts.*kTextSlots[slot]) || english)
                texts.*kTextSlots[slot] = member_text(entry, kTextMembers[slot]);
        }
    }
    return texts;
}

// A string as it stands in the text: the bytes between its quotes, which
// are decoded only when the facts use them.
struct RawText {
    std::string_view bytes;
    bool escaped = false;
};

std::string decoded(const RawText& text)
{
    if (!text.escaped)
        return std::string(text.bytes);
    static const char kEscaped[] = "\"\\/bfnrt";
    static const char kMeant[] = "\"\\/\b\f\n\r\t";
    std::string out;
    out.reserve(text.bytes.size());
    for (size_t i = 0; i < text.bytes.size(); ++i) {
        if (text.bytes[i] != '\\') {
            out.push_back(text.bytes[i]);
            continue;
        }
        out.push_back(kMeant[std::strchr(kEscaped, text.bytes[++i]) - kEscaped]);
    }
    return out;
}

bool is_name(const RawText& text, std::string_view name)
{
    return text.escaped ? decoded(text) == name : text.bytes == name;
}

// A member's value as far as the facts need it; a repeated member is read
// as its last occurrence, as json-c keeps it.
struct Slot {
    enum Kind { Absent, Null, True, False, Text, Other } kind = Absent;
    RawText text;
};

// Reads strict JSON, and of it only what json-c is known to read alike:
// escapes other than \u, numbers of a few digits, nesting well within
// json-c's depth limit. The texts of "localized" are folded as its entries
// come, the way the tree's are.
class PlainReader {
public:
    PlainReader(const char* text, size_t length) : at_(text), end_(text + length) {}

    // False for a text this reader does not take.
    bool Manifest(ManifestFacts& facts)
    {
        Slot visible;
        ProductTexts texts;
        bool read = Object(0, [&](const RawText& name, int depth) {
            if (is_name(name, "visible"))
                return Value(depth, visible);
            if (!is_name(name, "display"))
                return Skip(depth);
            texts = ProductTexts();
            if (!Peek('{'))
                return Skip(depth);
            return Object(depth, [&](const RawText& member, int inner) {
                if (!is_name(member, "localized"))
                    return Skip(inner);
                texts = ProductTexts();
                return Peek('[') ? Localized(inner, texts) : Skip(inner);
            });
        });
        Blank();
        // json-c would turn a number, an object or an array into a text or
        // a truth of its own: those are left to it.
        if (!read || at_ != end_ || unreadable_ || visible.kind == Slot::Text || visible.kind == Slot::Other)
            return false;
        facts.visible = visible.kind == Slot::True;
        facts.texts = std::move(texts);
        return true;
    }

private:
    static constexpr int kDeepest = 24; // json-c refuses nesting beyond 32 levels
    static constexpr size_t kLongestNumber = 15;

    void Blank()
    {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r'))
            ++at_;
    }

    bool Peek(char c)
    {
        Blank();
        return at_ < end_ && *at_ == c;
    }

    bool Take(char c)
    {
        if (!Peek(c))
            return false;
        ++at_;
        return true;
    }

    // An object; member(name, depth) reads each member's value.
    template <typename Member> bool Object(int depth, Member member)
    {
        if (depth >= kDeepest || !Take('{'))
            return false;
        if (Take('}'))
            return true;
        RawText name;
        do {
            if (!Peek('"') || !String(name) || !Take(':') || !member(name, depth + 1))
                return false;
        } while (Take(','));
        return Take('}');
    }

    // The entries of "localized", folded into texts one by one.
    bool Localized(int depth, ProductTexts& texts)
    {
        if (depth >= kDeepest || !Take('['))
            return false;
        if (Take(']'))
            return true;
        do {
            if (!Peek('{')) {
                if (!Skip(depth + 1))
                    return false;
                continue; // no object: no text changes
            }
            Slot language, entry[3];
            bool read = Object(depth + 1, [&](const RawText& name, int inner) {
                if (is_name(name, "language"))
                    return Value(inner, language);
                for (size_t slot = 0; slot < 3; ++slot) {
                    if (is_name(name, kTextMembers[slot]))
                        return Value(inner, entry[slot]);
                }
                return Skip(inner);
            });
            if (!read)
                return false;
            bool english = language.kind == Slot::Text && is_name(language.text, "en-us");
            for (size_t slot = 0; slot < 3; ++slot) {
                if (entry[slot].kind != Slot::Absent && entry[slot].kind != Slot::Null && entry[slot].kind != Slot::Text)
                    unreadable_ = true;
                if (!(texts.*kTextSlots[slot]) || english)
                    texts.*kTextSlots[slot] = entry[slot].kind == Slot::Text
                                                  ? std::optional<std::string>(decoded(entry[slot].text))
                                                  : std::nullopt;
            }
        } while (Take(','));
        return Take(']');
    }

    // A value kept in slot: its kind, and its text when it is a string.
    bool Value(int depth, Slot& slot)
    {
        Blank();
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '"': slot.kind = Slot::Text; return String(slot.text);
        case 't': slot.kind = Slot::True; return Literal("true");
        case 'f': slot.kind = Slot::False; return Literal("false");
        case 'n': slot.kind = Slot::Null; return Literal("null");
        default: slot.kind = Slot::Other; return Skip(depth);
        }
    }

    bool Skip(int depth)
    {
        Blank();
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '"': {
            RawText ignored;
            return String(ignored);
        }
        case '{': return Object(depth, [this](const RawText&, int inner) { return Skip(inner); });
        case '[': {
            if (depth >= kDeepest || !Take('['))
                return false;
            if (Take(']'))
                return true;
            do {
                if (!Skip(depth + 1))
                    return false;
            } while (Take(','));
            return Take(']');
        }
        case 't': return Literal("true");
        case 'f': return Literal("false");
        case 'n': return Literal("null");
        default: return Number();
        }
    }

    bool Literal(std::string_view word)
    {
        if (static_cast<size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?, short.
    bool Number()
    {
        const char* start = at_;
        if (at_ < end_ && *at_ == '-')
            ++at_;
        auto digits = [this] {
            const char* first = at_;
            while (at_ < end_ && *at_ >= '0' && *at_ <= '9')
                ++at_;
            return at_ - first;
        };
        const char* integer = at_;
        auto count = digits();
        if (count == 0 || (count > 1 && *integer == '0'))
            return false;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (digits() == 0)
                return false;
        }
        return static_cast<size_t>(at_ - start) <= kLongestNumber;
    }

    // At the opening quote: the bytes up to the closing one.
    bool String(RawText& text)
    {
        const char* start = ++at_;
        text.escaped = false;
        while (at_ < end_) {
            const char c = *at_;
            if (c == '"') {
                text.bytes = std::string_view(start, static_cast<size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (c == '\\') {
                // \u and anything unknown are json-c's to read.
                if (++at_ == end_ || *at_ == '\0' || std::strchr("\"\\/bfnrt", *at_) == nullptr)
                    return false;
                text.escaped = true;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            ++at_;
        }
        return false;
    }

    const char* at_;
    const char* end_;
    bool unreadable_ = false; // a text member json-c would turn into text of its own
};

} // namespace

ManifestFacts manifest_facts(json_object* manifest)
{
    ManifestFacts facts;
    json_object* visible = nullptr;
    facts.visible = json_object_object_get_ex(manifest, "visible", &visible) && json_object_get_boolean(visible);
    facts.texts = localized_texts(manifest);
    return facts;
}

bool read_manifest_facts(const char* text, size_t length, ManifestFacts& facts)
{
    ManifestFacts read;
    if (!PlainReader(text, length).Manifest(read))
        return false;
    facts = std::move(read);
    return true;
}
