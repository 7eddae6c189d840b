#pragma once
// How json-c writes one byte inside a string or a member name; shared by the
// streaming writer and checkhost's compact output.
#include <cstddef>

// The escape json-c writes for the byte, or null where the byte stands for
// itself. A slash is escaped unless slashes stay plain
// (JSON_C_TO_STRING_NOSLASHESCAPE).
const char* json_c_escape(unsigned char byte, bool escapeSlash = true);
