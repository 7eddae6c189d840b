/*
 * Finds separators as offset pairs with forward scans and cuts a text at them. blank_runs and
 * occurrences produce ordered matches, which pieces_between turns into strings.
 */
#include "text_split.h"

namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

TextMatches blank_runs(const std::string& text)
{
    TextMatches matches;
    size_t i = 0;
    while (i < text.size()) {
        if (!is_c_space(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && is_c_space(text[end]))
            ++end;
        matches.emplace_back(i, end);
        i = end;
    }
    return matches;
}

TextMatches occurrences(const std::string& text, const std::string& separator)
{
    TextMatches matches;
    // An empty separator would match at the same offset forever in the loop below.
    if (separator.empty())
        return matches;
    // Resuming after the whole match keeps matches apart: "aaa" searched for "aa" gives (0, 2)
    // alone.
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, at + separator.size()))
        matches.emplace_back(at, at + separator.size());
    return matches;
}

std::vector<std::string> pieces_between(const std::string& text, const TextMatches& matches)
{
    if (matches.empty())
        return {text};
    std::vector<std::string> pieces;
    size_t position = 0;
    for (const auto& [begin, end] : matches) {
        pieces.push_back(text.substr(position, begin - position));
        position = end;
    }
    // "a b " has runs (1, 2) and (3, 4), so position ends at 4 and nothing follows "b".
    if (position != text.size())
        pieces.push_back(text.substr(position));
    return pieces;
}
