#pragma once
// Cutting text at separators that need no regular expression engine. The
// engine is large and, for long runs, recursive; the separators the checks
// use most (runs of blanks, a fixed text) are found with plain scans.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The [begin, end) offsets of a separator's successive matches.
using TextMatches = std::vector<std::pair<size_t, size_t>>;

// Each run of white space, as \s means it in the "C" locale.
TextMatches blank_runs(const std::string& text);

// Each occurrence of separator (not empty), left to right, none overlapping.
TextMatches occurrences(const std::string& text, const std::string& separator);

// The text between the matches. Leading and inner empty pieces are kept, a
// trailing empty piece is dropped; no match gives the whole text.
std::vector<std::string> pieces_between(const std::string& text, const TextMatches& matches);
