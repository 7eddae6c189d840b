#include "status_scan.h"

#include <algorithm>
#include <cstring>

namespace {

const struct {
    const char* word;
    size_t length;
    int code;
} kWords[] = {{"WARNING", 7, 1}, {"FAIL", 4, 2}, {"ERROR", 5, 3}};

// memchr finds the first letter at memory speed; memmem's general search
// is several times slower over a document of megabytes.
bool contains(const char* text, size_t length, const char* word, size_t wordLength)
{
    const char* end = text + length;
    for (const char* at = text; static_cast<size_t>(end - at) >= wordLength; ++at) {
        at = static_cast<const char*>(std::memchr(at, word[0], static_cast<size_t>(end - at) - wordLength + 1));
        if (at == nullptr)
            return false;
        if (std::memcmp(at + 1, word + 1, wordLength - 1) == 0)
            return true;
    }
    return false;
}

} // namespace

void StatusScan::Scan(const char* text, size_t length)
{
    // The seam: what is left of the last piece and the start of this one.
    char seam[2 * (kLongestWord - 1)];
    size_t head = std::min(length, kLongestWord - 1);
    std::memcpy(seam, tail_, tailLength_);
    std::memcpy(seam + tailLength_, text, head);
    size_t seamLength = tailLength_ + head;

    // A found word overrides every word before it in kWords, so the search
    // goes from the last word back and stops at the first one found.
    for (size_t i = sizeof kWords / sizeof kWords[0]; i-- > 0;) {
        if (!found_[i])
            found_[i] = contains(seam, seamLength, kWords[i].word, kWords[i].length) ||
                        contains(text, length, kWords[i].word, kWords[i].length);
        if (found_[i])
            break;
    }

    if (length >= kLongestWord - 1) {
        tailLength_ = kLongestWord - 1;
        std::memcpy(tail_, text + length - tailLength_, tailLength_);
    } else {
        size_t keep = std::min(seamLength, kLongestWord - 1);
        std::memmove(tail_, seam + seamLength - keep, keep);
        tailLength_ = keep;
    }
}

int StatusScan::Apply(int status) const
{
    for (size_t i = 0; i < sizeof kWords / sizeof kWords[0]; ++i)
        if (found_[i])
            status = kWords[i].code;
    return status;
}
