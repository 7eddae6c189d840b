#pragma once
// The operator's small text files (the accept file, the expect file).
#include <string>

// The whole text of a regular file. A file that does not exist is true with
// exists false and no text; one that cannot be read, or is no regular file
// (a FIFO would block the run), is false with the reason.
bool read_config_file(const std::string& file, std::string& text, bool& exists, std::string& error);
