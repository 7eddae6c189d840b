// Joining product lists: entries of one title are one product seen twice.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include <utility>
#include <vector>

#include "JsonNode.h"
#include "json_members.h"
#include "product_list.h"

namespace {

// A product list text: each entry's "Full Version" and, under "Source",
// which list it came from ("" writes no version).
std::string product_list(const std::vector<std::pair<std::string, std::string>>& entries, const char* source)
{
    json_object* list = json_object_new_object();
    for (const auto& [title, fullVersion] : entries) {
        json_object* value = json_object_new_object();
        JsonNode::AddJsonNode(value, "Source", "INFO", std::string(source));
        if (!fullVersion.empty())
            JsonNode::AddJsonNode(value, "Full Version", "INFO", 1, fullVersion);
        JsonNode::AddJsonNode(list, title, "INFO", value);
    }
    // The returned text belongs to the json-c object, so it is copied into a string before the put
    // below frees it.
    std::string text = json_object_to_json_string(list);
    json_object_put(list);
    return text;
}

TEST(ProductListTest, ATitleSeenTwiceKeepsItsPlaceAndTheHigherVersion)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // The pair 99 and 100 needs a numeric comparison: as plain text "2022.1.0-99" would sort above
    // "2022.1.0-100". Both orders are tried, so neither "keep the first" nor "keep the last"
    // passes. In the longer case A has version 2 in the first list and 1 in the second, so it
    // stays second in line with source "first", while Y and Z follow at the end.
    const struct {
        const char* name;
        Entries first, second;
        // Each title in list order, with the source of the entry kept.
        std::vector<std::string> titles, sources;
    } cases[] = {
        {"higher version second", {{"A", "2022.1.0-99"}}, {{"A", "2022.1.0-100"}}, {"A"}, {"second"}},
        {"higher version first", {{"A", "2022.1.0-100"}}, {{"A", "2022.1.0-99"}}, {"A"}, {"first"}},
        {"equal versions: the later entry", {{"A", "1.0"}}, {{"A", "1.0"}}, {"A"}, {"second"}},
        {"an epoch is higher than any version without", {{"A", "2023.0"}}, {{"A", "1:2022.0-5"}}, {"A"}, {"second"}},
        {"no version to compare: the later entry", {{"A", ""}}, {{"A", "0.1"}}, {"A"}, {"second"}},
        {"in the earlier place", {{"X", "1"}, {"A", "2"}}, {{"Y", "1"}, {"A", "1"}, {"Z", "1"}},
         {"X", "A", "Y", "Z"}, {"first", "first", "second", "second"}},
        {"nothing in common", {{"X", "1"}}, {}, {"X"}, {"first"}},
    };
    // Both texts go into the same list, and the order of the two calls decides which entry counts
    // as the later one when versions tie or one is absent.
    for (const auto& c : cases) {
        json_object* list = json_object_new_object();
        EXPECT_TRUE(add_product_list(list, product_list(c.first, "first"))) << c.name;
        EXPECT_TRUE(add_product_list(list, product_list(c.second, "second"))) << c.name;
        EXPECT_EQ(member_names(list), c.titles) << c.name;
        std::vector<std::string> sources;
        for (const std::string& title : member_names(list))
            sources.push_back(json_object_get_string(JsonNode::GetObject(list, title + "/Value/Source/Value")));
        // Sources were gathered in title order, so this shows which entry won at each place, which
        // the titles alone cannot tell.
        EXPECT_EQ(sources, c.sources) << c.name;
        json_object_put(list);
    }
}

TEST(ProductListTest, TextThatIsNoObjectAddsNothing)
{
    json_object* list = json_object_new_object();
    // "[1]" is valid JSON but an array, and "{" is an object cut short; both must be refused like
    // plain text.
    for (const char* text : {"", "Cannot open pipe.", "[1]", "{"})
        EXPECT_FALSE(add_product_list(list, text)) << text;
    // One list takes all four texts, so a member left behind by any of them would show here.
    EXPECT_EQ(json_object_object_length(list), 0);
    json_object_put(list);
}

} // namespace
