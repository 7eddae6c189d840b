/*
 * Parses text into an owned json-c tree and writes a tree back as compact text.
 */
#include "documents/json_util.h"

namespace {
constexpr int kMaxDepth = 256;
}

JsonPtr parse_json(const std::string& text)
{
    json_tokener* tokener = json_tokener_new_ex(kMaxDepth);
    if (tokener == nullptr)
        return nullptr;
    JsonPtr value(json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size())));
    // A text cut off midway leaves the tokener waiting for more, which also gives null.
    if (json_tokener_get_error(tokener) != json_tokener_success)
        value.reset();
    json_tokener_free(tokener);
    return value;
}

std::string compact_text(json_object* value)
{
    return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}
