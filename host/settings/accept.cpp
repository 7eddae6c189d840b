#include "settings/accept.h"

#include <algorithm>

#include "settings/config_file.h"
#include "settings/glob.h"

namespace {

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Segment by segment: how many of the path's segments the accepted path
// matches from the start, or -1 where a segment differs. Names may hold a
// "/" ("Memory bandwidth, GB/s"); both sides are cut at it alike.
long matched_segments(const std::string& accepted, const std::string& path)
{
    std::string rule = accepted;
    while (rule.size() > 1 && rule.back() == '/')
        rule.pop_back();
    size_t r = 0, p = 0;
    long segments = 0;
    for (;;) {
        const size_t ruleEnd = std::min(rule.find('/', r), rule.size());
        const size_t pathEnd = std::min(path.find('/', p), path.size());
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
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] != '#') {
            paths.push_back(line);
            origins.push_back({file, number});
        }
    }
    return true;
}

bool accept_path_covers(const std::string& accepted, const std::string& path)
{
    return matched_segments(accepted, path) > 0;
}

bool accept_path_names(const std::string& accepted, const std::string& path)
{
    return matched_segments(accepted, path) == segment_count(path);
}

bool is_accepted(const std::vector<std::string>& accepted, const std::string& path)
{
    for (const std::string& rule : accepted)
        if (accept_path_covers(rule, path))
            return true;
    return false;
}
