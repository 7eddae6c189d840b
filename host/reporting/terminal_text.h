#pragma once
// Texts from drivers, databases, manifests and modules on their way to a
// person's terminal.
#include <string>
#include <string_view>

// The text as one line that a terminal shows and does not act on: every C0
// control (tab and newline included), DEL and every C1 control (U+0080 to
// U+009F) becomes a blank; bytes that are not UTF-8 become U+FFFD; trailing
// blanks go.
std::string terminal_text(const std::string& text);

// Appends the text with every byte that is not part of well-formed UTF-8
// replaced by U+FFFD, everything else kept: a JSON line stays readable by
// strict readers.
void append_utf8_text(std::string_view text, std::string& out);

// Whether append_utf8_text would append the text unchanged.
bool is_utf8_text(std::string_view text);
