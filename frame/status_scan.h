#pragma once
// The status words of a document, found while its text goes past in pieces.
#include <cstddef>

class StatusScan {
public:
    // Looks at the next piece of the text; a word cut by the boundary between
    // two pieces is found as well.
    void Scan(const char* text, size_t length);

    // 1 for "WARNING", then 2 for "FAIL", then 3 for "ERROR" anywhere in the
    // text seen so far, each found word overriding the code before it.
    int Apply(int status) const;

private:
    static constexpr size_t kLongestWord = 7; // "WARNING"
    bool found_[3] = {};
    // The end of the text seen so far, for words that straddle two pieces.
    char tail_[kLongestWord - 1] = {};
    size_t tailLength_ = 0;
};
