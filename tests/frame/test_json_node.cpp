/*
 * Tests how nodes are added to a json-c tree, how a file becomes such a tree and how a
 * slash-separated path finds a value in it. Node tests compare the plain printed tree, which makes
 * member order part of the contract. File tests work in a temporary folder and look at three
 * results together: the returned bool, the tree pointer and the error text. A text that cannot be
 * parsed counts as read and gives a null tree, so callers have to check both the bool and the
 * pointer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "JsonNode.h"
#include "parse_file_hook.h"
#include "temp_dir.h"

namespace {

// Owns the root, and the single put in the destructor frees the nodes added below it too. Plain
// output has no blanks, so the expected strings hold only names, values and punctuation.
struct Tree {
    json_object* root = json_object_new_object();
    ~Tree() { json_object_put(root); }
    std::string Text() const { return json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN); }
};

// An empty message, an empty command and a verbosity of 0 leave their members out: "num" passes
// all three positions but shows only Command. A null Value is still written, as null.
TEST(JsonNodeTest, MembersAppearOnlyWhenSetAndInFixedOrder)
{
    Tree t;
    JsonNode::AddJsonNode(t.root, "bare", "INFO", std::string("v"));
    JsonNode::AddJsonNode(t.root, "full", "ERROR", "why", "call()", 2, std::string("v"));
    JsonNode::AddJsonNode(t.root, "sub", "INFO", 1u, json_object_new_object());
    JsonNode::AddJsonNode(t.root, "null", "INFO", static_cast<json_object*>(nullptr));
    JsonNode::AddJsonNode(t.root, "num", "INFO", "", "cmd", 0, uint64_t{7});
    EXPECT_EQ(t.Text(), "{\"bare\":{\"RetVal\":\"INFO\",\"Value\":\"v\"},"
                        "\"full\":{\"Message\":\"why\",\"Command\":\"call()\",\"Verbosity\":2,"
                        "\"RetVal\":\"ERROR\",\"Value\":\"v\"},"
                        "\"sub\":{\"Verbosity\":1,\"RetVal\":\"INFO\",\"Value\":{}},"
                        "\"null\":{\"RetVal\":\"INFO\",\"Value\":null},"
                        "\"num\":{\"Command\":\"cmd\",\"RetVal\":\"INFO\",\"Value\":7}}");
}

// The second "A" takes over the place of the first, giving B, A, C, and nothing of the old node
// remains: its ERROR is gone from the text.
TEST(JsonNodeTest, ReaddedNameReplacesInPlaceAndInsertionOrderStands)
{
    Tree t;
    JsonNode::AddJsonNode(t.root, "B", "INFO", std::string("b"));
    JsonNode::AddJsonNode(t.root, "A", "ERROR", std::string("first"));
    JsonNode::AddJsonNode(t.root, "C", "INFO", std::string("c"));
    JsonNode::AddJsonNode(t.root, "A", "INFO", std::string("second"));
    EXPECT_EQ(t.Text(), "{\"B\":{\"RetVal\":\"INFO\",\"Value\":\"b\"},"
                        "\"A\":{\"RetVal\":\"INFO\",\"Value\":\"second\"},"
                        "\"C\":{\"RetVal\":\"INFO\",\"Value\":\"c\"}}");
}

// The values step past 32 bits (17179869184 is 2^34) and past the signed 64-bit range: 2^63 would
// print with a minus sign if it went through int64_t.
TEST(JsonNodeTest, NumbersPrintAsTheirUnsignedDigits)
{
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {4294967295u, "4294967295"},
                 {17179869184u, "17179869184"},
                 {uint64_t{1} << 63, "9223372036854775808"},
                 {UINT64_MAX, "18446744073709551615"}};
    for (const auto& c : cases) {
        Tree t;
        JsonNode::AddJsonNode(t.root, "n", "INFO", 2u, c.value);
        EXPECT_EQ(t.Text(), std::string("{\"n\":{\"Verbosity\":2,\"RetVal\":\"INFO\",\"Value\":") + c.text + "}}");
    }
}

TEST(JsonNodeTest, TopNodeAddsOnlyValue)
{
    Tree t;
    JsonNode::AddJsonTopNode(t.root, json_object_new_object());
    EXPECT_EQ(t.Text(), "{\"Value\":{}}");
}

class ParseFileTest : public ::testing::Test {
protected:
    TempDir dir;
    // The unnamed stream is closed at the end of its statement, so the bytes are in the file
    // before the path is returned. An existing file of that name is emptied first.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.path + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(ParseFileTest, FailuresNameThePathAndKeepTheTree)
{
    const std::string fifo = dir.path + "/fifo.json";
    // A FIFO opened for reading in the ordinary way waits for a writer, and none exists here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", dir.path + "/missing.json", "Cannot obtain length of file \""},
        {"empty", Write("empty.json", ""), "Cannot read file \""},
        {"a folder", dir.path, "Cannot read file \""},
        // Neither may block the reader: no writer ever comes, no end ever comes.
        {"a FIFO", fifo, "Cannot read file \""},
        {"a device", "/dev/zero", "Cannot read file \""},
    };
    // Where a hang is the fault, the test ends it rather than CTest.
    alarm(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null pointer goes in so that a failure which clears or replaces the caller's tree
        // is noticed; starting from null would hide a clearing.
        json_object* sentinel = json_object_new_object();
        json_object* tree = sentinel;
        std::string error;
        EXPECT_FALSE(JsonNode::ParseFile(c.path, &tree, error));
        // The reason ends in an opening quote; the path, the closing quote, a blank and a newline
        // complete the message.
        EXPECT_EQ(error, c.reason + c.path + "\" \n");
        EXPECT_EQ(tree, sentinel);
        json_object_put(sentinel);
    }
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

// Changes the file in the moment between its length being read and its
// bytes being read, as an installer rewriting it during the check would.
class ChangedWhileRead {
public:
    explicit ChangedWhileRead(std::function<void(const std::string&)> change)
    {
        change_ = std::move(change);
        // The lambda captures nothing and reaches the change through the static member. One change
        // is held at a time, so two of these objects must not be alive together.
        parse_file_hook::afterLengthRead = [](const std::string& path) { change_(path); };
    }
    // Without this reset, later ParseFile calls in the same process would still change their
    // files.
    ~ChangedWhileRead() { parse_file_hook::afterLengthRead = nullptr; }

private:
    static inline std::function<void(const std::string&)> change_;
};

// Cut to 100 bytes, the text is an opening of 6 bytes and 94 x's with no closing quote: read, but
// no tree. Cut to nothing it is a read failure. The grown file holds 40961234, yet only the 4
// bytes of the length read first count, giving 4096.
TEST_F(ParseFileTest, FileChangedWhileReadIsReadAsItIsNow)
{
    // Three pages, so a cut lands well inside what the length promised.
    const std::string pages = "{\"k\":\"" + std::string(3 * 4096, 'x') + "\"}";
    const struct {
        const char* name;
        std::string text;
        std::function<void(const std::string&)> change;
        bool read;
        const char* value; // the tree's text, or null for no tree
    } cases[] = {
        {"cut inside its text", pages, [](const std::string& path) { truncate(path.c_str(), 100); }, true, nullptr},
        {"cut to nothing", pages, [](const std::string& path) { truncate(path.c_str(), 0); }, false, nullptr},
        {"grown", "4096",
         [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "1234"; }, true,
         "4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("changing.json", c.text);
        json_object* tree = nullptr;
        std::string error;
        // Set after the file is written and before it is parsed; leaving the loop body removes the
        // hook before the next row.
        ChangedWhileRead changing(c.change);
        EXPECT_EQ(JsonNode::ParseFile(path, &tree, error), c.read) << error;
        if (c.value == nullptr) {
            EXPECT_EQ(tree, nullptr);
        } else {
            ASSERT_NE(tree, nullptr);
            EXPECT_STREQ(json_object_to_json_string(tree), c.value);
        }
        // json_object_put accepts null, so the rows without a tree need no branch.
        json_object_put(tree);
        if (!c.read) {
            EXPECT_EQ(error, "Cannot read file \"" + path + "\" \n");
        }
    }
}

TEST_F(ParseFileTest, ReadsExactlyTheFileBytes)
{
    std::string error = "untouched";
    json_object* tree = nullptr;

    // Text that is not JSON is no read failure: the call returns true, leaves the tree null and
    // does not touch the error.
    EXPECT_TRUE(JsonNode::ParseFile(Write("text.json", "not json"), &tree, error));
    EXPECT_EQ(tree, nullptr);

    // One full page without a trailing newline: nothing past it may be read.
    std::string page = "{\"k\":\"" + std::string(4096 - 8, 'x') + "\"}";
    // The 8 bytes taken off are the 6 before the x's and the 2 after them, which makes the file
    // exactly one page.
    ASSERT_EQ(page.size(), 4096u);
    ASSERT_TRUE(JsonNode::ParseFile(Write("page.json", page), &tree, error));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(std::string(json_object_get_string(JsonNode::GetObject(tree, "k"))).size(), 4096u - 8);
    json_object_put(tree);

    // A bare number ends at the end of the file, as it does at a string's end.
    ASSERT_TRUE(JsonNode::ParseFile(Write("number.json", "4096"), &tree, error));
    ASSERT_NE(tree, nullptr);
    // A tokener cannot know that a number is complete until it sees what follows, so the end of
    // the file has to be signalled to it.
    EXPECT_EQ(json_object_get_int64(tree), 4096);
    json_object_put(tree);
    EXPECT_EQ(error, "untouched");
}

// Each file is parsed as if it were the first: what an earlier text left
// half read (here a lone high surrogate) does not change the next one.
TEST_F(ParseFileTest, EachFileIsParsedAfreshWhateverCameBefore)
{
    const std::string later = "\"Bee\\u0000\" trailing";
    // json_tokener_parse uses a new tokener for each call, which makes its result the measure of a
    // fresh parse. The text after the closing quote is ignored.
    json_object* expected = json_tokener_parse(later.c_str());
    ASSERT_NE(expected, nullptr);
    for (const char* earlier : {"\"\\ud800\\u", "[\"\\ud83d\\u00", "\"\\ud800"}) {
        std::string error;
        json_object* tree = nullptr;
        ASSERT_TRUE(JsonNode::ParseFile(Write("earlier.json", earlier), &tree, error)) << error;
        json_object_put(tree);
        ASSERT_TRUE(JsonNode::ParseFile(Write("later.json", later), &tree, error)) << error;
        ASSERT_NE(tree, nullptr) << earlier;
        // The strings are built with their lengths because the value contains a NUL: "Bee" and the
        // NUL are 4 bytes, and a plain C string would lose the last one.
        EXPECT_EQ(std::string(json_object_get_string(tree), json_object_get_string_len(tree)),
                  std::string(json_object_get_string(expected), json_object_get_string_len(expected)))
            << "after " << earlier;
        json_object_put(tree);
    }
    json_object_put(expected);
}

// One trailing slash changes nothing, and an empty path looks up the member with the empty name.
// json-c represents JSON null as a null pointer, so "N/Value" cannot be told from a missing
// member. Results are borrowed from the tree: only the roots are released.
TEST(GetObjectTest, ResolvesSlashSeparatedPaths)
{
    json_object* root = json_tokener_parse(
        R"({"GPU":{"RetVal":"INFO","Value":{}},"N":{"Value":null},"S":"text","":{"x":1}})");
    json_object* value = json_object_object_get(json_object_object_get(root, "GPU"), "Value");
    EXPECT_EQ(JsonNode::GetObject(root, "GPU/Value"), value);
    EXPECT_EQ(JsonNode::GetObject(root, "GPU/Value/"), value);
    EXPECT_EQ(JsonNode::GetObject(root, "GPU/Missing"), nullptr);
    EXPECT_EQ(JsonNode::GetObject(root, "N/Value"), nullptr);
    EXPECT_EQ(JsonNode::GetObject(root, "N/Value/x"), nullptr);
    EXPECT_EQ(JsonNode::GetObject(root, "S/x"), nullptr);
    EXPECT_EQ(JsonNode::GetObject(nullptr, "GPU"), nullptr);
    EXPECT_EQ(JsonNode::GetObject(root, ""), json_object_object_get(root, ""));
    json_object* noEmpty = json_tokener_parse(R"({"a":1})");
    EXPECT_EQ(JsonNode::GetObject(noEmpty, ""), nullptr);
    json_object_put(noEmpty);
    json_object_put(root);
}

} // namespace
