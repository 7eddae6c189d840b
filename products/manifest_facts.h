#pragma once
// What the product check learns from a component's manifest: whether it is
// visible and its texts. Read from json-c's tree of the manifest, or, for a
// manifest in plain JSON (the usual case), straight from its text without
// building a tree; both give the same facts.
#include <json-c/json.h>

#include <cstddef>
#include <optional>
#include <string>

struct ProductTexts {
    std::optional<std::string> description, title, version;
};

struct ManifestFacts {
    bool visible = false;
    ProductTexts texts;
};

// The facts of json-c's tree of a manifest (null: a text that is not JSON).
ManifestFacts manifest_facts(json_object* manifest);

// The facts of a manifest text, the same as manifest_facts gives for the
// tree json-c parses from it. False, with facts unspecified, for any text
// outside the plain JSON this reader takes (comments, \u escapes, deep
// nesting, long numbers, texts where a number or an object stands, ...):
// such a text is for json-c to parse.
bool read_manifest_facts(const char* text, size_t length, ManifestFacts& facts);
