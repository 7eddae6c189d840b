#include "Version.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "JsonNode.h"

namespace {

// Both jobs cut a version at a single "." or "-".
const char kPartSeparator[] = "[\\.\\-]";

// atoi's reading (white space, one sign, digits up to the first other
// character, none gives 0), held at the 32-bit limits instead of overflowing.
int32_t read_part(const std::string& part)
{
    size_t at = 0;
    while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at])))
        ++at;
    bool negative = false;
    if (at < part.size() && (part[at] == '+' || part[at] == '-'))
        negative = part[at++] == '-';
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    for (; at < part.size() && std::isdigit(static_cast<unsigned char>(part[at])); ++at) {
        magnitude = magnitude * 10 + (part[at] - '0');
        if (magnitude >= limit) {
            magnitude = limit;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

Version::Version(std::string versionText) : VersionText(std::move(versionText))
{
    SubVersionCount = GetSubVersions(VersionText, &SubVersions);
}

Version::Version(const Version& other) : Version(other.VersionText) {}

Version& Version::operator=(Version other)
{
    std::swap(VersionText, other.VersionText);
    std::swap(SubVersions, other.SubVersions);
    std::swap(SubVersionCount, other.SubVersionCount);
    return *this;
}

Version::~Version() { delete[] SubVersions; }

int Version::GetSubVersions(std::string versionText, std::string** subVersions)
{
    const std::vector<std::string> parts = SplitString(versionText, kPartSeparator);
    const size_t count = parts.size();
    std::string* entries = new std::string[count];
    entries[0] = versionText;
    // Each entry drops the last part of the one before and its separator.
    for (size_t k = 1; k < count; ++k) {
        const std::string& previous = entries[k - 1];
        const size_t cut = std::min(previous.size(), parts[count - k].size() + 1);
        entries[k] = previous.substr(0, previous.size() - cut);
    }
    *subVersions = entries;
    return static_cast<int>(count);
}

bool Version::operator<(const Version& other) const
{
    const std::vector<std::string> mine = SplitString(VersionText, kPartSeparator);
    const std::vector<std::string> theirs = SplitString(other.VersionText, kPartSeparator);
    for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
        const int32_t left = read_part(mine[i]);
        const int32_t right = read_part(theirs[i]);
        if (left != right)
            return left < right;
    }
    return mine.size() < theirs.size();
}

std::vector<std::string> Version::SplitString(std::string text, std::string separator)
{
    return JsonNode::SplitString(std::move(text), std::move(separator));
}
