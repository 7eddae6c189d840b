#pragma once
// The expect file: what this node must have, one rule a line.
//
//   opencl devices OP N [type gpu|cpu|accelerator] [platform "GLOB"] [name "GLOB"]
//   level_zero devices OP N [name "GLOB"]
//   opencl driver version OP VERSION [platform "GLOB"]
//   level_zero driver version OP VERSION
//   ignore opencl platform "GLOB"
//   ignore level_zero
//   pci gpus OP N [vendor "HEX"] [driver "GLOB"]
//   job user "NAME"
//
// OP is =, >= or <=. Words are separated by blanks, "#" starts a comment,
// names stand in double quotes and may hold the globs "*" and "?"; inside
// them a backslash makes the next character stand for itself, except in
// the escapes \n, \t and \xHH (a newline, a tab, the byte HH). A VERSION
// holds a number, after any leading text ("Oclgrind 21.10"); one that holds
// a blank or "#" stands in double quotes, read with the same escapes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ExpectKind { Devices, DriverVersion, IgnorePlatform, IgnoreLevelZero, Unreadable, PciGpus, JobUser };
enum class ExpectBackend { OpenCL, LevelZero };
enum class Comparison { Equal, AtLeast, AtMost };

struct ExpectRule {
    std::string file;
    int line = 0;
    std::string text; // the line as written, without its comment and outer blanks
    ExpectKind kind = ExpectKind::Unreadable;
    ExpectBackend backend = ExpectBackend::OpenCL;
    Comparison comparison = Comparison::Equal;
    unsigned long count = 0;             // Devices
    std::string version;                 // DriverVersion, escapes decoded
    std::string type;                    // Devices: empty for any type, else gpu, cpu or accelerator
    std::optional<std::string> platform; // a glob: \*, \?, \" and \\ kept, other escapes decoded
    std::optional<std::string> name;     // the same
    std::string error;                   // Unreadable: what was expected where the line goes wrong
    std::optional<std::string> vendor;   // PciGpus: as sysfs writes it, without 0x ("8086"), a glob
    std::optional<std::string> driver;   // PciGpus: the bound kernel driver, a glob
    std::string user;                    // JobUser: the user that jobs run as
};

// The rule of one line (its number counted from 1), an Unreadable rule for a
// line that cannot be read; nothing for a blank line or a comment.
std::optional<ExpectRule> parse_expect_line(const std::string& line, const std::string& file, int number);

// Whether parse_expect_line finds a rule (or an unreadable line) in line:
// anything but blanks before a "#".
bool holds_rule(std::string_view line);

// Where the first line of an expect file's text starts: after an editor's
// UTF-8 byte-order mark, if it has one.
size_t expect_text_start(const std::string& text);

// The rules of a text, one for each line that holds one, a line that cannot
// be read among them as an Unreadable rule.
std::vector<ExpectRule> parse_expect_text(const std::string& text, const std::string& file);

// The largest expect file read: a node's rules take a few kilobytes, and a
// larger file is refused unread rather than let it take the run's memory.
constexpr size_t kMaxExpectFileBytes = 1 << 20;

// The text of a file. Nothing at the path means no text unless the file is
// required; anything there that cannot be read (a dangling link, a file
// without permission, a FIFO, a file over the limit) is false with the reason.
bool read_expect_file(const std::string& file, bool required, std::string& text, std::string& error);

// The rule as its canonical line: one blank between words, names quoted,
// control bytes and bytes that are not UTF-8 written as escapes, so that
// the line reads back as the same rule and is plain text.
std::string expect_rule_text(const ExpectRule& rule);

// A name as a glob that matches only itself, in double quotes.
std::string quoted_name(const std::string& name);

// A glob of a rule as it is written in the file, in double quotes.
std::string quoted_glob(const std::string& glob);

// A version as one word of the file: bare, or quoted where it must be.
std::string version_word(const std::string& version);

// Text with its control bytes and bytes that are not UTF-8 as escapes
// (\n, \t, \xHH): what a message shows of a name or a line.
std::string escaped_text(const std::string& text);

// Where the number of a driver version starts after its leading text;
// npos for a version without a readable number ("abc", "", "1..2").
size_t version_number_start(const std::string& version);

// "=", ">=" or "<=".
const char* comparison_text(Comparison comparison);
