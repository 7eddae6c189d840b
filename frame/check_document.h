#pragma once
// The frame every check document has, the status scan and the hand-over of
// the document text to the host; written once for both modules.
#include <json-c/json.h>

#include <string>

#include "check_module.h"
#include "pretty_json_writer.h"
#include "report_sink.h"

class CheckDocument {
public:
    // Builds the top object, its "Value" holder and the group node.
    explicit CheckDocument(const char* groupName);
    ~CheckDocument();
    CheckDocument(const CheckDocument&) = delete;
    CheckDocument& operator=(const CheckDocument&) = delete;

    // Where the check adds its sections.
    json_object* Group() const { return group_; }

    // The whole document, pretty-printed, as it stands now.
    std::string Text() const;

private:
    json_object* top_;
    json_object* group_;
};

// The same document frame written as its sections come, in the text that
// CheckDocument::Text gives for the same sections; nothing of a section is
// kept once it is written.
class DocumentWriter {
public:
    DocumentWriter(const char* groupName, PrettyJsonWriter::Sink sink, size_t chunkSize = 64 * 1024);
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // Where the check adds its sections.
    ReportSink& Group() { return group_; }

    // Closes the frame, hands over the rest of the text and returns the
    // status code of the whole text (see scan_status).
    int Finish(int status);

private:
    PrettyJsonWriter writer_;
    StreamSink group_;
};

// 1 for "WARNING", then 2 for "FAIL", then 3 for "ERROR" anywhere in the
// text, each found word overriding the code before it.
int scan_status(const std::string& document, int status);

// A new NUL-terminated copy that the host releases with delete[].
char* copy_document(const std::string& document);

// Writes the interface version "0.1" into the buffer and returns it.
char* write_api_version(char (&buffer)[kApiVersionSize]);

// The rest of a module's exported interface around its descriptor: the
// api_version buffer, the file-local list of checks and the two functions
// that hand them out. Used once, at file scope, after the descriptor.
#define CHECK_MODULE_INTERFACE(descriptor)                                                          \
    extern "C" {                                                                                    \
    CHECK_VISIBLE char api_version[kApiVersionSize] = {};                                           \
    }                                                                                               \
    static check_descriptor* checkers[] = {&(descriptor), nullptr};                                 \
    CHECK_EXPORT check_descriptor** get_check_list() { return checkers; }                           \
    CHECK_EXPORT char* get_api_version() { return write_api_version(api_version); }
