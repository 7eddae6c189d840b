#pragma once
// For tests: a moment inside JsonNode::ParseFile that a file's writer could
// also reach, after the file's length is read and before its bytes are.
#include <string>

namespace parse_file_hook {

// Null (the default) runs nothing.
extern void (*afterLengthRead)(const std::string& path);

} // namespace parse_file_hook
