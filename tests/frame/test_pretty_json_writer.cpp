// The streaming writer against json-c's own pretty printer on fixed trees,
// the status words across piece boundaries, and the document frame written
// as it comes against the frame built as one tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "JsonNode.h"
#include "check_document.h"
#include "document_text.h"
#include "json_document.h"
#include "pretty_json_writer.h"
#include "pretty_writer_runs.h"
#include "report_sink.h"
#include "status_scan.h"

namespace {

// The text returned by json-c belongs to the tree, so it is copied into a string here. A null tree
// prints as "null".
std::string json_c_pretty(json_object* tree) { return json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PRETTY); }

// Piece sizes from one byte (every word straddles) to larger than any text here.
const size_t kPieceSizes[] = {1, 2, 3, 5, 7, 64 * 1024};

// Checks text and status for each piece size. The expected status comes from scanning the finished
// text in one go, so a word lost between two pieces shows up as a differing number.
void expect_same_as_json_c(json_object* tree, const std::string& what)
{
    std::string expected = json_c_pretty(tree);
    for (size_t pieceSize : kPieceSizes) {
        WriterRun whole = write_whole(tree, pieceSize);
        EXPECT_EQ(whole.text, expected) << what << ", pieces of " << pieceSize;
        EXPECT_EQ(whole.status, scan_status(expected, 0)) << what << ", pieces of " << pieceSize;
        // Streaming opens the document as an object and walks its members, so arrays and bare
        // values are written whole only.
        if (json_object_is_type(tree, json_type_object)) {
            WriterRun streamed = write_streamed(tree, pieceSize);
            EXPECT_EQ(streamed.text, expected) << what << " streamed, pieces of " << pieceSize;
            EXPECT_EQ(streamed.status, whole.status) << what << " streamed, pieces of " << pieceSize;
        }
    }
}

// The texts cover nesting, escapes, number forms and status words. In "WAR":"NING" the quotes and
// the colon stand between the halves, so no word may be found there.
TEST(PrettyJsonWriterTest, ParsedTextsPrintAsJsonCPrintsThem)
{
    const char* texts[] = {
        "{}",
        "[]",
        "null",
        "\"a/b\"",
        "-9223372036854775808",
        "18446744073709551615",
        "{\"a\":{},\"b\":[],\"c\":[[],{},[{}]],\"d\":{\"e\":{\"f\":{}}}}",
        "{\"x\":[1,-2,true,false,null,\"s\"],\"y\":null}",
        "{\"path/with/slashes\":\"\\/opt\\/x\",\"quote\\\"\":\"\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \\u007f\"}",
        "{\"nul\":\"a\\u0000b\",\"utf8\":\"\\u00e9\\u20ac\",\"raw\":\"\xc3\xa9\xff\"}",
        "{\"doubles\":[1.0,0.5,1e300,-0.0,3.14159,12345678901234567890.5]}",
        "{\"WAR\":\"NING\",\"FA\":\"IL\",\"E\":{\"RROR\":1}}",
        "{\"Message\":\"ERROR here\",\"RetVal\":\"WARNING\",\"FAILED\":0}",
    };
    for (const char* text : texts) {
        Json parsed(text);
        // The text "null" rightly parses to a null root; for the other texts a null root means the
        // parse failed.
        ASSERT_TRUE(parsed.root != nullptr || std::string(text) == "null") << text;
        expect_same_as_json_c(parsed.root, text);
    }
}

// Builds values through the json-c calls instead of parsing them, among them unsigned numbers,
// null members and strings holding all 256 byte values.
TEST(PrettyJsonWriterTest, BuiltTreesPrintAsJsonCPrintsThem)
{
    json_object* root = json_object_new_object();
    json_object_object_add(root, "max unsigned", json_object_new_uint64(UINT64_MAX));
    // This is 9223372036854775808, the first value that fits only the unsigned type.
    json_object_object_add(root, "above signed", json_object_new_uint64(uint64_t{INT64_MAX} + 1));
    json_object_object_add(root, "max signed", json_object_new_int64(INT64_MAX));
    json_object_object_add(root, "min signed", json_object_new_int64(INT64_MIN));
    json_object_object_add(root, "int", json_object_new_int(-7));
    json_object_object_add(root, "null member", nullptr);
    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    // The length is passed because the first byte is NUL, where a C string would already end.
    json_object_object_add(root, "every byte", json_object_new_string_len(every.data(), static_cast<int>(every.size())));
    // Skips the leading NUL, since keys are C strings and the name would otherwise be empty. The
    // key then runs from byte 1 to byte 255.
    json_object_object_add(root, every.c_str() + 1, json_object_new_string("key of every byte but NUL"));
    json_object* array = json_object_new_array();
    json_object_array_add(array, nullptr);
    json_object_array_add(array, json_object_new_array());
    json_object_array_add(array, json_object_new_double(0.1));
    json_object_object_add(root, "array", array);

    // Empty objects and arrays at every depth of a deep chain.
    json_object* deepest = root;
    for (int depth = 0; depth < 40; ++depth) {
        json_object* next = json_object_new_object();
        json_object_object_add(deepest, "empty", json_object_new_object());
        json_object_object_add(deepest, "none", json_object_new_array());
        json_object_object_add(deepest, ("level " + std::to_string(depth)).c_str(), next);
        // Only a borrowed pointer moves down; each new object already belongs to its parent, so
        // the one put on the root frees the whole chain.
        deepest = next;
    }
    expect_same_as_json_c(root, "built tree");
    json_object_put(root);
}

// In "FAIWARNINGL" the letters around WARNING must not be joined into FAIL, so the status is 1.
// "ERRO R" and "WARNIN" must give nothing wherever they are cut.
TEST(PrettyJsonWriterTest, WordsAcrossPieceBoundariesAreFound)
{
    const struct {
        const char* text;
        int status;
    } cases[] = {
        {"xWARNINGx", 1}, {"FAIWARNINGL", 1}, {"xxFAILxx", 2}, {"ERRORWARNING", 3}, {"ERRO R", 0}, {"WARNIN", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // Tries each pair of cuts, including those that leave pieces empty. "ERRORWARNING" has 12
        // characters, so there are 13 * 14 / 2 = 91 pairs.
        for (size_t first = 0; first <= text.size(); ++first) {
            for (size_t second = first; second <= text.size(); ++second) {
                // The scan carries its state from one piece to the next, so each pair of cuts
                // needs a new one.
                StatusScan scan;
                scan.Scan(text.data(), first);
                scan.Scan(text.data() + first, second - first);
                scan.Scan(text.data() + second, text.size() - second);
                EXPECT_EQ(scan.Apply(0), c.status) << text << " cut at " << first << " and " << second;
            }
        }
    }
}

// A small GPU-like document through both sinks: the frame streamed with the
// report written into it node by node, and the frame built as one tree with
// the same calls going into a TreeSink.
template <typename Fill> void expect_frames_agree(Fill fill)
{
    // The fill runs seven times, once for the tree and once for each of the six piece sizes. It
    // must therefore build new nodes on every run and must not depend on anything left by an
    // earlier one.
    CheckDocument tree("GPU");
    TreeSink treeSink(tree.Group());
    fill(static_cast<ReportSink&>(treeSink));

    for (size_t pieceSize : kPieceSizes) {
        std::string streamed;
        int status = 0;
        {
            DocumentWriter document(
                "GPU", [&streamed](const char* text, size_t length) { streamed.append(text, length); }, pieceSize);
            fill(document.Group());
            // Finish comes after the fill and before the comparison, since the closing part of the
            // frame has to be in the text by then. Its status starts from 0, like the scan below.
            status = document.Finish(0);
        }
        EXPECT_EQ(streamed, tree.Text()) << "pieces of " << pieceSize;
        EXPECT_EQ(status, scan_status(tree.Text(), 0));
    }
}

// Mixes finished nodes, nodes opened step by step and text nodes, with slashes, quotes and a NUL
// in them. WARNING and FAIL appear too, but the ERROR of the first node decides the status: 3.
TEST(DocumentWriterTest, StreamedFrameEqualsTheTreeFrame)
{
    expect_frames_agree([](ReportSink& group) {
        json_object* error = json_object_new_object();
        JsonNode::AddJsonNode(error, "Level Zero Drivers", "ERROR", "no loader", "", 0,
                              std::string("Initialization error"));
        // The node is handed over to the sink, so no put follows.
        group.Add(error);
        DeferredNodeSink section(group, "OpenCL Drivers", "INFO");
        json_object* count = json_object_new_object();
        JsonNode::AddJsonNode(count, "Platform number", "INFO", uint64_t{1});
        section.Add(count);
        section.BeginNode("Platform # 0", "INFO", "", "clGetPlatformInfo(...)", 0);
        section.BeginNode("Devices", "INFO", "", "", 2);
        json_object* device = json_object_new_object();
        JsonNode::AddJsonNode(device, "Device # 0", "INFO", "Name/with slash", "", 0, json_object_new_object());
        section.Add(device);
        // Closes "Devices" only. The text nodes that follow go into "Platform # 0", beside it,
        // until the next EndNode closes that as well; Close then ends the section.
        section.EndNode();
        // The length of 4 keeps the NUL and what comes after it in the value.
        section.AddText("Text \"node\"", "WARNING", "a message", "a/command", 3, std::string("x\0y\n", 4));
        section.AddText("Plain", "INFO", "", "", 0, "");
        section.AddText("Plain head", "FAIL", "a message", "a command", 2, "a value");
        section.EndNode();
        section.Close();
    });
}

// Nothing is added before Close, yet the node must appear just as the tree frame shows it.
TEST(DocumentWriterTest, UnusedDeferredNodeIsWrittenEmpty)
{
    expect_frames_agree([](ReportSink& group) {
        DeferredNodeSink section(group, "Empty", "INFO");
        section.Close();
    });
}

// The pieces total 28890 bytes, so reservations of 0 and 3 must grow while 1 MiB has room to
// spare. The NUL in each piece shows that lengths are used, not string ends.
TEST(DocumentTextTest, HoldsEveryByteWhateverWasReserved)
{
    for (size_t reserved : {size_t{0}, size_t{3}, size_t{1 << 20}}) {
        DocumentText text;
        text.Reserve(reserved);
        std::string expected;
        for (int i = 0; i < 5000; ++i) {
            std::string piece = std::to_string(i) + std::string(1, '\0') + ",";
            text.Append(piece.data(), piece.size());
            expected += piece;
        }
        EXPECT_EQ(text.View(), expected) << reserved;
        // Release gives the caller an array to free with delete[], and leaves the text object
        // empty, as the View check below shows.
        std::unique_ptr<char[]> released(text.Release());
        EXPECT_EQ(std::string(released.get(), expected.size()), expected) << reserved;
        EXPECT_EQ(released[expected.size()], '\0') << reserved;
        EXPECT_TRUE(text.View().empty()) << reserved;
    }
    DocumentText empty;
    // Even with nothing appended there must be a buffer holding the terminating NUL.
    std::unique_ptr<char[]> released(empty.Release());
    EXPECT_STREQ(released.get(), "");
}

// Each added object carries two members, which are merged into the root one by one. The second
// round replaces "A" in its first place and appends "INFO", while "ERROR" from the first round
// stays: the order is A, ERROR, INFO.
TEST(TreeSinkTest, RepeatedNameReplacesTheEarlierNodeInPlace)
{
    json_object* root = json_object_new_object();
    TreeSink sink(root);
    for (const char* retVal : {"ERROR", "INFO"}) {
        json_object* node = json_object_new_object();
        JsonNode::AddJsonNode(node, "A", retVal, std::string("x"));
        JsonNode::AddJsonNode(node, retVal, "INFO", std::string("y"));
        sink.Add(node);
    }
    EXPECT_STREQ(json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN),
                 "{\"A\":{\"RetVal\":\"INFO\",\"Value\":\"x\"},\"ERROR\":{\"RetVal\":\"INFO\",\"Value\":\"y\"},"
                 "\"INFO\":{\"RetVal\":\"INFO\",\"Value\":\"y\"}}");
    json_object_put(root);
}

} // namespace
