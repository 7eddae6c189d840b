// The tree view reads each check's document from the scan that the verdict
// and --json read: its node lines are held against the walk of json-c's tree
// of the whole document that it replaced, for documents in json-c's own form
// and for those checkhost reads through json-c.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_document.h"
#include "documents/document_scan.h"
#include "reporting/render.h"
#include "tree_reference.h"

namespace {

// What run_check keeps of a returned document: its scan, or that of
// json-c's compact text where the scan leaves the text to json-c.
CheckResult scanned_result(const Check& check, const std::string& text)
{
    CheckResult result;
    result.check = &check;
    result.text = text;
    result.returned = true;
    if (!scan_document(text, result.scan)) {
        JsonPtr document = parse_json(text);
        EXPECT_NE(document, nullptr) << text;
        EXPECT_TRUE(scan_compact_document(compact_text(document.get()), result.scan)) << text;
    }
    return result;
}

std::string node(const std::string& name, const std::string& members)
{
    return "\"" + name + "\":{" + members + "}";
}

const std::string kDocuments[] = {
    // The fake GPU check's hand-written text: escapes, blanks, verbosity levels.
    "{\n  \"Value\" :{\"GPU\":  { \"RetVal\" : \"INFO\",\n \"Value\": {\"Sl\\/ash \\u00e9\": {\"Message\":\"a } and "
    "\\\" quote\", \"RetVal\":\"INFO\",\"Value\":1.50},\n  \"Hidden detail\": {\"Verbosity\": 1, \"RetVal\": "
    "\"WARNING\", \"Value\": \"level one\"},\n  \"Deep detail\": {\"Verbosity\": 2, \"RetVal\": \"INFO\", "
    "\"Value\": \"level [two]\"}}}  }\n}",
    // Values and messages of every kind, nodes in plain objects, null members.
    "{\"Value\":{\"G\":{\"RetVal\":\"FAIL\",\"Value\":{" +
        node("text", "\"RetVal\":\"INFO\",\"Value\":\"a\\/b \\u0001 \\u001b[31m\"") + "," +
        node("number", "\"RetVal\":\"WARNING\",\"Value\":-12.50e1,\"Message\":7") + "," +
        node("array", "\"RetVal\":\"ERROR\",\"Value\":[1,{\"RetVal\":\"FAIL\"},\"x\\/y\"],\"Message\":[]") + "," +
        node("object message", "\"RetVal\":\"FAIL\",\"Value\":{},\"Message\":{\"a\":[1,2],\"b\":\"\\/\"}") + "," +
        node("nulls", "\"RetVal\":\"INFO\",\"Value\":null,\"Message\":null") + "," +
        node("empty", "\"RetVal\":\"INFO\",\"Value\":\"\",\"Message\":\"\"") + "," +
        node("booleans", "\"RetVal\":\"INFO\",\"Value\":false,\"Message\":true") + "," +
        node("plain", "\"a\":1,\"b\":null,\"c\":{\"d\":\"e\"},\"f\":[],\"g\":\"\"") + "," +
        node("null RetVal", "\"RetVal\":null,\"Value\":{" + node("inner", "\"RetVal\":\"ERROR\"") + "}") +
        "}},\"Top\":\"ERROR\",\"Null\":null}}",
    // RetVal that is no status word: no string, a NUL, an escape.
    "{\"Value\":{\"G\":{\"RetVal\":\"INFO\",\"Value\":{" + node("number", "\"RetVal\":3") + "," +
        node("object", "\"RetVal\":{\"a\":[1,{}],\"b\":\"\\/\",\"c\":{}},\"Value\":1") + "," +
        node("array", "\"RetVal\":[],\"Value\":2") + "," + node("boolean", "\"RetVal\":true") + "," +
        node("deep", "\"RetVal\":" + std::string(40, '[') + std::string(40, ']')) + "," +
        node("cut", "\"RetVal\":\"ERROR\\u0000x\",\"Value\":\"cut \\u0000here\"") + "," +
        node("escaped", "\"RetVal\":\"\\u0046AIL\",\"Message\":\"\\\"quoted\\\"\"") + "}}}}",
    // Verbosity of every kind json-c reads as a number.
    "{\"Value\":{\"G\":{\"RetVal\":\"INFO\",\"Value\":{" + node("one", "\"Verbosity\":1,\"RetVal\":\"INFO\"") + "," +
        node("text two", "\"Verbosity\":\"2\",\"RetVal\":\"INFO\"") + "," +
        node("text 1x", "\"Verbosity\":\" 1x\",\"RetVal\":\"INFO\"") + "," +
        node("text word", "\"Verbosity\":\"high\",\"RetVal\":\"INFO\"") + "," +
        node("fraction", "\"Verbosity\":1.9,\"RetVal\":\"INFO\"") + "," +
        node("exponent", "\"Verbosity\":2e0,\"RetVal\":\"INFO\"") + "," +
        node("huge", "\"Verbosity\":18446744073709551615,\"RetVal\":\"INFO\"") + "," +
        node("huge fraction", "\"Verbosity\":1e300,\"RetVal\":\"INFO\"") + "," +
        node("negative", "\"Verbosity\":-5,\"RetVal\":\"INFO\"") + "," +
        node("true", "\"Verbosity\":true,\"RetVal\":\"INFO\"") + "," +
        node("object", "\"Verbosity\":{\"a\":9},\"RetVal\":\"INFO\"") + "," +
        node("null", "\"Verbosity\":null,\"RetVal\":\"INFO\"") + "}}}}",
    // Texts json-c reads and the scan leaves to it: repeated names, a
    // number json-c rewrites, UTF-8 escapes, a raw control character.
    "{\"Value\":{\"G\":{\"RetVal\":\"INFO\",\"Value\":{\"a\":{\"RetVal\":\"ERROR\"},\"a\":{\"RetVal\":\"FAIL\","
    "\"Value\":01},\"\\u00e9\":\"x\ty\",\"b\":-0}}}}",
    // Bytes that are no UTF-8, in names and values.
    "{\"Value\":{\"G\xff\":{\"RetVal\":\"WARNING\",\"Value\":\"\xc3 \xfe\",\"Message\":\"\xe0\x80\"}}}",
};

TEST(RenderTreeTest, NodeLinesAreThoseOfJsonCsTree)
{
    Check check;
    check.name = "c";
    check.version = "1.0";
    const std::vector<std::string> acceptedSets[] = {{}, {"c/G/array", "c/G/number", "c/G"}};
    for (const std::string& text : kDocuments)
        for (const auto& accepted : acceptedSets)
            for (int verbosity = 0; verbosity <= 2; ++verbosity)
                for (bool color : {false, true}) {
                    RunReport report;
                    report.results.push_back(scanned_result(check, text));
                    report.verdicts.push_back(judge(report.results.back(), accepted));
                    const TreeStyle style{color, verbosity};
                    const std::string tree = render_tree(report, style);
                    const std::string head = tree.substr(0, tree.find('\n') + 1);
                    const std::string expected =
                        head + tree_reference::node_lines(text, style, report.verdicts.back()) + "\n";
                    EXPECT_EQ(tree.substr(0, expected.size()), expected)
                        << text << "\nverbosity " << verbosity << ", colour " << color;
                }
}

TEST(RenderTreeTest, ADocumentWithoutAScanSaysSoInsteadOfItsNodes)
{
    Check check;
    check.name = "c";
    check.version = "1.0";
    RunReport report;
    report.results.emplace_back();
    report.results.back().check = &check;
    report.verdicts.emplace_back();
    EXPECT_EQ(render_tree(report, TreeStyle{}),
              "c 1.0: INFO\n  The document cannot be read.\n\n1 check ran; worst status: INFO\n");
}

// At every verbosity the tree shows each finding that sets the check's
// status, with its path: below a hidden node too; not the lesser or the
// accepted ones.
TEST(RenderTreeTest, FindingsThatSetTheStatusShowWhereVerbosityHidesThem)
{
    Check check;
    check.name = "c";
    check.version = "1.0";
    const std::string text =
        "{\"Value\":{\"G\":{\"RetVal\":\"INFO\",\"Value\":{" +
        node("Sub", "\"Verbosity\":1,\"RetVal\":\"INFO\",\"Value\":{" +
                        node("Bad", "\"RetVal\":\"ERROR\",\"Message\":\"query failed\"") + "," +
                        node("Odd", "\"RetVal\":\"WARNING\",\"Value\":\"x\"") + "," +
                        node("Known", "\"Verbosity\":2,\"RetVal\":\"ERROR\",\"Value\":\"y\"") + "}") +
        "}}}}";
    const struct {
        int verbosity;
        std::vector<std::string> accepted;
        const char* causes; // the lines after the node lines
    } cases[] = {
        {0, {}, "  Sets the status: G/Sub/Bad: ERROR -- query failed\n  Sets the status: G/Sub/Known: ERROR -- y\n"},
        {0, {"c/G/Sub/Known"}, "  Sets the status: G/Sub/Bad: ERROR -- query failed\n"},
        {1, {}, "  Sets the status: G/Sub/Known: ERROR -- y\n"},
        {2, {}, ""},
        {0, {"c/G/Sub/Bad", "c/G/Sub/Known"}, "  Sets the status: G/Sub/Odd: WARNING -- x\n"},
    };
    for (const auto& c : cases) {
        RunReport report;
        report.results.push_back(scanned_result(check, text));
        report.results.back().status = scan_status(text, 0);
        report.verdicts.push_back(judge(report.results.back(), c.accepted));
        const TreeStyle style{false, c.verbosity};
        const std::string tree = render_tree(report, style);
        const std::string head = tree.substr(0, tree.find('\n') + 1);
        const std::string expected =
            head + tree_reference::node_lines(text, style, report.verdicts.back()) + c.causes + "\n";
        EXPECT_EQ(tree.substr(0, expected.size()), expected) << "verbosity " << c.verbosity;
    }
}

} // namespace
