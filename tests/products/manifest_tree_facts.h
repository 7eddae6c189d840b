#pragma once
// The facts of a manifest text as json-c's tree of it gives them, parsed the
// way a manifest file is parsed (a value still open at the end is closed by
// a final NUL): the reference the plain reader is held against.
#include <json-c/json.h>

#include <string>

#include "manifest_facts.h"

inline ManifestFacts tree_facts(const char* text, size_t length)
{
    json_tokener* tokener = json_tokener_new();
    json_object* tree = json_tokener_parse_ex(tokener, text, static_cast<int>(length));
    if (json_tokener_get_error(tokener) == json_tokener_continue)
        tree = json_tokener_parse_ex(tokener, "", 1);
    if (json_tokener_get_error(tokener) != json_tokener_success)
        tree = nullptr;
    ManifestFacts facts = manifest_facts(tree);
    json_object_put(tree);
    json_tokener_free(tokener);
    return facts;
}

inline bool same_facts(const ManifestFacts& a, const ManifestFacts& b)
{
    return a.visible == b.visible && a.texts.description == b.texts.description && a.texts.title == b.texts.title &&
           a.texts.version == b.texts.version;
}
