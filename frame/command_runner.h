#pragma once
// Runs a shell command and appends what it prints; shared by every class
// that learns facts from other programs.
#include <string>

// Returns the command's exit status; 128 + the signal number when a signal
// ended it; 1 with pipeFailureText as the whole output when no pipe or child
// could be made.
int run_command(const char* command, std::string& output, const char* pipeFailureText);

// The text as one single-quoted shell word: the shell reads it back as exactly
// these bytes and expands nothing inside it.
std::string shell_quote(const std::string& text);
