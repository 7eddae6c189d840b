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
// them a backslash makes the next character stand for itself.
#include <optional>
#include <string>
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
    std::string version;                 // DriverVersion
    std::string type;                    // Devices: empty for any type, else gpu, cpu or accelerator
    std::optional<std::string> platform; // a glob, escapes kept
    std::optional<std::string> name;     // a glob, escapes kept
    std::string error;                   // Unreadable: what was expected where the line goes wrong
    std::optional<std::string> vendor;   // PciGpus: as sysfs writes it, without 0x ("8086"), a glob
    std::optional<std::string> driver;   // PciGpus: the bound kernel driver, a glob
    std::string user;                    // JobUser: the user that jobs run as
};

// The rules of a text, one for each line that holds one, a line that cannot
// be read among them as an Unreadable rule.
std::vector<ExpectRule> parse_expect_text(const std::string& text, const std::string& file);

// The rules of a file. A file that does not exist holds none unless it is
// required; one that cannot be read is false with the reason.
bool read_expect_file(const std::string& file, bool required, std::vector<ExpectRule>& rules, std::string& error);

// The rule as its canonical line: one blank between words, names quoted.
std::string expect_rule_text(const ExpectRule& rule);

// A name as a glob that matches only itself, in double quotes.
std::string quoted_name(const std::string& name);

// "=", ">=" or "<=".
const char* comparison_text(Comparison comparison);
