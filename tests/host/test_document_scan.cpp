// checkhost's one-pass scan of a document against json-c: where it answers,
// its compact text, group texts, findings and the status without accepted
// findings are what the parse gives; what json-c would rewrite it leaves to
// the parse, whose compact text it then scans.
#include <gtest/gtest.h>

#include <string>

#include "documents/document_scan.h"
#include "document_scan_reference.h"

namespace {

const std::vector<std::string> kNoneAccepted;

Verdict verdict_accepting(const std::vector<std::string>& accepted)
{
    Verdict verdict;
    verdict.checkName = "c";
    verdict.acceptedPaths = &accepted;
    return verdict;
}

// A check document in json-c's pretty form with the given group members.
std::string pretty(const std::string& groupMembers)
{
    return "{\n  \"Value\":{\n    \"G\":{\n      \"RetVal\":\"INFO\",\n      \"Value\":{\n" + groupMembers +
           "\n      }\n    }\n  }\n}";
}

std::string node(const std::string& name, const std::string& retVal, const std::string& value,
                 const std::string& message = "")
{
    return "\"" + name + "\":{\"RetVal\":" + retVal + (message.empty() ? "" : ",\"Message\":" + message) +
           ",\"Value\":" + value + "}";
}

// A document whose group object holds count members with names alike in
// length and first bytes, then the members given.
std::string alike_names(int count, const std::string& more = "")
{
    std::string text = "{\"Value\":{\"G\":{";
    for (int i = 0; i < count; ++i)
        text += "\"component.name." + std::to_string(1000 + i) + "\":" + std::to_string(i) + ",";
    return text + more + "\"last\":0}}}";
}

TEST(DocumentScanTest, TakesJsonCsOwnTextsAndAgreesWithTheParse)
{
    std::string many = "{\"Value\":{";
    for (int i = 0; i < 40; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]}";
    many += "}}";
    const std::string texts[] = {
        "{\"Value\":{}}",
        pretty(""),
        "{ \"a\": [ ], \"Value\": { \"G\": [1, -9223372036854775808, 18446744073709551615, 1.50, 1e5, -0.0, "
        "true, false, null, [], {}], \"H\": \"x\" }, \"z\": 0 }",
        "{\"Value\":{\"Path\":\"\\/opt\\/x\",\"esc\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001F\\u0041\\u0000\","
        "\"raw\":\"\xc3\xa9\xff\x7f\"}}",
        "{\"Value\":{\"n\\/ame\":{\"Message\":\"ERROR\",\"RetVal\":\"INFO\",\"Value\":\"\"}}}",
        many,
        // Findings at every depth, their messages as text, number, array, object and null.
        pretty(node("a", "\"ERROR\"", "\"the value\"", "\"the message\"") + "," +
               node("b", "\"WARNING\"", "12.50") + "," + node("c", "\"FAIL\"", "[1,\"x\",{\"RetVal\":\"ERROR\"}]") +
               "," + node("d", "\"ERROR\"", "{" + node("e", "\"FAIL\"", "null", "null") + "}") + "," +
               node("f", "\"ERROR\"", "{}", "{\"x\":1}") + "," + node("g", "\"FAIL\"", "true", "-3")),
        // RetVal as null (not a node), as a number and with a NUL after the word.
        pretty(node("h", "null", "{" + node("i", "\"ERROR\"", "\"below\"") + "}") + "," + node("j", "3", "\"x\"") +
               "," + node("k", "\"ERROR\\u0000x\"", "\"cut \\u0000here\"")),
        // Control characters and bytes that are no UTF-8 in names and messages.
        pretty(node("tab\\there \\u0001", "\"ERROR\"", "\"\\u001b[31m \\u007f \xff\xfe \xc3\"")),
        // Groups that hold groups, and status words outside any node.
        "{\"Value\":{\"A\":{\"B\":{" + node("n", "\"WARNING\"", "\"ERROR in text\"") + "}},\"C\":\"FAIL\"},"
        "\"Note\":\"ERROR\"}",
        // Names alike in length and first bytes, in a small object and in large ones.
        "{\"Value\":{\"abcdefghijklmnop1\":1,\"abcdefghijklmnop2\":2,\"abcdefgh\":3,\"abcdefgx\":4}}",
        alike_names(16),
        alike_names(300),
    };
    for (const std::string& text : texts) {
        DocumentScan scan;
        EXPECT_TRUE(scan_document(text, scan)) << text;
        EXPECT_EQ(scan_difference(text, verdict_accepting(kNoneAccepted)), "") << text;
    }
}

TEST(DocumentScanTest, AcceptedFindingsLeaveTheStatusAsTheCutCopyGivesIt)
{
    const std::string text = pretty(node("a", "\"ERROR\"", "{" + node("b", "\"FAIL\"", "1") + "}") + "," +
                                    node("c", "\"WARNING\"", "\"w\"") + "," + node("d", "\"FAIL\"", "{}") + "," +
                                    node("e", "\"INFO\"", "\"ERROR\""));
    const std::vector<std::vector<std::string>> acceptedSets = {
        {"c/G/a"},                         // with what is below it
        {"c/G/a/b"},                       // below a finding that stays
        {"c/G/c", "c/G/d"},                // the last members of their object
        {"c/G/a", "c/G/c", "c/G/d", "c/G/e"}, // every member: an empty object stays
        {"c/G"},                           // the group node itself
        {"c/G/e"},                         // an INFO node whose text says ERROR
        {"c/G/c/"},                        // a trailing slash
        {"c/G/cd"},                        // not a path prefix
    };
    for (const auto& accepted : acceptedSets) {
        const Verdict verdict = verdict_accepting(accepted);
        EXPECT_EQ(scan_difference(text, verdict), "") << accepted.front();
        DocumentScan scan;
        ASSERT_TRUE(scan_document(text, scan));
        std::vector<Finding> findings;
        find_findings(scan, verdict, findings);
        EXPECT_FALSE(findings.empty());
    }
}

TEST(DocumentScanTest, WhatJsonCWouldRewriteIsLeftToTheParse)
{
    std::string repeated40 = "{\"Value\":{";
    for (int i = 0; i < 40; ++i)
        repeated40 += "\"" + std::to_string(i % 39) + "\":1,";
    repeated40.back() = '}';
    repeated40 += "}";
    std::string repeated40Spelt = "{\"Value\":{\"a/b\":0,";
    for (int i = 0; i < 38; ++i)
        repeated40Spelt += "\"" + std::to_string(i) + "\":1,";
    repeated40Spelt += "\"a\\/b\":2}}";
    std::string deep = "{\"Value\":{\"a\":";
    for (int i = 0; i < 220; ++i)
        deep += "[";
    for (int i = 0; i < 220; ++i)
        deep += "]";
    deep += "}}";

    const std::string texts[] = {
        "{\"Value\":{\"a\":1,\"a\":2}}",              // a repeated name
        "{\"Value\":{\"a\\/b\":1,\"\\u0041\":2,\"A\":3}}",  // ... spelt two ways
        repeated40,                                     // ... among many
        repeated40Spelt,                                // ... spelt two ways among many
        alike_names(300, "\"component.name.1150\":1,"),  // ... among names alike
        alike_names(300, "\"component.name.1\\u00310\\u0030\":1,"),
        pretty(node("a", "\"ERROR\"", "1") + "," + node("a", "\"INFO\"", "2")), // a repeated node
        "{\"Value\":{},\"Value\":{}}",                  // the holder twice
        "{\"Value\":{\"a\":-0}}",                       // json-c writes 0
        "{\"Value\":{\"a\":01}}",                       // json-c writes 1
        "{\"Value\":{\"a\":18446744073709551616}}",     // clamped
        "{\"Value\":{\"a\":-9223372036854775809}}",     // clamped
        "{\"Value\":{\"a\":TRUE}}",                     // json-c writes true
        "{\"Value\":{\"a\":NaN}}",                      // no JSON number
        "{\"Value\":{\"a\":\"\\u00e9\"}}",              // json-c writes UTF-8
        "{\"Value\":{\"a\":\"tab\there\"}}",            // a raw control character
        "{\"Value\":{\"a\\u0000b\":1}}",                // json-c cuts the name
        "{\"Value\":{\"a\":'x'}}",                      // single quotes
        "{\"Value\":{\"a\":1}}\v",                      // a blank json-c knows and the scan does not
        deep,                                           // nesting near the parser's limit
        "{\"Value\":{}} trailing",                      // json-c stops before it
        "{\"Value\":[]}",                               // no usable document
        "{\"value\":{}}",
        "[{\"Value\":{}}]",
        "{\"Value\":{\"a\":1,}}",
        "{\"Value\":{\"a\":\"\xff",                     // cut short
        "",
    };
    for (const std::string& text : texts) {
        DocumentScan scan;
        scan.compact = "untouched";
        EXPECT_FALSE(scan_document(text, scan)) << text;
        EXPECT_TRUE(scan.compact.empty() && scan.groups.empty() && scan.members.empty()) << text;
        for (const auto& accepted : {kNoneAccepted, std::vector<std::string>{"c/G/a"}})
            EXPECT_EQ(scan_difference(text, verdict_accepting(accepted)), "") << text;
    }
}

// Every place in a word of eight bytes where a string can end, hold an
// escape or a raw control character, or a run of blanks can end; and near
// the end of the text, which is read a byte at a time.
TEST(DocumentScanTest, StringsAndBlanksEndAnywhereInAWord)
{
    for (size_t length = 0; length <= 40; ++length) {
        const std::string x(length, 'x');
        const std::string line = "\n" + std::string(length, ' ');
        const std::string taken[] = {
            "{\"Value\":{\"" + x + "\":\"" + x + "\"}}",
            "{\"Value\":{\"" + x + "\\/\":\"" + x + "\\n" + x + "\\u0001\\\"\"}}",
            "{" + line + "\"Value\":{" + line + "\t" + line + "\"a\":1" + line + " \r}" + line + "}" + line,
        };
        const std::string refused[] = {
            "{\"Value\":{\"a\":\"" + x + "\x01\"}}",
            // The highest control byte: the word-wide test for "below 0x20"
            // must take it at every place in a word.
            "{\"Value\":{\"a\":\"" + x + "\x1f\"}}",
            "{\"Value\":{\"a\":\"" + x,
            "{\"Value\":{\"a\":\"" + x + "\\",
            "{\"Value\":{\"a\":1" + line + "\v}}",
        };
        for (const std::string& text : taken) {
            DocumentScan scan;
            EXPECT_TRUE(scan_document(text, scan)) << text;
            EXPECT_EQ(scan_difference(text, verdict_accepting(kNoneAccepted)), "") << text;
        }
        for (const std::string& text : refused) {
            DocumentScan scan;
            EXPECT_FALSE(scan_document(text, scan)) << text;
            EXPECT_EQ(scan_difference(text, verdict_accepting(kNoneAccepted)), "") << text;
        }
    }
}

} // namespace
