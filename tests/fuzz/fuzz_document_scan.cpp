// checkhost's one-pass document scan on any text: where it answers, json-c
// parses the text too, to the same compact text and group texts, and the
// verdict read from the scan has json-c's findings and status with accepted
// findings cut out. A text it refuses that json-c takes is held through the
// scan of json-c's compact text, as checkhost does then.
#include <string>

#include "host/document_scan_reference.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> accepted;
    Verdict verdict;
    verdict.checkName = "c";
    verdict.acceptedPaths = &accepted;

    // Every other finding accepted, and with an odd length the first one's
    // whole group: accepted paths at and above findings.
    ReferenceScan found;
    if (reference_scan(text, verdict, found))
        for (size_t i = 0; i < found.findings.size(); ++i) {
            const std::string& path = found.findings[i].path;
            if (i % 2 == 1)
                accepted.push_back("c/" + path);
            if (i == 0 && size % 2 == 1)
                accepted.push_back("c/" + path.substr(0, path.find('/')));
        }
    const std::string difference = scan_difference(text, verdict);
    FUZZ_CHECK(difference.empty(), "%s\ntext:\n%s", difference.c_str(), text.c_str());
    return 0;
}
