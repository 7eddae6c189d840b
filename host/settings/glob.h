#pragma once
// Shell-style name patterns: "*" stands for any run of characters, "?" for
// any one character; everything else stands for itself.
#include <string_view>

// Whether the whole text matches the pattern. With escapes, a backslash
// makes the character after it stand for itself ("\*" is a star).
bool glob_match(std::string_view pattern, std::string_view text, bool escapes = false);
