#pragma once
// One pass over a check's document text that learns what checkhost needs of
// it without building a json-c tree: the compact text json-c would write for
// the parsed document and the group nodes as written. It holds only for text
// in the form json-c itself writes (the modules' documents); anything else
// (duplicate names, escapes or numbers json-c would rewrite, NaN, ...) is
// left to the full parse.
#include <string>
#include <utility>
#include <vector>

struct DocumentScan {
    // compact_text (json_util.h) of the document json-c parses from the text.
    std::string compact;
    // The members of the top object's "Value" object: name, value as written.
    std::vector<std::pair<std::string, std::string>> groups;
};

// True when the text is such a document: a JSON object whose "Value" is an
// object, in json-c's own form throughout; scan is filled then.
bool scan_document(const std::string& text, DocumentScan& scan);

// A text as compact_text writes a JSON string: quoted, slashes unescaped.
void append_compact_string(const std::string& text, std::string& out);
