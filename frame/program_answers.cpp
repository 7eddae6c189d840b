/*
 * Answers a program's command-line word with text on standard output, or with a usage error on
 * standard error, and returns the exit status.
 */
#include "program_answers.h"

#include <cstdio>

#include "standard_output.h"

int usage_error(const char* program, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, text.c_str(), program);
    return kUsageError;
}

int answer_help_or_version(const char* program, const char* version, const check_descriptor& check,
                           const char* usage, const std::string& argument)
{
    std::string text;
    if (argument == "--help")
        text = usage;
    else if (argument == "--version")
        text = std::string(program) + " " + version + " (check " + check.name + " " + check.version + ")\n";
    else
        return usage_error(program, "unknown argument '" + argument + "'");
    // This closes standard output, so the caller can print nothing more there; a failed write
    // gives 5 instead of 0.
    return write_standard_output(program, "the text", text) ? 0 : kOutputFailureStatus;
}
