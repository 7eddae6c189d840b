// Version ordering and sub-versions on arbitrary texts. The input holds up to
// three version texts separated by NUL bytes.
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "Version.h"
#include "fuzz_support.h"

namespace {

bool is_version_separator(char c) { return c == '.' || c == '-'; }

std::vector<std::string> parts_of(const std::string& text)
{
    return reference_split(text, is_version_separator, false);
}

// The text itself, then each time without its last part and the separator
// before it.
std::vector<std::string> expected_sub_versions(const std::string& text)
{
    std::vector<std::string> parts = parts_of(text);
    std::vector<std::string> entries{text};
    for (size_t k = 1; k < parts.size(); ++k) {
        const std::string& previous = entries.back();
        entries.push_back(previous.substr(0, previous.size() - parts[parts.size() - k].size() - 1));
    }
    return entries;
}

// A part read the way atoi reads it; false when its digits leave the 32-bit
// range, where the order is not defined.
bool part_number(const std::string& part, long long& number)
{
    size_t i = 0;
    while (i < part.size() && is_c_space(part[i]))
        ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-'))
        negative = part[i++] == '-';
    number = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        number = number * 10 + (part[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        number = -number;
    return number >= INT_MIN && number <= INT_MAX;
}

// Splits off a Debian epoch: the digits before the first colon (0 without
// one). False when the epoch is too long to read here.
bool split_epoch(const std::string& text, long long& epoch, std::string& rest)
{
    size_t colon = text.find(':');
    epoch = 0;
    rest = text;
    if (colon == std::string::npos || colon == 0 ||
        text.find_first_not_of("0123456789") != colon)
        return true;
    if (colon > 18)
        return false;
    epoch = std::stoll(text.substr(0, colon));
    rest = text.substr(colon + 1);
    return true;
}

// The order written out: the epoch, then part by part numerically, then
// fewer parts first. False when an epoch or a part is out of range.
bool expected_before(const std::string& textA, const std::string& textB, bool& before)
{
    long long epochA = 0, epochB = 0;
    std::string a, b;
    if (!split_epoch(textA, epochA, a) || !split_epoch(textB, epochB, b))
        return false;
    if (epochA != epochB) {
        before = epochA < epochB;
        return true;
    }
    std::vector<std::string> pa = parts_of(a), pb = parts_of(b);
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        long long na = 0, nb = 0;
        if (!part_number(pa[i], na) || !part_number(pb[i], nb))
            return false;
        if (na != nb) {
            before = na < nb;
            return true;
        }
    }
    before = pa.size() < pb.size();
    return true;
}

void check_sub_versions(const std::string& text)
{
    Version version(text);
    std::vector<std::string> entries;
    for (std::string_view entry : version)
        entries.emplace_back(entry);
    std::vector<std::string> expected = expected_sub_versions(text);
    FUZZ_CHECK(entries == expected, "\"%s\": %zu sub-versions, expected %zu", text.c_str(), entries.size(),
               expected.size());
}

void check_order(const std::string& a, const std::string& b)
{
    bool before = Version(a) < Version(b);
    bool after = Version(b) < Version(a);
    FUZZ_CHECK(!(before && after), "\"%s\" and \"%s\" are each before the other", a.c_str(), b.c_str());
    bool expected = false;
    if (expected_before(a, b, expected))
        FUZZ_CHECK(before == expected, "\"%s\" < \"%s\" gave %d", a.c_str(), b.c_str(), before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> texts = split_input(data, size, 3);
    for (const std::string& text : texts) {
        check_sub_versions(text);
        Version version(text);
        FUZZ_CHECK(!(version < version), "\"%s\" is before itself", text.c_str());
    }
    check_order(texts[0], texts[1]);
    check_order(texts[1], texts[2]);
    check_order(texts[0], texts[2]);
    return 0;
}
