#pragma once
// A file that readers see whole or not at all.
#include <string>

// Writes text to a new file in the folder of path and renames it to path,
// so that a reader sees the old file or the new one, never a part. The
// temporary file is removed on every path that fails. The file is readable
// by all (a node exporter reads it under its own user).
bool replace_file(const std::string& path, const std::string& text, std::string& error);
