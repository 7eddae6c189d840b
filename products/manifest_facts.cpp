#include "manifest_facts.h"

#include <cstring>
#include <vector>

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

// A member's value as far as the facts need it; a repeated member is read
// as its last occurrence, as json-c keeps it.
struct Slot {
    enum Kind { Absent, Null, True, False, Text, Other } kind = Absent;
    std::string text;
};

// One element of "localized": an object with these members, or anything
// else (which changes no text).
struct LocalizedEntry {
    bool object = false;
    Slot language;
    Slot texts[3]; // in the order of kTextMembers
};

// Reads strict JSON, and of it only what json-c is known to read alike:
// escapes other than \u, numbers of a few digits, nesting well within
// json-c's depth limit.
class PlainReader {
public:
    PlainReader(const char* text, size_t length) : at_(text), end_(text + length) {}

    bool Manifest(Slot& visible, bool& localizedFound, std::vector<LocalizedEntry>& localized)
    {
        bool displayIsObject = false;
        bool read = Object(0, [&](const std::string& name, int depth) {
            if (name == "visible")
                return Value(depth, visible);
            if (name != "display")
                return Skip(depth);
            displayIsObject = false;
            localizedFound = false;
            localized.clear();
            if (!Peek('{'))
                return Skip(depth);
            displayIsObject = true;
            return Object(depth, [&](const std::string& member, int inner) {
                if (member != "localized")
                    return Skip(inner);
                localized.clear();
                localizedFound = Peek('[');
                return localizedFound ? Entries(inner, localized) : Skip(inner);
            });
        });
        Blank();
        localizedFound = localizedFound && displayIsObject;
        return read && at_ == end_;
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
        std::string name;
        do {
            if (!Peek('"') || !String(&name) || !Take(':') || !member(name, depth + 1))
                return false;
        } while (Take(','));
        return Take('}');
    }

    bool Entries(int depth, std::vector<LocalizedEntry>& entries)
    {
        if (depth >= kDeepest || !Take('['))
            return false;
        if (Take(']'))
            return true;
        do {
            entries.emplace_back();
            LocalizedEntry& entry = entries.back();
            if (!Peek('{')) {
                if (!Skip(depth + 1))
                    return false;
                continue;
            }
            entry.object = true;
            bool read = Object(depth + 1, [&entry, this](const std::string& name, int inner) {
                if (name == "language")
                    return Value(inner, entry.language);
                for (size_t slot = 0; slot < 3; ++slot) {
                    if (name == kTextMembers[slot])
                        return Value(inner, entry.texts[slot]);
                }
                return Skip(inner);
            });
            if (!read)
                return false;
        } while (Take(','));
        return Take(']');
    }

    // A value kept in slot: its kind, and its text when it is a string.
    bool Value(int depth, Slot& slot)
    {
        Blank();
        slot.text.clear();
        if (at_ == end_)
            return false;
        switch (*at_) {
        case '"': slot.kind = Slot::Text; return String(&slot.text);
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
        case '"': return String(nullptr);
        case '{': return Object(depth, [this](const std::string&, int inner) { return Skip(inner); });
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

    bool Literal(const char* word)
    {
        size_t length = std::strlen(word);
        if (static_cast<size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0)
            return false;
        at_ += length;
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

    // At the opening quote; the decoded text goes to out, if given.
    bool String(std::string* out)
    {
        ++at_;
        if (out != nullptr)
            out->clear();
        const char* plain = at_;
        while (at_ < end_) {
            const char c = *at_;
            if (c == '"' || c == '\\') {
                if (out != nullptr)
                    out->append(plain, static_cast<size_t>(at_ - plain));
                if (c == '"') {
                    ++at_;
                    return true;
                }
                if (++at_ == end_)
                    return false;
                static const char kEscaped[] = "\"\\/bfnrt";
                static const char kMeant[] = "\"\\/\b\f\n\r\t";
                const char* escape = std::strchr(kEscaped, *at_);
                if (*at_ == '\0' || escape == nullptr)
                    return false; // \u and anything unknown
                if (out != nullptr)
                    out->push_back(kMeant[escape - kEscaped]);
                plain = ++at_;
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            ++at_;
        }
        return false;
    }

    const char* at_;
    const char* end_;
};

std::optional<std::string> slot_text(const Slot& slot)
{
    return slot.kind == Slot::Text ? std::optional<std::string>(slot.text) : std::nullopt;
}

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
    Slot visible;
    bool localizedFound = false;
    std::vector<LocalizedEntry> localized;
    if (!PlainReader(text, length).Manifest(visible, localizedFound, localized))
        return false;
    // json-c would turn a number, an object or an array into a text or a
    // truth of its own: those are left to it.
    if (visible.kind == Slot::Text || visible.kind == Slot::Other)
        return false;
    facts = ManifestFacts();
    facts.visible = visible.kind == Slot::True;
    if (!localizedFound)
        return true;
    for (const LocalizedEntry& entry : localized) {
        if (!entry.object)
            continue;
        for (const Slot& slot : entry.texts) {
            if (slot.kind != Slot::Absent && slot.kind != Slot::Null && slot.kind != Slot::Text)
                return false;
        }
        bool english = entry.language.kind == Slot::Text && entry.language.text == "en-us";
        for (size_t slot = 0; slot < 3; ++slot) {
            if (!(facts.texts.*kTextSlots[slot]) || english)
                facts.texts.*kTextSlots[slot] = slot_text(entry.texts[slot]);
        }
    }
    return true;
}
