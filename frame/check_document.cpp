/*
 * Builds a check's document in one of two ways with the same frame, a top object, a "Value" holder
 * and a named group node: as a json-c tree printed on demand, or as text streamed to a sink.
 * Helpers take the status code from the text and copy it for the host.
 */
#include "check_document.h"

#include <cstdio>
#include <cstring>

#include "JsonNode.h"
#include "status_scan.h"

CheckDocument::CheckDocument(const char* groupName)
    : top_(json_object_new_object()), group_(json_object_new_object())
{
    json_object* holder = json_object_new_object();
    JsonNode::AddJsonTopNode(top_, holder);
    JsonNode::AddJsonNode(holder, groupName, "INFO", group_);
}

// group_ is only borrowed from the tree, so top_ alone is released.
CheckDocument::~CheckDocument() { json_object_put(top_); }

std::string CheckDocument::Text() const { return json_object_to_json_string_ext(top_, JSON_C_TO_STRING_PRETTY); }

DocumentWriter::DocumentWriter(const char* groupName, PrettyJsonWriter::Sink sink, size_t chunkSize)
    : writer_(std::move(sink), chunkSize), group_(writer_)
{
    writer_.BeginDocument();
    writer_.BeginObject("Value"); // the holder
    group_.BeginNode(groupName, "INFO", "", "", 0);
}

int DocumentWriter::Finish(int status)
{
    // Closes in the reverse order of the constructor's openings; the flush comes last so that the
    // closing braces reach the sink too.
    group_.EndNode();
    writer_.EndObject(); // the holder
    writer_.EndObject(); // the top object
    writer_.Flush();
    return writer_.Status(status);
}

int scan_status(const std::string& document, int status)
{
    StatusScan scan;
    scan.Scan(document.data(), document.size());
    return scan.Apply(status);
}

char* copy_document(const std::string& document)
{
    char* copy = new char[document.size() + 1];
    std::memcpy(copy, document.data(), document.size());
    copy[document.size()] = '\0';
    return copy;
}

char* write_api_version(char (&buffer)[kApiVersionSize])
{
    std::snprintf(buffer, kApiVersionSize, "%s", "0.1");
    return buffer;
}
