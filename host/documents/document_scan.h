#pragma once
// One pass over a check's document text that learns what checkhost needs of
// it without building a json-c tree: the compact text json-c would write for
// the parsed document, the group nodes as written, and the members of its
// objects for the verdict. It holds only for text in the form json-c itself
// writes (the modules' documents); anything else (repeated names, escapes or
// numbers json-c would rewrite, NaN, ...) is left to the full parse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A member of an object that stands outside any array (the verdict never
// looks into arrays). Offsets are into DocumentScan::compact.
struct ScannedMember {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t name = 0;           // the opening quote of its name
    uint32_t value = 0;          // the first byte of its value, just after the ':'
    uint32_t end = 0;            // just after its value
    uint32_t firstChild = kNone; // for an object value: its first member
    uint32_t next = kNone;       // the next member of the same object
};

// A piece of a text: where it starts and how long it is.
struct TextSpan {
    size_t at = 0;
    size_t size = 0;
};

struct DocumentScan {
    // compact_text (json_util.h) of the document json-c parses from the text.
    std::string compact;
    // The members of the top object's "Value" object: name, and where its
    // value stands as written in the scanned text.
    std::vector<std::pair<std::string, TextSpan>> groups;
    // The members of the objects, each object's linked through next.
    std::vector<ScannedMember> members;
    uint32_t top = ScannedMember::kNone; // the first member of the document's object
};

// True when the text is such a document: a JSON object whose "Value" is an
// object, in json-c's own form throughout; scan is filled then.
bool scan_document(const std::string& text, DocumentScan& scan);

// The same for compact_text of a document json-c parsed (a JSON object with a
// "Value" object and no NaN): its numbers are taken as json-c wrote them.
// groups stays empty.
bool scan_compact_document(const std::string& compact, DocumentScan& scan);

// A text as compact_text writes a JSON string: quoted, slashes unescaped.
void append_compact_string(const std::string& text, std::string& out);

// The text of a string as compact_text wrote it, quotes included.
std::string decoded_compact_string(const char* quoted, size_t size);
void append_decoded_compact_string(const char* quoted, size_t size, std::string& out);
