// The expect file's grammar, the name patterns of its rules and of accepted
// paths, and the version order its rules compare in.
#include <gtest/gtest.h>

#include <string>

#include "settings/accept.h"
#include "settings/expect_file.h"
#include "settings/glob.h"
#include "verdict/expectations.h"

namespace {

TEST(ExpectFileTest, RulesAreReadIntoTheirCanonicalForm)
{
    const struct {
        const char* line;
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
        {"pci gpus >= 2 driver \"i9*\"  vendor \"8086\"", "pci gpus >= 2 vendor \"8086\" driver \"i9*\""},
        {"pci gpus = 0", "pci gpus = 0"},
        {"job user \"slurm\"", "job user \"slurm\""},
    };
    for (const auto& c : cases) {
        const std::vector<ExpectRule> rules = parse_expect_text(c.line, "f");
        ASSERT_EQ(rules.size(), 1u) << c.line;
        EXPECT_EQ(rules[0].error, "") << c.line;
        EXPECT_EQ(expect_rule_text(rules[0]), c.canonical);
    }
}

TEST(ExpectFileTest, ALineThatCannotBeReadSaysWhatWasExpectedThere)
{
    const struct {
        const char* line;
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
        {"opencl driver version >= ", "expected a version here, found the end of the line"},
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
        const std::vector<ExpectRule> rules = parse_expect_text(std::string("# first\n\n") + c.line + "\n", "expect");
        ASSERT_EQ(rules.size(), 1u) << c.line;
        EXPECT_EQ(rules[0].kind, ExpectKind::Unreadable) << c.line;
        EXPECT_EQ(rules[0].line, 3);
        EXPECT_EQ(rules[0].error, c.error) << c.line;
    }
}

TEST(ExpectFileTest, NamePatterns)
{
    const struct {
        const char* pattern;
        const char* text;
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
    const std::vector<ExpectRule> rules = parse_expect_text("ignore opencl platform " + quoted_name(odd), "f");
    ASSERT_TRUE(rules[0].platform.has_value());
    EXPECT_TRUE(glob_match(*rules[0].platform, odd, true));
    EXPECT_FALSE(glob_match(*rules[0].platform, "Odd xy \"name\" \\", true));
}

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
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_meets(c.version, c.comparison, c.bound), c.meets)
            << c.version << " " << comparison_text(c.comparison) << " " << c.bound;
}

} // namespace
