/*
 * Fills the table in the constructor, so each object carries its own choice about the slash.
 */
#include "json_escapes.h"

JsonEscapes::JsonEscapes(bool escapeSlash)
{
    static const char hex[] = "0123456789abcdef";
    for (int c = 0; c < 32; ++c) {
        char* escape = control_[c];
        escape[0] = '\\';
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = hex[c >> 4];
        escape[5] = hex[c & 0xf];
        escape[6] = '\0';
        // The entry points into this object's own control_, so a copied table would still point
        // into the original.
        text[c] = escape;
    }
    text[static_cast<unsigned char>('\b')] = "\\b";
    text[static_cast<unsigned char>('\n')] = "\\n";
    text[static_cast<unsigned char>('\r')] = "\\r";
    text[static_cast<unsigned char>('\t')] = "\\t";
    text[static_cast<unsigned char>('\f')] = "\\f";
    text[static_cast<unsigned char>('"')] = "\\\"";
    text[static_cast<unsigned char>('\\')] = "\\\\";
    // Otherwise the entry stays null and the slash is written as itself.
    if (escapeSlash)
        text[static_cast<unsigned char>('/')] = "\\/";
}
