#include "terminal_text.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4) with its
// code point, or 0 when the bytes there are not one: overlong forms and
// surrogates included, so that no spelling of a C1 control slips through.
size_t decode(const std::string& text, size_t at, unsigned& codePoint)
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
    if (text.size() - at < length)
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

// The text with malformed bytes replaced, and controls too when asked.
std::string cleaned(const std::string& text, bool blankControls)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (!blankControls) {
            // ASCII stays as it is: a run of it goes over in one piece.
            size_t run = at;
            while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80)
                ++run;
            shown.append(text, at, run - at);
            at = run;
            if (at == text.size())
                break;
        }
        unsigned codePoint = 0;
        const size_t length = decode(text, at, codePoint);
        if (length == 0) {
            shown += kReplacement;
            ++at;
            continue;
        }
        if (blankControls && is_control(codePoint))
            shown += ' ';
        else
            shown.append(text, at, length);
        at += length;
    }
    return shown;
}

} // namespace

std::string terminal_text(const std::string& text)
{
    std::string shown = cleaned(text, true);
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
}

std::string utf8_text(const std::string& text) { return cleaned(text, false); }
