/*
 * Runs JsonNode::SplitString over a table of texts, separators and expected pieces, then over one
 * very long blank run. Separators are regular expressions, and a failing row prints its text and
 * separator.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonNode.h"

namespace {

struct SplitCase {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
};

// Empty pieces at the front and between cuts stay, while a single empty piece after the last cut
// goes: "a,," is cut twice and gives "a" and "", not three pieces.
const SplitCase kSplitCases[] = {
    {"a,b,,c", ",", {"a", "b", "", "c"}},
    {",a", ",", {"", "a"}},
    {"a,", ",", {"a"}},
    {"a,,", ",", {"a", ""}},
    {"", ",", {""}},
    {"abc", ",", {"abc"}},
    {"  x y", "(\\s+)", {"", "x", "y"}},
    {"ii  pkg\t1.0\n", "(\\s+)", {"ii", "pkg", "1.0"}},
    {"2021.1-3", "[\\.\\-]", {"2021", "1", "3"}},
    {"1.8.8+build5", "(\\+)", {"1.8.8", "build5"}},
    {"GPU/Value/", "/", {"GPU", "Value"}},
    {"line1\nline2\n", "\n", {"line1", "line2"}},
    {"aaaaa", "aa", {"", "", "a"}},
    {"1, 2,, 3", ", ", {"1", "2,", "3"}},
};

TEST(SplitterTest, CutsAtEveryMatch)
{
    for (const SplitCase& c : kSplitCases)
        EXPECT_EQ(JsonNode::SplitString(c.text, c.separator), c.pieces)
            << "text \"" << c.text << "\" at \"" << c.separator << "\"";
}

// The regular expression engine recurses once per matched character: a run
// this long used to exhaust the stack.
TEST(SplitterTest, LongBlankRunIsOneCut)
{
    // The tab makes the run mixed, yet it must still count as one match.
    std::string text = "a" + std::string(200000, ' ') + "\tb";
    EXPECT_EQ(JsonNode::SplitString(text, "(\\s+)"), (std::vector<std::string>{"a", "b"}));
}

} // namespace
