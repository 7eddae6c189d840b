#pragma once
// Owning json-c pointers and the parser settings checkhost uses.
#include <json-c/json.h>

#include <memory>
#include <string>

struct JsonPut {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// The whole text as JSON, or null. Deeper than json-c's default nesting
// limit: device reports nest well past it.
JsonPtr parse_json(const std::string& text);

// Compact text of a value (no blanks, slashes unescaped).
std::string compact_text(json_object* value);
