// The expect file's grammar, the name patterns of its rules and of accepted
// paths, and the version order its rules compare in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/accept.h"
#include "settings/expect_file.h"
#include "settings/glob.h"
#include "documents/document_scan.h"
#include "running/module_loader.h"
#include "temp_dir.h"
#include "reporting/render.h"
#include "verdict/expectations.h"
#include "verdict/gpu_inventory.h"
#include "verdict/judge_run.h"

namespace {

// Each row is parsed on its own and rendered back by expect_rule_text, so one string comparison
// covers both the reading and the writing. The canonical form drops comments, byte-order mark and
// line end, collapses blanks and puts the filters in a fixed order: type, platform, name for
// OpenCL, and vendor, driver for PCI. Inside quotes a "#" is text, so "A # B" survives while "#
// none here" does not.
TEST(ExpectFileTest, RulesAreReadIntoTheirCanonicalForm)
{
    const struct {
        const char* line;
        // Rules written differently but meaning the same end in this one form. "type cpu" moves
        // ahead of the platform and the name, and \x1B comes back as \x1b.
        const char* canonical;
    } cases[] = {
        {"opencl devices >= 4 type gpu platform \"Intel*\"", "opencl devices >= 4 type gpu platform \"Intel*\""},
        {"\topencl   devices = 0   # none here", "opencl devices = 0"},
        {"opencl devices <= 2 name \"A # B\" platform \"P\" type cpu", "opencl devices <= 2 type cpu platform \"P\" name \"A # B\""},
        {"level_zero devices = 4 name \"Arc?\"", "level_zero devices = 4 name \"Arc?\""},
        {"opencl driver version >= 23.17.1 platform \"Intel*\"", "opencl driver version >= 23.17.1 platform \"Intel*\""},
        {"level_zero driver version = 1:1.3-5", "level_zero driver version = 1:1.3-5"},
        {"ignore opencl platform \"Say \\\"hi\\\" \\*\"", "ignore opencl platform \"Say \\\"hi\\\" \\*\""},
        {"ignore level_zero", "ignore level_zero"},
        {"opencl devices <= 1000000", "opencl devices <= 1000000"},
        {"ignore level_zero\r\n", "ignore level_zero"},
        {"\xEF\xBB\xBFignore level_zero", "ignore level_zero"},
        {"opencl driver version >= \"1.0 beta\"", "opencl driver version >= \"1.0 beta\""},
        {"opencl driver version >= \"Oclgrind 21.10\" platform \"Oclgrind\"",
         "opencl driver version >= \"Oclgrind 21.10\" platform \"Oclgrind\""},
        {"level_zero driver version = \"2.0 \\\"beta\\\"\"", "level_zero driver version = \"2.0 \\\"beta\\\"\""},
        {"opencl devices = 1 name \"GPU \\?\"", "opencl devices = 1 name \"GPU \\?\""},
        // Escapes: control bytes and bytes that are not UTF-8 stay escapes,
        // a wildcard written as \xHH stays a literal one, \a is a.
        {"ignore opencl platform \"a\\nb\\tc\\x1B\\x2a\\xff\\a\xC3\xA9\"",
         "ignore opencl platform \"a\\nb\\tc\\x1b\\*\\xffa\xC3\xA9\""},
        {"pci gpus >= 2 driver \"i9*\"  vendor \"8086\"", "pci gpus >= 2 vendor \"8086\" driver \"i9*\""},
        {"pci gpus = 0", "pci gpus = 0"},
        {"job user \"slurm\"", "job user \"slurm\""},
    };
    for (const auto& c : cases) {
        const std::vector<ExpectRule> rules = parse_expect_text(c.line, "f");
        // An assertion and not an expectation, because rules[0] is read next and would be out of
        // bounds in an empty vector.
        ASSERT_EQ(rules.size(), 1u) << c.line;
        // Checked before the rendered text, so that a failing row shows the parser's own message
        // and not just a differing string.
        EXPECT_EQ(rules[0].error, "") << c.line;
        EXPECT_EQ(expect_rule_text(rules[0]), c.canonical);
    }
}

// The message is part of the contract: it names what would have been accepted at the point where
// reading stopped, then the word found there. Faults of quoting and escapes have a shorter form
// without "found", since the trouble lies inside or beside a name. The text is compared whole, so
// rewording a message means changing its row.
TEST(ExpectFileTest, ALineThatCannotBeReadSaysWhatWasExpectedThere)
{
    const struct {
        // A std::string because one row holds a NUL byte, at which a plain C string would end.
        // That row passes its length of 10: four letters, the NUL, the escape byte and the four
        // characters of " = 4". Its message has to show both control bytes as \xHH.
        std::string line;
        const char* error;
    } cases[] = {
        {"gpus = 4", "expected \"opencl\", \"level_zero\", \"ignore\", \"pci\" or \"job\" here, found gpus"},
        {"opencl devices", "expected \"=\", \">=\" or \"<=\" here, found the end of the line"},
        {"opencl devices > 4", "expected \"=\", \">=\" or \"<=\" here, found >"},
        {"opencl devices = -1", "expected a number of devices from 0 to 1000000 here, found -1"},
        {"opencl devices = 99999999", "expected a number of devices from 0 to 1000000 here, found 99999999"},
        {"opencl devices = 4 type fpga", "expected \"gpu\", \"cpu\" or \"accelerator\" here, found fpga"},
        {"opencl devices = 4 type gpu type cpu", "expected \"type\" only once here, found cpu"},
        {"opencl devices = 4 platform Intel", "expected a name in double quotes after \"platform\" here, found Intel"},
        {"opencl devices = 4 name \"a\" name \"b\"", "expected \"name\" only once here, found \"b\""},
        {"level_zero devices = 4 platform \"x\"", "expected \"name\" here, found platform"},
        {"opencl driver version >= ", "expected a version with a number here, found the end of the line"},
        {"opencl driver version >= abc", "expected a version with a number here, found abc"},
        {"opencl driver version >= \"\"", "expected a version with a number here, found \"\""},
        {"opencl driver version >= 1..2", "expected a version with a number here, found 1..2"},
        {"level_zero driver version <= 2.", "expected a version with a number here, found 2."},
        {"ignore opencl platform \"a\\xZ1\"", "two hex digits after \\x in \"a\\x"},
        {std::string("gpus\0\x1b = 4", 10), "expected \"opencl\", \"level_zero\", \"ignore\", \"pci\" or \"job\" here, found gpus\\x00\\x1b"},
        {"level_zero driver version >= 1 platform \"x\"", "expected the end of the line here, found platform"},
        {"opencl driver versions >= 1", "expected \"version\" here, found versions"},
        {"ignore opencl \"Clover\"", "expected \"platform\" here, found \"Clover\""},
        {"ignore level_zero please", "expected the end of the line here, found please"},
        {"ignore opencl platform \"Clover", "a closing double quote after \"Clover"},
        {"ignore opencl platform \"Clover\"x", "a blank after the name \"Clover\""},
        {"ignore opencl platform\"Clover\"", "a blank before the double quote after platform"},
        {"pci gpus = 2 vendor 8086", "expected a name in double quotes after \"vendor\" here, found 8086"},
        {"pci gpus = 2 bus \"0\"", "expected \"vendor\" or \"driver\" here, found bus"},
        {"pci gpus = 2 driver \"a\" driver \"b\"", "expected \"driver\" only once here, found \"b\""},
        {"pci devices = 2", "expected \"gpus\" here, found devices"},
        {"job user slurm", "expected a name in double quotes after \"user\" here, found slurm"},
        {"job user \"slurm\" now", "expected the end of the line here, found now"},
    };
    for (const auto& c : cases) {
        // The comment and the blank line in front make no rules but still count as lines, which
        // puts the line under test at 3.
        const std::vector<ExpectRule> rules = parse_expect_text("# first\n\n" + c.line + "\n", "expect");
        ASSERT_EQ(rules.size(), 1u) << c.line;
        // An unreadable line is not dropped. It stays in the list as a rule of its own kind,
        // carrying its line number and message, so that it can be reported later among the judged
        // rules.
        EXPECT_EQ(rules[0].kind, ExpectKind::Unreadable) << c.line;
        EXPECT_EQ(rules[0].line, 3);
        EXPECT_EQ(rules[0].error, c.error) << c.line;
    }
}

// The same matcher serves names with and without escapes, so the rows set the flag one way and the
// other. Matching is case-sensitive and covers the whole text: "Device ?" does not match "Device
// 10", as one "?" stands for exactly one character, while "*" may stand for none.
TEST(ExpectFileTest, NamePatterns)
{
    const struct {
        const char* pattern;
        const char* text;
        // Whether a backslash makes the next character literal. With false it is an ordinary
        // character: the pattern \* then means a backslash followed by anything, and so matches
        // \x. With true the same pattern matches only a star.
        bool escapes;
        bool matches;
    } cases[] = {
        {"Intel*", "Intel(R) OpenCL Graphics", false, true},
        {"Intel*", "intel", false, false},
        {"*GPU*", "Arc GPU 0", false, true},
        {"Device ?", "Device 10", false, false},
        {"a*b*c", "aXXbYYbc", false, true},
        {"", "", false, true},
        {"*", "", false, true},
        {"\\*", "*", true, true},
        {"\\*", "x", true, false},
        {"\\*", "\\x", false, true},
        {"say \\\"hi\\\"", "say \"hi\"", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text, c.escapes), c.matches) << c.pattern << " " << c.text;
    // A name written back as a pattern matches only itself.
    const std::string odd = "Odd *? \"name\" \\";
    // quoted_name has to escape the wildcards, the quotes and the backslash of the name, or the
    // rule read back would be wider than the name or not readable at all.
    const std::vector<ExpectRule> rules = parse_expect_text("ignore opencl platform " + quoted_name(odd), "f");
    // The platform is optional in a rule, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(rules[0].platform.has_value());
    EXPECT_TRUE(glob_match(*rules[0].platform, odd, true));
    // Were the star and the question mark left unescaped, "*" would take the x and "?" the y, and
    // this other name would match too.
    EXPECT_FALSE(glob_match(*rules[0].platform, "Odd xy \"name\" \\", true));
    // A backslash makes the wildcard after it literal.
    const std::vector<ExpectRule> escaped = parse_expect_text("opencl devices = 1 name \"GPU \\?\"", "f");
    ASSERT_TRUE(escaped[0].name.has_value());
    EXPECT_TRUE(glob_match(*escaped[0].name, "GPU ?", true));
    // Without the backslash the "?" would stand for the 0. The parser must therefore hand the
    // escape on to glob_match and not resolve it itself.
    EXPECT_FALSE(glob_match(*escaped[0].name, "GPU 0", true));
}

// Any byte sequence a driver reports as its name must survive the way through a rule line: quoted,
// parsed, matched and rendered. The names after the first differ in a single spot, where a writer
// that replaced odd bytes by a blank or a mark would make two of them equal.
TEST(ExpectFileTest, AnyNameRoundTripsAsPlainTextAndDistinctNamesStayDistinct)
{
    // One name with each byte value once, among them NUL, line feed, the double quote, the
    // backslash and both wildcards.
    std::string every;
    // The counter is an int because it has to reach 256 to end the loop, which an eight-bit
    // counter could not.
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    // The literals are split before the "0" because a hex escape takes in all hex digits that
    // follow: "\x010" would be one character, not two. \xC2\x85 is valid UTF-8 for a control
    // character, so testing for valid UTF-8 alone would let it through unescaped.
    const std::string names[] = {every, "GPU\n0", "GPU\x01" "0", "GPU\xff" "0", "GPU\xC2\x85" "0", "GPU 0"};
    // The canonical lines seen so far. Each new one is compared with all of them, so that no two
    // names share a line.
    std::vector<std::string> written;
    for (const std::string& name : names) {
        // The platform comes before the name, as in the canonical order. Only so can the rendered
        // rule be compared with this line byte for byte below.
        const std::string line = "opencl devices = 1 platform " + quoted_name(name) + " name " + quoted_name(name);
        const std::vector<ExpectRule> rules = parse_expect_text(line, "f");
        ASSERT_EQ(rules.size(), 1u) << line;
        ASSERT_EQ(rules[0].error, "") << line;
        EXPECT_TRUE(glob_match(*rules[0].platform, name, true)) << line;
        EXPECT_TRUE(glob_match(*rules[0].name, name, true)) << line;
        const std::string canonical = expect_rule_text(rules[0]);
        EXPECT_EQ(canonical, line);
        // Escaping the line once more changes nothing, which shows that it holds nothing left to
        // escape and can be printed as it is.
        EXPECT_EQ(canonical, escaped_text(canonical)) << "no control byte, all UTF-8";
        for (const std::string& earlier : written)
            EXPECT_NE(canonical, earlier);
        written.push_back(canonical);
    }
    // A version that needs quotes and escapes reads back as itself.
    for (const std::string& version : {std::string("2.0 \"beta\""), std::string("1.0\tb\\\n"), std::string("3.1+debian")}) {
        // version_word decides whether quotes are needed. Unlike a name, a version is no pattern,
        // so the field must hold the plain text again with its escapes resolved.
        const std::vector<ExpectRule> rules = parse_expect_text("opencl driver version = " + version_word(version), "f");
        ASSERT_EQ(rules[0].error, "") << version;
        EXPECT_EQ(rules[0].version, version);
    }
}

// Reading and parsing are separate steps: read_expect_file returns whether the file could be used
// and fills the text or the error, and parse_expect_text then runs on that text. A missing file is
// an error only where it is required, whereas a dangling link, a folder or an oversized file is
// refused either way.
TEST(ExpectFileTest, AFileIsReadWhenItIsThereAndRefusedWhenItCannotBe)
{
    TempDir dir;
    const std::string big = dir.path + "/big";
    // With the newline this is one byte more than kMaxExpectFileBytes, the smallest file that has
    // to be refused.
    std::ofstream(big) << std::string(kMaxExpectFileBytes, '#') << "\n";
    // A comment that fills the limit to its last byte is a file of no rules.
    const std::string full = dir.path + "/full";
    // 1048575 signs and the newline make exactly 1048576 bytes, so the limit itself is still
    // allowed.
    std::ofstream(full) << std::string(kMaxExpectFileBytes - 1, '#') << "\n";
    std::ofstream(dir.path + "/rules") << "ignore level_zero\n";
    // The target is never created. Such a link must not pass for a missing file, which would
    // quietly mean "no rules".
    std::filesystem::create_symlink(dir.path + "/gone", dir.path + "/dangling");
    const struct {
        std::string file;
        // Tells a file that must exist from one that may be absent. The two rows for /none differ
        // in this flag alone: false gives success without rules, true gives an error.
        bool required;
        bool read;
        const char* error;
        size_t rules;
    } cases[] = {
        {dir.path + "/rules", false, true, "", 1},
        {dir.path + "/none", false, true, "", 0},
        {dir.path + "/none", true, false, "there is no such file", 0},
        {dir.path + "/dangling", false, false, "a link to nothing", 0},
        {dir.path, false, false, "not a regular file", 0},
        {full, false, true, "", 0},
        {big, false, false, "larger than the limit of 1048576 bytes", 0},
    };
    for (const auto& c : cases) {
        std::string text, error;
        EXPECT_EQ(read_expect_file(c.file, c.required, text, error), c.read) << c.file;
        EXPECT_EQ(error, c.error) << c.file;
        // Parsed after a refusal as well. Whatever read_expect_file leaves in the text then must
        // yield no rule, so a caller cannot end up with part of a refused file.
        EXPECT_EQ(parse_expect_text(text, c.file).size(), c.rules) << c.file;
    }
}

// Two questions are asked of each accepted path. It covers a node when its segments match the
// node's leading segments, and it names the node when they match all of them. Comparing segment by
// segment is why "gpu/GPU/OpenCL" does not cover "OpenCL Drivers", although its characters are a
// prefix.
TEST(ExpectFileTest, AcceptedPathsMatchSegmentBySegment)
{
    const std::string device = "gpu/GPU/OpenCL Drivers/Platform # 12/Devices/Device number";
    const struct {
        const char* accepted;
        bool covers;
        bool names;
    } cases[] = {
        {"gpu/GPU/OpenCL Drivers/Platform # */Devices/Device number", true, true},
        {"gpu/GPU/OpenCL Drivers/Platform # ?/Devices/Device number", false, false},
        {"gpu/GPU/OpenCL Drivers/Platform # ??", true, false},
        {"gpu/GPU/OpenCL Drivers/", true, false},
        {"gpu/GPU/OpenCL", false, false},
        {"gpu/*", true, false},
        {"gpu/*/Devices", false, false}, // a star stays inside its segment
        {"gpu/GPU/OpenCL Drivers/Platform # 12/Devices/Device number/More", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accept_path_covers(c.accepted, device), c.covers) << c.accepted;
        EXPECT_EQ(accept_path_names(c.accepted, device), c.names) << c.accepted;
    }
    // A name that holds a "/" is cut alike on both sides.
    EXPECT_TRUE(accept_path_names("gpu/GPU/*/Memory bandwidth, GB/s", "gpu/GPU/Driver # 0/Memory bandwidth, GB/s"));
}

// Runs of digits compare as numbers, so 23.17 is above 23.9 because 17 is above 9. A version that
// stops earlier is the lower one, as 2021.1 against 2021.1.0. A leading word does not take part in
// the order, so "Mesa 22.3.6" can be held against a bare "22.3", and a version without a number
// meets no bound, not even an upper one.
TEST(ExpectFileTest, VersionsCompareInTheProjectsOrder)
{
    const struct {
        const char* version;
        Comparison comparison;
        const char* bound;
        bool meets;
    } cases[] = {
        {"23.17.1", Comparison::AtLeast, "23.9", true},
        {"1.10", Comparison::AtMost, "1.9", false},
        {"2021.1", Comparison::AtLeast, "2021.1.0", false},
        {"1.0-beta", Comparison::Equal, "1.0-0", true},
        {"1:0.5", Comparison::AtLeast, "2.0", true}, // an epoch orders first
        {"3.1+debian", Comparison::Equal, "3.1+debian", true},
        {"1.3.18987", Comparison::AtMost, "1.3.18987", true},
        // Drivers write their versions after a word of their own.
        {"Oclgrind 21.10", Comparison::AtLeast, "Oclgrind 21.10", true},
        {"Oclgrind 20.10", Comparison::AtLeast, "Oclgrind 21.10", false},
        {"Oclgrind 1.10", Comparison::AtLeast, "Oclgrind 21.10", false},
        {"Mesa 22.3.6", Comparison::AtLeast, "22.3", true},
        {"Mesa 22.3.6", Comparison::AtMost, "Mesa 22.2", false},
        {"23.17.26241.33", Comparison::AtLeast, "23.17.26241.34", false},
        {"1.3.26918", Comparison::AtLeast, "1.3.18987", true},
        {"unknown", Comparison::AtMost, "99", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_meets(c.version, c.comparison, c.bound), c.meets)
            << c.version << " " << comparison_text(c.comparison) << " " << c.bound;
}

// A GPU document as the GPU check writes one, from its parts.
std::string node(const std::string& value, const std::string& status = "INFO", const std::string& message = "")
{
    // The value is pasted in as raw JSON, so plain text has to go through quoted() first. An empty
    // message leaves the member out altogether instead of writing an empty one.
    return "{\"RetVal\": \"" + status + "\"" + (message.empty() ? "" : ", \"Message\": \"" + message + "\"") +
           ", \"Value\": " + value + "}";
}
// Joins names and ready-made JSON values into an object, keeping the order given. A vector of
// pairs is used and not a map, because a map would sort the names.
std::string members(const std::vector<std::pair<std::string, std::string>>& named)
{
    // The opening brace is the only character at first, so a size above 1 means a member has been
    // written and a comma is due. An empty list gives "{}".
    std::string out = "{";
    for (const auto& [name, value] : named)
        out += (out.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
    return out + "}";
}
// Adds the quotes and escapes nothing, so the text must hold neither quotes nor backslashes of its
// own.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
std::string device(const std::string& type, const std::string& name, const std::string& version)
{
    return node(members({{"Type", node(quoted(type))}, {"Name", node(quoted(name))}, {"Driver version", node(quoted(version))}}));
}
// The count is written from the size of the list, so the "Device number" and the "Device # N"
// members beside it cannot disagree.
std::string platform(const std::string& name, const std::vector<std::string>& devices)
{
    std::vector<std::pair<std::string, std::string>> listed = {{"Device number", node(std::to_string(devices.size()))}};
    for (size_t i = 0; i < devices.size(); ++i)
        listed.push_back({"Device # " + std::to_string(i), devices[i]});
    return node(members({{"Name", node(quoted(name))}, {"Devices", node(members(listed))}}));
}
// A platform whose device count query answered code.
std::string failed_platform(const std::string& name, const std::string& code)
{
    // The count is there but holds "Unknown" with status ERROR, and the code appears only inside
    // the message. The judging therefore has to tell the codes apart by that text.
    return node(members({{"Name", node(quoted(name))},
                         {"Devices", node(members({{"Device number", node("\"Unknown\"", "ERROR", "Unknown internal error: " + code)}}))}}));
}
// An empty version stands for a driver whose version query failed: the node then has status ERROR,
// while the devices are still listed and can be counted.
std::string level_zero_driver(const std::string& version, int gpus)
{
    std::vector<std::pair<std::string, std::string>> listed = {{"Device number", node(std::to_string(gpus))}};
    for (int i = 0; i < gpus; ++i)
        listed.push_back({"Device # " + std::to_string(i),
                          node(members({{"Device type", node("\"Graphics Processing Unit\"")}, {"Device name", node("\"Arc\"")}}))});
    return node(members({{"Driver version", version.empty() ? node("\"Unknown\"", "ERROR", "failed") : node(quoted(version))},
                         {"Devices", node(members(listed))}}));
}
std::string gpu_document(const std::string& levelZero, const std::string& opencl)
{
    // A section passed as an empty string is left out entirely. That differs from a section that
    // is present but reports an error, and the cases below rely on the difference.
    std::vector<std::pair<std::string, std::string>> sections;
    if (!levelZero.empty())
        sections.push_back({"Level Zero Drivers", levelZero});
    if (!opencl.empty())
        sections.push_back({"OpenCL Drivers", opencl});
    return members({{"Value", members({{"GPU", node(members(sections))}})}});
}

// Runs the whole judging without a process: a document is scanned, the rules are added from text,
// judge_run fills the report, and the findings are read back. Findings come in the order of the
// rules, one for each. The statuses separate a rule that is broken (FAIL), one that has no effect
// or contradicts an earlier one (WARNING), and one that could not be decided (ERROR).
TEST(ExpectFileTest, RulesAreJudgedAgainstTheInventoryOfTheDocument)
{
    const std::string levelZero = node(members({{"Driver # 0", level_zero_driver("1.3.26918", 1)}}));
    const std::string noLevelZero = node("\"Initialization error\"", "ERROR", "Level Zero driver is not initialized");
    // Holds three kinds of platform at once. Clover's code 0xffffffff counts as having no devices,
    // so "devices = 0" is met for it and the totals stay usable.
    const std::string openclWithCpu = node(members({{"Platform # 0", platform("Oclgrind", {device("GPU", "Sim", "Oclgrind 21.10")})},
                                                    {"Platform # 1", platform("Fake CPU", {device("CPU", "C", "1.0")})},
                                                    {"Platform # 2", failed_platform("Clover", "0xffffffff")}}));
    // Here the code is 0xfffffffb, which leaves the number of devices unknown. A rule over all
    // platforms can then not be judged, but one restricted to "Good" can, and so can the total
    // once "Bad" is ignored.
    const std::string openclFailing = node(members({{"Platform # 0", platform("Good", {device("GPU", "G", "2.0")})},
                                                    {"Platform # 1", failed_platform("Bad", "0xfffffffb")}}));
    const std::string noOpencl = node("\"Initialization error\"", "ERROR", "No platforms");
    const struct {
        const char* what;
        std::string document; // empty: no GPU group at all
        const char* rules;
        // Where two rules contradict each other the earlier one holds. "ignore level_zero" turns
        // the later device rule into a warning, and "devices = 0" for Clover turns the later
        // "Clo*" ignore into one.
        std::vector<std::string> judged; // "STATUS message" in the order of the rules
    } cases[] = {
        {"drivers write versions after a word of their own", gpu_document(levelZero, openclWithCpu),
         "opencl driver version >= \"Oclgrind 21.10\" platform \"Oclgrind\"\n"
         "opencl driver version >= \"Oclgrind 21.11\" platform \"Oclgrind\"\n",
         {"INFO OpenCL driver version Oclgrind 21.10 on platforms \"Oclgrind\"",
          "FAIL expected OpenCL driver version >= \"Oclgrind 21.11\" on platforms \"Oclgrind\", saw Oclgrind 21.10"}},
        {"an ignored platform is left out of every count", gpu_document(levelZero, openclWithCpu),
         "ignore opencl platform \"Fake*\"\nopencl devices = 1\nopencl driver version <= 21.10\n",
         {"INFO ignores Platform # 1", "INFO 1 OpenCL device", "INFO OpenCL driver version Oclgrind 21.10"}},
        {"ignoring every OpenCL platform leaves Level Zero alone", gpu_document(levelZero, openclWithCpu),
         "ignore opencl platform \"*\"\nlevel_zero devices = 1\n",
         {"INFO ignores Platform # 0, Platform # 1, Platform # 2", "INFO 1 Level Zero device"}},
        {"an ignore that matches nothing", gpu_document("", openclWithCpu), "ignore level_zero\nignore opencl platform \"Mesa\"\n",
         {"WARNING matches nothing here", "WARNING matches nothing here"}},
        {"a Level Zero driver whose version cannot be read", gpu_document(node(members({{"Driver # 0", level_zero_driver("", 1)}})), openclWithCpu),
         "level_zero driver version <= 99\n", {"FAIL expected Level Zero driver version <= 99, saw unknown"}},
        {"contradictions, in either order", gpu_document(levelZero, openclWithCpu),
         "ignore level_zero\nlevel_zero devices = 1\nopencl devices = 0 platform \"Clover\"\n"
         "ignore opencl platform \"Clo*\"\nopencl devices = 1 type cpu platform \"Fake CPU\"\n",
         {"INFO ignores the Level Zero section", "WARNING contradicts line 1", "INFO 0 OpenCL devices on platforms \"Clover\"",
          "WARNING contradicts line 3", "INFO 1 OpenCL CPU device on platforms \"Fake CPU\""}},
        {"no GPU group", "", "opencl devices <= 4\nignore level_zero\n",
         {"ERROR not judged: no check produced the GPU group", "ERROR not judged: no check produced the GPU group"}},
        {"neither backend could be looked at", gpu_document(noLevelZero, noOpencl),
         "opencl devices <= 4\nlevel_zero devices = 0\nlevel_zero driver version <= 99\n",
         {"ERROR not judged: the OpenCL section is not a report: No platforms",
          "ERROR not judged: the Level Zero section is not a report: Level Zero driver is not initialized",
          "ERROR not judged: the Level Zero section is not a report: Level Zero driver is not initialized"}},
        {"a platform whose devices cannot be listed", gpu_document(levelZero, openclFailing),
         "opencl devices <= 4\nopencl devices = 1 platform \"Good\"\nopencl driver version >= 1\n",
         {"ERROR not judged: the devices of OpenCL Platform # 1 could not be listed: Unknown internal error: 0xfffffffb",
          "INFO 1 OpenCL device on platforms \"Good\"",
          "ERROR not judged: the devices of OpenCL Platform # 1 could not be listed: Unknown internal error: 0xfffffffb"}},
        {"the same platform ignored by the operator", gpu_document(levelZero, openclFailing),
         "opencl devices <= 4\nignore opencl platform \"Bad\"\n", {"INFO 1 OpenCL device", "INFO ignores Platform # 1"}},
    };
    // Declared outside the loop because each result keeps a pointer to it, so it has to live as
    // long as the reports.
    Check check;
    check.name = "gpu";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CheckResult> results(1);
        results[0].check = &check;
        // Even without a GPU group there must be a document that scans, hence the bare "Value"
        // object for the empty case. It is the group that is missing then, not the JSON.
        ASSERT_TRUE(scan_document(c.document.empty() ? "{\"Value\": {}}" : c.document, results[0].scan)) << c.document;
        RunReport report;
        report.results = std::move(results);
        ExpectRules rules;
        rules.add("expect", c.rules);
        // The rules are moved in, so from here on findings are reached only through the report, by
        // index.
        judge_run(report, std::move(rules));
        std::vector<std::string> judged;
        // Each finding as it is made again for the output, and the status it was judged with.
        for (size_t i = 0; i < expectation_count(report); ++i) {
            const Expectation expectation = expectation_at(report, i);
            // The message is built anew on each call while the status was settled during the
            // judging. Comparing the two catches a change made to only one of these paths.
            EXPECT_EQ(expectation.status, expectation_status(report, i)) << expectation.message;
            judged.push_back(std::string(status_word(expectation.status)) + " " + expectation.message);
        }
        EXPECT_EQ(judged, c.judged);
    }
}

} // namespace
