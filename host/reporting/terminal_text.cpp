#include "reporting/terminal_text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4) with its
// code point, or 0 when the bytes there are not one: overlong forms and
// surrogates included, so that no spelling of a C1 control slips through.
size_t decode(const char* text, size_t size, size_t at, unsigned& codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    unsigned minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (size - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool is_control(unsigned codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

// Where the run of ASCII that starts at text[at] ends: eight bytes at a time.
size_t ascii_end(const char* text, size_t size, size_t at)
{
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    for (uint64_t word; size - at >= sizeof word; at += sizeof word) {
        std::memcpy(&word, text + at, sizeof word);
        if ((word & kHighBits) != 0)
            break;
    }
    while (at < size && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    return at;
}

// The text with malformed bytes replaced, and controls too when asked,
// appended to shown.
void append_cleaned(const char* text, size_t size, bool blankControls, std::string& shown)
{
    for (size_t at = 0; at < size;) {
        if (!blankControls) {
            // ASCII stays as it is: a run of it goes over in one piece.
            const size_t run = ascii_end(text, size, at);
            shown.append(text + at, run - at);
            at = run;
            if (at == size)
                break;
        }
        unsigned codePoint = 0;
        const size_t length = decode(text, size, at, codePoint);
        if (length == 0) {
            shown += kReplacement;
            ++at;
            continue;
        }
        if (blankControls && is_control(codePoint))
            shown += ' ';
        else
            shown.append(text + at, length);
        at += length;
    }
}

} // namespace

std::string terminal_text(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    append_cleaned(text.data(), text.size(), true, shown);
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
}

void append_utf8_text(std::string_view text, std::string& out) { append_cleaned(text.data(), text.size(), false, out); }

bool is_utf8_text(std::string_view text)
{
    unsigned codePoint = 0;
    for (size_t at = 0; (at = ascii_end(text.data(), text.size(), at)) < text.size();) {
        const size_t length = decode(text.data(), text.size(), at, codePoint);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
