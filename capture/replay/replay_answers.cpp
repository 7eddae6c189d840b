/*
 * Reads the capture once, at the first call, with this driver's own filter; a failed read is
 * replaced by an empty capture, so nothing half-read is answered.
 */
#include "replay_answers.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "driver_journal.h"

CaptureAnswers& replay_answers()
{
    static const std::unique_ptr<CaptureAnswers> answers = [] {
        Capture capture;
        std::string error;
        const char* path = std::getenv(kReplayCaptureVariable);
        if (path == nullptr || !read_capture(path, capture, error, replay_driver_calls))
            capture = Capture();
        return std::make_unique<CaptureAnswers>(std::move(capture));
    }();
    return *answers;
}
