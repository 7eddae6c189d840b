#pragma once
// Runs a shell command and appends what it prints; shared by every class
// that learns facts from other programs.
#include <cstdio>
#include <string>

// Returns the command's exit status; 128 + the signal number when a signal
// ended it; 1 with pipeFailureText as the whole output when no pipe or child
// could be made.
int run_command(const char* command, std::string& output, const char* pipeFailureText);

// A command started now and finished later, so that it runs while the caller
// does other work; Poll takes what it has printed so far, so that it never
// waits on a full pipe. Finish gives what run_command gives.
class StartedCommand {
public:
    explicit StartedCommand(const char* command);
    ~StartedCommand();
    StartedCommand(const StartedCommand&) = delete;
    StartedCommand& operator=(const StartedCommand&) = delete;

    // Takes what the command has printed, without waiting for more.
    void Poll();
    // Waits until the command prints more; false once it has closed its output.
    bool Wait();
    // What it has printed so far.
    const std::string& Printed() const { return printed_; }
    // False when no pipe or process could be made for it; StartFailure then
    // says why.
    bool Started() const { return started_; }
    const std::string& StartFailure() const { return startFailure_; }
    // Waits for the command's end; its output is appended to output.
    int Finish(std::string& output, const char* pipeFailureText);

private:
    FILE* pipe_;
    std::string printed_;
    bool started_;
    std::string startFailure_;
};

// The text as one single-quoted shell word: the shell reads it back as exactly
// these bytes and expands nothing inside it.
std::string shell_quote(const std::string& text);
