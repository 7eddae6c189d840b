#pragma once
// What the programs share on their command line: the exit statuses beyond
// a check's 0 to 3 (5, output that could not be written, is in
// standard_output.h), and a check program's answers to --help, --version
// and a word it does not know.
#include <string>

#include "check_module.h"

constexpr int kUsageError = 4;
// A capture to replay that cannot be read or is not one, and a machine that
// cannot replay one.
constexpr int kBadCaptureStatus = 6;
constexpr int kCannotReplayStatus = 7;

// "PROGRAM: TEXT" and "Try 'PROGRAM --help'." on standard error; returns
// kUsageError.
int usage_error(const char* program, const std::string& text);

// The usage text for --help, "PROGRAM VERSION (check NAME VERSION)" for
// --version, a usage error for anything else; the exit status.
int answer_help_or_version(const char* program, const char* version, const check_descriptor& check,
                           const char* usage, const std::string& argument);
