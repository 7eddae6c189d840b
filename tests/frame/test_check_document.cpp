/*
 * Holds fixed the text a check hands out and the number drawn from it. A frame is built around a
 * group node, nodes are added to that group, and the printed result is compared byte for byte. The
 * status scan, the raw copy and the version buffer are tested apart from the frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "JsonNode.h"
#include "check_document.h"

namespace {

// Severity decides, not position: "ERROR then WARNING" stays 3. Matching is case-sensitive, also
// hits inside longer words and message text, and a start of 3 survives a text without any of the
// words.
TEST(StatusScanTest, LaterWordsOverrideEarlierOnes)
{
    const struct {
        const char* text;
        int start;
        int status;
    } cases[] = {
        {"all INFO", 0, 0},
        {"all INFO", 3, 3},
        {"a WARNING", 0, 1},
        {"WARNING and FAIL", 0, 2},
        {"FAILED inside a word", 0, 2},
        {"ERROR then WARNING", 0, 3},
        {"\"Message\": \"ERROR in text\", \"RetVal\": \"INFO\"", 0, 3},
        {"warning error fail", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_status(c.text, c.start), c.status) << c.text;
}

TEST(CheckDocumentTest, FrameIsPrettyPrintedWithEscapedSlashes)
{
    CheckDocument document("GPU");
    JsonNode::AddJsonNode(document.Group(), "Memory bandwidth, GB/s", "INFO", std::string("/opt/x"));
    EXPECT_EQ(document.Text(), "{\n"
                               "  \"Value\":{\n"
                               "    \"GPU\":{\n"
                               "      \"RetVal\":\"INFO\",\n"
                               "      \"Value\":{\n"
                               "        \"Memory bandwidth, GB\\/s\":{\n"
                               "          \"RetVal\":\"INFO\",\n"
                               "          \"Value\":\"\\/opt\\/x\"\n"
                               "        }\n"
                               "      }\n"
                               "    }\n"
                               "  }\n"
                               "}");
}

TEST(CheckDocumentTest, CopyHasTheLengthAndATerminatingNul)
{
    // The explicit length keeps the bytes after the embedded NUL; hence memcmp below too.
    std::string text("{a\0b}", 5);
    char* copy = copy_document(text);
    EXPECT_EQ(std::memcmp(copy, text.data(), 5), 0);
    EXPECT_EQ(copy[5], '\0');
    delete[] copy;
}

TEST(CheckDocumentTest, ApiVersionIsWrittenIntoTheSameBuffer)
{
    static char buffer[kApiVersionSize];
    // Filling with 'x' proves that the terminating NUL comes from the call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(write_api_version(buffer), buffer);
    EXPECT_EQ(write_api_version(buffer), buffer);
    EXPECT_STREQ(buffer, "0.1");
}

} // namespace
