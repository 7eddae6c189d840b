// Joining product lists: entries of one title are one product seen twice.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include <utility>
#include <vector>

#include "JsonNode.h"
#include "json_members.h"
#include "pretty_json_writer.h"
#include "product_list.h"
#include "report_sink.h"

namespace {

// A product list: each entry's "Full Version" and, under "Source", which
// list it came from ("" adds no version).
ProductList product_list(const std::vector<std::pair<std::string, std::string>>& entries, const char* source)
{
    ProductList list;
    for (const auto& [title, fullVersion] : entries) {
        ProductEntry entry;
        entry.title = title;
        entry.rows.push_back({"Source", 0, source});
        if (!fullVersion.empty())
            entry.rows.push_back({"Full Version", 1, fullVersion});
        list.Add(std::move(entry));
    }
    return list;
}

TEST(ProductListTest, ATitleSeenTwiceKeepsItsPlaceAndTheHigherVersion)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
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
    for (const auto& c : cases) {
        ProductList list = product_list(c.first, "first");
        list.AddAll(product_list(c.second, "second"));
        // The text form holds the same entries in the same order.
        json_object* text = json_tokener_parse(list.TakeText().c_str());
        EXPECT_EQ(member_names(text), c.titles) << c.name;
        std::vector<std::string> sources;
        for (const std::string& title : member_names(text))
            sources.push_back(json_object_get_string(JsonNode::GetObject(text, title + "/Value/Source/Value")));
        EXPECT_EQ(sources, c.sources) << c.name;
        json_object_put(text);
    }
}

// The list written into a document as it is made and built as a tree are
// the same text, escapes, warnings and verbosity included.
TEST(ProductListTest, WrittenAndBuiltListsAreTheSameText)
{
    ProductList list;
    ProductEntry product;
    product.title = "Title \"quoted\" / \u00e9\t";
    product.rows = {{"Version", 0, "1.0"}, {"Full Version", 1, "1.0-1"}, {"Description", 1, std::string("a\0b", 3)}};
    list.Add(product);
    ProductEntry warning;
    warning.title = "Installer database search # 0";
    warning.retVal = "WARNING";
    warning.message = "Not every folder below /var/zarvo can be searched";
    warning.text = "find: '/var/zarvo/x': Permission denied\n";
    list.Add(warning);

    json_object* tree = json_object_new_object();
    TreeSink treeSink(tree);
    treeSink.BeginNode("List", "INFO", "", "Command", 0);
    list.Write(treeSink);
    treeSink.EndNode();
    std::string built = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PRETTY);
    json_object_put(tree);

    std::string written;
    PrettyJsonWriter writer([&written](const char* piece, size_t length) { written.append(piece, length); });
    writer.BeginDocument();
    StreamSink streamSink(writer);
    streamSink.BeginNode("List", "INFO", "", "Command", 0);
    list.Write(streamSink);
    streamSink.EndNode();
    writer.EndObject();
    writer.Flush();
    EXPECT_EQ(written, built);
    EXPECT_EQ(writer.Status(0), 1); // the warning
}

} // namespace
