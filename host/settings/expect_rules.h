#pragma once
// The rules of the expect files as a run holds them: each file's text, and
// where each line that holds a rule starts. A rule is read again from its
// line whenever it is needed, so that a large file costs its text and a
// few bytes a rule, not a parsed rule for each line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/expect_file.h"

class ExpectRules {
public:
    // Adds the rules of a file's text, after those already there.
    void add(const std::string& file, std::string text);

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }

    // The rule at index, read again from its line.
    ExpectRule at(size_t index) const;

    // The file and the line number of the rule at index.
    const std::string& file(size_t index) const { return sources_[lines_[index].source].file; }
    int line(size_t index) const { return lines_[index].number; }

    // Each rule in the files' order, with its index.
    template <typename Each> void each(Each each) const
    {
        for (size_t i = 0; i < lines_.size(); ++i)
            each(i, at(i));
    }

private:
    struct Source {
        std::string file;
        std::string text;
    };
    struct Line {
        size_t offset;   // where the line starts in its source's text
        uint32_t source; // index in sources_
        int32_t number;  // counted from 1
    };
    std::vector<Source> sources_;
    std::vector<Line> lines_;
};
