// A capture to replay, as any bytes: it is read or refused with a reason,
// never a crash; what is read writes back as a capture that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Capture capture;
    std::string error;
    if (!parse_capture(text, capture, error)) {
        if (error.empty() || error.find('\n') != std::string::npos)
            std::abort(); // a refusal is one line that says why
        return 0;
    }
    const std::string written = capture_text(capture);
    Capture again;
    if (!parse_capture(written, again, error) || capture_text(again) != written)
        std::abort();
    CaptureAnswers answers(std::move(capture));
    for (const auto& [question, answer] : again.calls)
        if (answers.Next(question) == nullptr)
            std::abort();
    return 0;
}
