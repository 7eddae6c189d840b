/*
 * Fills one 256-entry table during static initialisation and answers each lookup by indexing it
 * with the byte.
 */
#include "json_escape.h"

#include <cstdio>

namespace {

struct EscapeTable {
    const char* text[256] = {};
    char control[32][7] = {};
    EscapeTable()
    {
        static const char hex[] = "0123456789abcdef";
        for (int c = 0; c < 32; ++c) {
            std::snprintf(control[c], sizeof control[c], "\\u00%c%c", hex[c >> 4], hex[c & 0xf]);
            text[c] = control[c];
        }
        text[static_cast<unsigned char>('\b')] = "\\b";
        text[static_cast<unsigned char>('\n')] = "\\n";
        text[static_cast<unsigned char>('\r')] = "\\r";
        text[static_cast<unsigned char>('\t')] = "\\t";
        text[static_cast<unsigned char>('\f')] = "\\f";
        text[static_cast<unsigned char>('"')] = "\\\"";
        text[static_cast<unsigned char>('\\')] = "\\\\";
        text[static_cast<unsigned char>('/')] = "\\/";
    }
};

const EscapeTable kEscapes;

} // namespace

const char* json_c_escape(unsigned char byte, bool escapeSlash)
{
    return byte == '/' && !escapeSlash ? nullptr : kEscapes.text[byte];
}
