/*
 * Checks how a Version breaks its text into ever shorter prefixes, how operator< orders two
 * versions, and that copies stand on their own. The first two tests walk tables of cases with
 * non-fatal expectations, so one run reports every row that fails. The prefix and copy tests read
 * a Version through the same helper, which turns its iteration into a plain list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Version.h"

namespace {

// Copies each view into a string, so the result can be compared with a list literal and stays
// valid after the Version changes.
std::vector<std::string> sub_versions(const Version& version)
{
    std::vector<std::string> entries;
    for (std::string_view entry : version)
        entries.emplace_back(entry);
    return entries;
}

TEST(VersionTest, SubVersionsShortenFromTheLastPart)
{
    const struct {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"2021.1.1-189", {"2021.1.1-189", "2021.1.1", "2021.1", "2021"}},
        {"2021", {"2021"}},
        {"", {""}},
        {"1.2.", {"1.2.", "1."}},
        {"1..2", {"1..2", "1.", "1"}},
        {".5", {".5", ""}},
        {"1.0-beta", {"1.0-beta", "1.0", "1"}},
        // An epoch stays with the first part.
        {"1:2022.0-5", {"1:2022.0-5", "1:2022.0", "1:2022"}},
    };
    for (const auto& c : cases) {
        Version version(c.text);
        EXPECT_EQ(sub_versions(version), c.entries) << c.text;
        // The count includes the full text itself, so "2021" has 1 and even "" has 1, never 0.
        EXPECT_EQ(version.SubVersionCount, static_cast<int>(c.entries.size())) << c.text;
        EXPECT_EQ(version.VersionText, c.text);
    }
}

TEST(VersionTest, OrdersPartsNumerically)
{
    const struct {
        const char* a;
        const char* b;
        // Both flags false means a tie: "1..2" ties with "1.0.2" because an empty part counts as
        // 0, yet "2021.1" comes before "2021.1.0" because a missing part does not.
        bool aBeforeB;
        bool bBeforeA;
    } cases[] = {
        {"1.9", "1.10", true, false},
        {"2021.1", "2021.1.0", true, false},
        {"1.0-beta", "1.0-1", true, false},
        {"1.a", "1.b", false, false},
        {"2023.0.0", "2023.0.0", false, false},
        {"2023.10", "2023.9", false, true},
        {"", "1", true, false},
        {"", "0.0", true, false},
        {"", "0", false, false},
        {"1..2", "1.0.2", false, false},
        {".5", "0.5", false, false},
        {" 7", "+8", true, false},
        {"3rc1", "3", false, false},
        // Digits beyond 32 bits read as the 32-bit limit, not wrapped around.
        {"99999999999", "2147483647", false, false},
        {"2147483646", "99999999999", true, false},
        {"4294967297", "2", false, true},
        {"1.00000000000000000000000000000000000000001", "1.1", false, false},
        // A Debian epoch orders first, as dpkg orders it; none is epoch 0.
        {"2021.0", "1:2022.0-5", true, false},
        {"2023.0", "1:2022.0-5", true, false},
        {"1:2022.0-5", "1:2022.0-6", true, false},
        {"1:2022.0-5", "2:1.0", true, false},
        {"0:1.5", "1.5", false, false},
        {"01:1.0", "1:1.0", false, false},
        {"99999999999999999999:1", "100000000000000000000:0", true, false},
        // Not an epoch: the colon then reads as part of a number's text.
        {"a:3", "2", true, false},
        {":7", "1", true, false},
    };
    for (const auto& c : cases) {
        // Asking both ways round tells a tie from a reversed order, which one false result could
        // not.
        EXPECT_EQ(Version(c.a) < Version(c.b), c.aBeforeB) << c.a << " < " << c.b;
        EXPECT_EQ(Version(c.b) < Version(c.a), c.bBeforeA) << c.b << " < " << c.a;
    }
}

TEST(VersionTest, CopiesOwnTheirSubVersions)
{
    Version original("1.2.3");
    Version copy(original);
    Version assigned("9");
    assigned = original;
    // Replaced before anything is read, so a copy whose entries still pointed into the original's
    // text could not go unnoticed behind unchanged contents.
    original = Version("4");
    EXPECT_EQ(sub_versions(copy), (std::vector<std::string>{"1.2.3", "1.2", "1"}));
    EXPECT_EQ(sub_versions(assigned), (std::vector<std::string>{"1.2.3", "1.2", "1"}));
    EXPECT_EQ(sub_versions(original), (std::vector<std::string>{"4"}));
}

} // namespace
