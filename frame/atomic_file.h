#pragma once
// A file that readers see whole or not at all.
#include <functional>
#include <string>
#include <string_view>

// Writes text to a new file in the folder of path and renames it to path,
// so that a reader sees the old file or the new one, never a part. The
// temporary file is removed on every path that fails. The file is readable
// by all (a node exporter reads it under its own user).
bool replace_file(const std::string& path, const std::string& text, std::string& error);

// Where fill hands the pieces of the text, in order.
using FilePieces = std::function<void(std::string_view)>;

// The same for a text written in pieces as fill gives them, so that it need
// not stand in memory whole. A piece that throws leaves no file behind.
bool replace_file(const std::string& path, const std::function<void(const FilePieces&)>& fill, std::string& error);
