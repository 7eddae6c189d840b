// The splitter, for every separator the system uses, against a plain loop
// that cuts at the same characters and against the rule run directly on the
// standard regular expression engine.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "JsonNode.h"
#include "fuzz_support.h"

namespace {

struct Separator {
    const char* pattern;
    bool (*cuts)(char);
    bool run; // the pattern takes a whole run of such characters at once
};

const Separator kSeparators[] = {
    {"/", [](char c) { return c == '/'; }, false},
    {",", [](char c) { return c == ','; }, false},
    {"\n", [](char c) { return c == '\n'; }, false},
    {"(\\s+)", is_c_space, true},
    {"(\\+)", [](char c) { return c == '+'; }, false},
    {"[\\.\\-]", [](char c) { return c == '.' || c == '-'; }, false},
};

// The rule on std::regex as it stands; its engine recurses once per matched
// character, so it is asked only about texts it can take.
const size_t kRegexTextLimit = 8192;

std::vector<std::string> regex_split(const std::string& text, const char* pattern)
{
    static std::map<std::string, std::regex> compiled;
    auto found = compiled.try_emplace(pattern, pattern, std::regex::ECMAScript).first;
    const std::regex& expression = found->second;
    std::vector<std::string> pieces;
    auto position = text.cbegin();
    bool matched = false;
    for (std::sregex_iterator it(text.cbegin(), text.cend(), expression), end; it != end; ++it) {
        matched = true;
        pieces.emplace_back(position, (*it)[0].first);
        position = (*it)[0].second;
    }
    if (!matched)
        return {text};
    if (position != text.cend())
        pieces.emplace_back(position, text.cend());
    return pieces;
}

std::string shown(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const std::string& piece : pieces)
        text += "[" + piece + "]";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const Separator& separator : kSeparators) {
        std::vector<std::string> pieces = JsonNode::SplitString(text, separator.pattern);
        std::vector<std::string> expected = reference_split(text, separator.cuts, separator.run);
        FUZZ_CHECK(pieces == expected, "separator %s: got %s, expected %s", separator.pattern, shown(pieces).c_str(),
                   shown(expected).c_str());
        if (text.size() <= kRegexTextLimit) {
            std::vector<std::string> engine = regex_split(text, separator.pattern);
            FUZZ_CHECK(pieces == engine, "separator %s: got %s, std::regex gives %s", separator.pattern,
                       shown(pieces).c_str(), shown(engine).c_str());
        }
    }
    return 0;
}
