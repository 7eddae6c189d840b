#pragma once
// A parsed JSON text that releases its tree; root is null when the text is
// not JSON.
#include <json-c/json.h>

#include <string>

struct Json {
    json_object* root;
    explicit Json(const std::string& text) : root(json_tokener_parse(text.c_str())) {}
    ~Json() { json_object_put(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
};
