/*
 * Reads accepted paths from a file and tells whether a finding's path falls under one. The
 * matching rests on matched_segments: a positive count means the rule ran out first, at or above
 * the path, and a count equal to the path's own segments means the very node.
 */
#include "settings/accept.h"

#include <algorithm>

#include "settings/config_file.h"
#include "settings/glob.h"

namespace {

// Segment by segment: how many of the path's segments the accepted path
// matches from the start, or -1 where a segment differs. Names may hold a
// "/" ("Memory bandwidth, GB/s"); both sides are cut at it alike.
long matched_segments(const std::string& accepted, const std::string& path)
{
    // Trailing slashes go, so "a/b/" works as "a/b" instead of asking for an empty third segment.
    std::string rule = accepted;
    while (rule.size() > 1 && rule.back() == '/')
        rule.pop_back();
    size_t r = 0, p = 0;
    long segments = 0;
    for (;;) {
        const size_t ruleEnd = std::min(rule.find('/', r), rule.size());
        const size_t pathEnd = std::min(path.find('/', p), path.size());
        // p stands one past the end once the path has run out of segments. That test comes first
        // because substr would throw there; a rule longer than the path gives -1.
        if (p > path.size() ||
            !glob_match(std::string_view(rule).substr(r, ruleEnd - r), std::string_view(path).substr(p, pathEnd - p)))
            return -1;
        ++segments;
        if (ruleEnd == rule.size())
            return segments;
        r = ruleEnd + 1;
        p = pathEnd + 1;
    }
}

long segment_count(const std::string& path) { return static_cast<long>(std::count(path.begin(), path.end(), '/')) + 1; }

} // namespace

bool read_accept_file(const std::string& file, std::vector<std::string>& paths, std::vector<AcceptOrigin>& origins,
                      std::string& error)
{
    std::string text;
    bool exists = false;
    if (!read_config_file(file, text, exists, error))
        return false;
    for_each_line(text, [&](const std::string& line, int number) {
        const std::string path = trimmed(line);
        if (!path.empty() && path[0] != '#') {
            paths.push_back(path);
            origins.push_back({file, number});
        }
    });
    return true;
}

bool accept_path_covers(const std::string& accepted, const std::string& path)
{
    return matched_segments(accepted, path) > 0;
}

bool accept_path_names(const std::string& accepted, const std::string& path)
{
    // "c/GPU" against "c/GPU/X" matches 2 segments of 3: it covers the node but does not name it.
    return matched_segments(accepted, path) == segment_count(path);
}

bool is_accepted(const std::vector<std::string>& accepted, const std::string& path)
{
    for (const std::string& rule : accepted)
        if (accept_path_covers(rule, path))
            return true;
    return false;
}
