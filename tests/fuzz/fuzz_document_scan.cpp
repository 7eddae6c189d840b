// checkhost's one-pass document scan on any text: where it answers, json-c
// parses the text too, to the same compact text and the same group texts.
#include <string>

#include "document_scan_reference.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    DocumentScan scan;
    if (!scan_document(text, scan)) {
        FUZZ_CHECK(scan.compact.empty() && scan.groups.empty(), "a refused text left findings");
        return 0;
    }
    DocumentScan expected;
    FUZZ_CHECK(reference_scan(text, expected), "the scan took a text json-c refuses:\n%s", text.c_str());
    FUZZ_CHECK(scan.compact == expected.compact, "compact text\n%s\njson-c:\n%s", scan.compact.c_str(),
               expected.compact.c_str());
    FUZZ_CHECK(scan.groups == expected.groups, "group texts differ from json-c's (%zu against %zu)",
               scan.groups.size(), expected.groups.size());
    return 0;
}
