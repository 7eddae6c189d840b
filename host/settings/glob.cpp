#include "settings/glob.h"

bool glob_match(std::string_view pattern, std::string_view text, bool escapes)
{
    // One pass with a single point to come back to: the last star seen and
    // where its run of characters would end next. Linear in practice, never
    // worse than the product of the lengths.
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            const bool escaped = escapes && pattern[p] == '\\' && p + 1 < pattern.size();
            const char wanted = pattern[escaped ? p + 1 : p];
            if ((!escaped && wanted == '?') || wanted == text[t]) {
                p += escaped ? 2 : 1;
                ++t;
                continue;
            }
        }
        if (starP == std::string_view::npos)
            return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
