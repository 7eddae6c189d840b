// checkhost's one-pass scan of a document against json-c: where it answers,
// its compact text and group texts are json-c's; what json-c would rewrite
// it leaves to the parse.
#include <gtest/gtest.h>

#include <string>

#include "document_scan.h"
#include "document_scan_reference.h"

namespace {

void expect_like_json_c(const std::string& text)
{
    DocumentScan scan, expected;
    ASSERT_TRUE(reference_scan(text, expected)) << text;
    ASSERT_TRUE(scan_document(text, scan)) << text;
    EXPECT_EQ(scan.compact, expected.compact) << text;
    EXPECT_EQ(scan.groups, expected.groups) << text;
}

TEST(DocumentScanTest, JsonCsOwnTextsGiveJsonCsAnswers)
{
    const char* texts[] = {
        "{\"Value\":{}}",
        "{\n  \"Value\":{\n    \"GPU\":{\n      \"RetVal\":\"INFO\",\n      \"Value\":{\n      }\n    }\n  }\n}",
        "{ \"a\": [ ], \"Value\": { \"G\": [1, -9223372036854775808, 18446744073709551615, 1.50, 1e5, -0.0, "
        "true, false, null, [], {}], \"H\": \"x\" }, \"z\": 0 }",
        "{\"Value\":{\"Path\":\"\\/opt\\/x\",\"esc\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001F\\u0041\\u0000\","
        "\"raw\":\"\xc3\xa9\xff\x7f\"}}",
        "{\"Value\":{\"n\\/ame\":{\"Message\":\"ERROR\",\"RetVal\":\"INFO\",\"Value\":\"\"}}}",
    };
    for (const char* text : texts)
        expect_like_json_c(text);

    // A document with many members, past the small-object check for repeats.
    std::string many = "{\"Value\":{";
    for (int i = 0; i < 40; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]}";
    expect_like_json_c(many + "}}");
}

TEST(DocumentScanTest, WhatJsonCWouldRewriteIsLeftToTheParse)
{
    std::string repeated40 = "{\"Value\":{";
    for (int i = 0; i < 40; ++i)
        repeated40 += "\"" + std::to_string(i % 39) + "\":1,";
    repeated40.back() = '}';
    repeated40 += "}";

    const std::string texts[] = {
        "{\"Value\":{\"a\":1,\"a\":2}}",      // a repeated name
        repeated40,                             // ... among many
        "{\"Value\":{},\"Value\":{}}",          // the holder twice
        "{\"Value\":{\"a\":-0}}",               // json-c writes 0
        "{\"Value\":{\"a\":01}}",               // json-c writes 1
        "{\"Value\":{\"a\":18446744073709551616}}", // clamped
        "{\"Value\":{\"a\":-9223372036854775809}}", // clamped
        "{\"Value\":{\"a\":TRUE}}",             // json-c writes true
        "{\"Value\":{\"a\":NaN}}",              // no JSON number
        "{\"Value\":{\"a\":\"\\u00e9\"}}",      // json-c writes UTF-8
        "{\"Value\":{\"a\":\"tab\there\"}}",    // a raw control character
        "{\"Value\":{\"a\\u0000b\":1}}",        // json-c cuts the name
        "{\"Value\":{}} trailing",              // json-c stops before it
        "{\"Value\":[]}",                       // no usable document
        "{\"value\":{}}",
        "[{\"Value\":{}}]",
        "{\"Value\":{\"a\":1,}}",
        "",
    };
    for (const std::string& text : texts) {
        DocumentScan scan;
        scan.compact = "untouched";
        EXPECT_FALSE(scan_document(text, scan)) << text;
        EXPECT_TRUE(scan.compact.empty() && scan.groups.empty()) << text;
    }

    std::string deep = "{\"Value\":{\"a\":";
    for (int i = 0; i < 300; ++i)
        deep += "[";
    for (int i = 0; i < 300; ++i)
        deep += "]";
    DocumentScan scan;
    EXPECT_FALSE(scan_document(deep + "}}", scan)) << "nesting past the parser's limit";
}

} // namespace
