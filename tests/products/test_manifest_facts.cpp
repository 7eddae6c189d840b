// Manifests read from their plain text against the facts of json-c's tree of
// the same text; whatever the plain reader does not take is json-c's to parse.
#include <gtest/gtest.h>

#include <string>

#include "manifest_facts.h"
#include "manifest_tree_facts.h"

namespace {

// Quotes a text that is there, so a failure message tells an empty text ("") from one that is
// absent, (none).
std::string show(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "(none)"; }

std::string show(const ManifestFacts& facts)
{
    return std::string(facts.visible ? "visible" : "hidden") + " description " + show(facts.texts.description) +
           " title " + show(facts.texts.title) + " version " + show(facts.texts.version);
}

// Both arguments are pasted in as raw JSON. That lets a case pass broken or unusual text, such as
// a visible value with its own quotes, which a JSON builder would not write.
std::string localized(const std::string& entries, const std::string& visible = "true")
{
    return R"({"visible": )" + visible + R"(, "display": {"localized": [)" + entries + "]}}";
}

const char kGerman[] = R"({"language": "de-de", "title": "Komponente", "description": "Teil", "version": "1.0"})";
// Differs from the German entry in each text, so the facts show which entry was chosen. The first
// two cases hold both in either order, and English has to win in both.
const char kEnglish[] = R"({"language": "en-us", "title": "Component", "description": "Part", "version": "1.0"})";

// Asks two things of each text: whether the plain reader takes it at all, and, if so, whether its
// facts equal those of json-c's tree. A reader that took too much would fail just as one that took
// too little.
TEST(ManifestFactsTest, PlainTextGivesTheTreesFactsAndTheRestIsLeftToJsonC)
{
    // Cases marked true must be read without json-c; for the others the reader has to decline,
    // even where the text is valid JSON. In the case of repeated members the last display counts,
    // then its last localized, so the title is "D".
    const struct {
        const char* name;
        std::string text;
        bool plain; // taken by the plain reader
    } cases[] = {
        {"German, then English", localized(std::string(kGerman) + ", " + kEnglish), true},
        {"English, then German", localized(std::string(kEnglish) + ", " + kGerman), true},
        {"no English: the first entry", localized(kGerman), true},
        {"English without a description clears it",
         localized(std::string(kGerman) + R"(, {"language": "en-us", "title": "T"})"), true},
        {"null texts", localized(R"({"language": null, "title": null, "description": "d"})"), true},
        {"entries that are no objects", localized(std::string(R"(1, "x", null, [], )") + kEnglish), true},
        {"a language that is a number", localized(R"({"language": 5, "title": "T"})"), true},
        {"hidden", localized(kEnglish, "false"), true},
        {"visible null", localized(kEnglish, "null"), true},
        {"no visible member", R"({"display": {"localized": []}})", true},
        {"empty object", "{}", true},
        {"display no object", R"({"visible": true, "display": "x"})", true},
        {"localized no array", R"({"visible": true, "display": {"localized": {"title": "T"}}})", true},
        {"repeated members: the last counts",
         R"({"visible": true, "visible": false, "visible": true, "display": {"localized": [{"title": "A"}]},)"
         R"( "display": {"localized": [{"title": "B", "title": "C"}], "localized": [{"title": "D"}]}})",
         true},
        {"a later display that is no object", R"({"visible": true, "display": {"localized": [{"title": "A"}]},)"
                                              R"( "display": [1]})",
         true},
        {"escapes other than \\u", localized(R"({"title": "A \"q\" \/ \\ \b\f\n\r\t end"})"), true},
        {"other members of every kind",
         R"({"id": -12.5, "list": [true, false, null, {"a": [0]}], "visible": true, "x": {"y": "z"}})", true},
        {"white space around everything", " \n\t{ \"visible\" :\r true , \"display\" : { } } \n ", true},
        {"UTF-8 text", localized(R"({"title": "Komponente f\u00fcr"})"), false},
        {"UTF-8 bytes", localized("{\"title\": \"Komponente f\xc3\xbcr\"}"), true},
        {"visible as a text", localized(kEnglish, "\"yes\""), false},
        {"visible as a number", localized(kEnglish, "1"), false},
        {"visible as an object", localized(kEnglish, "{}"), false},
        {"a title that is a number", localized(R"({"title": 12})"), false},
        {"a title that is true", localized(R"({"title": true})"), false},
        {"a description that is an object", localized(R"({"description": {"a": 1}})"), false},
        {"a \\u escape", localized(R"({"title": "\u0041"})"), false},
        {"a NUL escape", localized(R"({"title": "A\u0000B"})"), false},
        {"a control character", localized("{\"title\": \"A\tB\"}"), false},
        {"comment", R"({"visible": true /* shown */})", false},
        {"trailing comma", R"({"visible": true,})", false},
        {"text after the object", R"({"visible": true} trailing)", false},
        {"a second object", R"({"visible": false}{"visible": true})", false},
        {"an array", R"([{"visible": true}])", false},
        {"cut short", R"({"visible": true, "display": {)", false},
        {"a long number", R"({"n": 12345678901234567890, "visible": true})", false},
        {"an exponent", R"({"n": 1e5, "visible": true})", false},
        {"a leading zero", R"({"n": 01, "visible": true})", false},
        {"deep nesting", "{\"a\": " + std::string(40, '[') + std::string(40, ']') + ", \"visible\": true}", false},
        {"vertical tab as white space", "{\"visible\":\vtrue}", false},
        {"byte order mark", "\xef\xbb\xbf{\"visible\": true}", false},
        {"empty text", "", false},
    };
    for (const auto& c : cases) {
        // The tree's facts are worked out for each text, also for those that are no JSON. The size
        // is passed along, so the text's end does not depend on a closing NUL.
        ManifestFacts expected = tree_facts(c.text.data(), c.text.size());
        // A new object for each case, so no fact from the text before can make this one look
        // right.
        ManifestFacts read;
        bool plain = read_manifest_facts(c.text.data(), c.text.size(), read);
        EXPECT_EQ(plain, c.plain) << c.name;
        // When the reader declines, its facts are not looked at: a caller may use them only after
        // a true result.
        if (plain) {
            // The message shows both sets of facts, since the name of the case alone would not
            // tell which one differs.
            EXPECT_TRUE(same_facts(read, expected)) << c.name << ": " << show(read) << ", json-c: " << show(expected);
        }
    }
}

} // namespace
