// Joining the two product list texts into one object text.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "check_document.h"

namespace {

TEST(JoinObjectTextsTest, JoinsMembersAndLeavesOutASideWithoutMembers)
{
    const struct {
        std::string first, second, joined;
    } cases[] = {
        {R"({ "a": 1 })", R"({ "b": 2 })", R"({ "a": 1 , "b": 2 })"},
        // A side without members would leave "{," or ",}" behind.
        {"{ }", R"({ "b": 2 })", R"({ "b": 2 })"},
        {R"({ "a": 1 })", "{ }", R"({ "a": 1 })"},
        {"{}", R"({ "b": 2 })", R"({ "b": 2 })"},
        {R"({ "a": 1 })", "", R"({ "a": 1 })"},
        {"", R"({ "b": 2 })", R"({ "b": 2 })"},
        {"{ }", "{ }", "{ }"},
    };
    for (const auto& c : cases) {
        std::string joined = join_object_texts(c.first, c.second);
        EXPECT_EQ(joined, c.joined) << c.first << " + " << c.second;
        json_object* parsed = json_tokener_parse(joined.c_str());
        EXPECT_TRUE(json_object_is_type(parsed, json_type_object)) << joined;
        json_object_put(parsed);
    }
}

TEST(JoinObjectTextsTest, ANameInBothKeepsTheFirstPlaceAndTheSecondValue)
{
    json_object* parsed = json_tokener_parse(join_object_texts(R"({ "x": 1, "a": 1 })", R"({ "a": 2, "y": 3 })").c_str());
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(json_object_to_json_string(parsed), R"({ "x": 1, "a": 2, "y": 3 })");
    json_object_put(parsed);
}

} // namespace
