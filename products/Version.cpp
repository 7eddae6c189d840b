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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A version text as dpkg writes it: "EPOCH:REST" where the epoch is the
// digits before the first colon; any other text is all rest, with epoch 0.
struct EpochAndRest {
    std::string_view epoch; // digits without leading zeros; empty for 0
    std::string rest;
};

EpochAndRest split_epoch(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::all_of(text.begin(), text.begin() + colon, is_digit))
        return {std::string_view(), text};
    std::string_view epoch(text.data(), colon);
    epoch.remove_prefix(std::min(epoch.find_first_not_of('0'), epoch.size()));
    return {epoch, text.substr(colon + 1)};
}

// Compares two digit strings without leading zeros as numbers of any size.
int compare_numbers(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

} // namespace

Version::Version(std::string versionText) : VersionText(std::move(versionText))
{
    SubVersions = GetSubVersions(VersionText);
    SubVersionCount = static_cast<int>(SubVersions.size());
}

Version::~Version() = default;

std::vector<size_t> Version::GetSubVersions(const std::string& versionText)
{
    const std::vector<std::string> parts = SplitString(versionText, kPartSeparator);
    const size_t count = parts.size();
    std::vector<size_t> lengths(count);
    lengths[0] = versionText.size();
    // Each entry drops the last part of the one before and its separator.
    for (size_t k = 1; k < count; ++k)
        lengths[k] = lengths[k - 1] - std::min(lengths[k - 1], parts[count - k].size() + 1);
    return lengths;
}

bool Version::operator<(const Version& other) const
{
    const EpochAndRest mine = split_epoch(VersionText);
    const EpochAndRest theirs = split_epoch(other.VersionText);
    if (int epochs = compare_numbers(mine.epoch, theirs.epoch); epochs != 0)
        return epochs < 0;

    const std::vector<std::string> myParts = SplitString(mine.rest, kPartSeparator);
    const std::vector<std::string> theirParts = SplitString(theirs.rest, kPartSeparator);
    for (size_t i = 0; i < myParts.size() && i < theirParts.size(); ++i) {
        const int32_t left = read_part(myParts[i]);
        const int32_t right = read_part(theirParts[i]);
        if (left != right)
            return left < right;
    }
    return myParts.size() < theirParts.size();
}

std::vector<std::string> Version::SplitString(std::string text, std::string separator)
{
    return JsonNode::SplitString(std::move(text), std::move(separator));
}
