#pragma once
// The operator's small text files (the accept file, the expect file).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The whole text of a regular file. A file that does not exist is true with
// exists false and no text; one that cannot be read, or is no regular file
// (a FIFO would block the run), or is larger than limit bytes, is false with
// the reason; a file over the limit is not read past it.
bool read_config_file(const std::string& file, std::string& text, bool& exists, std::string& error,
                      size_t limit = SIZE_MAX);

// Each line of the text with its number from 1; a last line without a
// newline counts too.
void for_each_line(const std::string& text, const std::function<void(const std::string& line, int number)>& each);

// The text without the blanks (spaces, tabs, carriage returns, form and
// vertical feeds) at both ends.
std::string trimmed(const std::string& text);
