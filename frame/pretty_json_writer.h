#pragma once
// Writes a JSON document piece by piece in exactly the text that json-c's
// json_object_to_json_string_ext(..., JSON_C_TO_STRING_PRETTY) gives for the
// whole tree, so that a document never has to be held as one tree. The status
// words are found on the way.
#include <json-c/json.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "status_scan.h"

class PrettyJsonWriter {
public:
    // Receives the text in pieces of about chunkSize bytes, in order.
    using Sink = std::function<void(const char* text, size_t length)>;

    explicit PrettyJsonWriter(Sink sink, size_t chunkSize = 64 * 1024);
    PrettyJsonWriter(const PrettyJsonWriter&) = delete;
    PrettyJsonWriter& operator=(const PrettyJsonWriter&) = delete;

    // The document's top object, left open for members.
    void BeginDocument();
    // A member holding an object that is left open for members.
    void BeginObject(const char* key);
    // Closes the innermost open object (the top object included).
    void EndObject();
    // A member with a finished value (null writes null).
    void Member(const char* key, json_object* value);
    // Every member of a finished object, in its order.
    void Members(json_object* object);
    // Members with a string or a number value, written as json-c writes
    // json_object_new_string_len and json_object_new_int64 values.
    void TextMember(const char* key, const char* text, size_t length);
    void NumberMember(const char* key, int64_t number);
    // A whole result node whose Value is a text: its head's members as
    // visit_node_head orders them (texts up to a NUL), then the Value (whole).
    void TextNode(const char* key, const std::string& retVal, const std::string& message,
                  const std::string& command, unsigned verbosity, const char* value, size_t length);
    // A whole finished tree as the document.
    void Document(json_object* tree);

    // Hands the rest of the text to the sink.
    void Flush();
    // The status code for the text written so far (see StatusScan).
    int Status(int status) const { return scan_.Apply(status); }

private:
    // Most pieces are a few bytes: the common case stays inline.
    void Write(const char* text, size_t length)
    {
        if (length > capacity_ - used_)
            Grow(used_ + length);
        std::memcpy(buffer_.get() + used_, text, length);
        used_ += length;
        if (used_ >= chunkSize_)
            Flush();
    }
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Room for length more bytes at the end of the buffer; Commit counts
    // what was put there.
    char* Room(size_t length)
    {
        if (length > capacity_ - used_)
            Grow(used_ + length);
        return buffer_.get() + used_;
    }
    void Commit(size_t length)
    {
        used_ += length;
        if (used_ >= chunkSize_)
            Flush();
    }
    void Grow(size_t capacity);
    void Indent(int level);
    void Text(const char* text, size_t length, char after = '\0');
    void MemberHead(const char* key);
    bool PlainTextNode(const char* key, const std::string& retVal, const std::string& message,
                       const std::string& command, unsigned verbosity, const char* value, size_t length);
    void Value(json_object* value, int level);

    Sink sink_;
    size_t chunkSize_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    StatusScan scan_;
    // One entry per open object: whether it holds a member yet.
    std::vector<char> open_;
};
