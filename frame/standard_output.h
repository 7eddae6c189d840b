#pragma once
// A program's document on standard output, with its loss never silent: a
// full disk or a closed pipe must not pass for a document delivered.
#include <cstddef>
#include <string>

// The exit status of a program whose output could not be written: neither a
// check's status (0 to 3) nor a usage error (4).
constexpr int kOutputFailureStatus = 5;

// Writes text to standard output, then flushes and closes it. On failure
// prints one line on standard error, "PROGRAM: cannot write WHAT to standard
// output: REASON", and returns false.
bool write_standard_output(const char* program, const char* what, const std::string& text);

// The same for a document written in pieces: Write each piece, then Close,
// which reports as write_standard_output does.
class StandardOutput {
public:
    StandardOutput(const char* program, const char* what) : program_(program), what_(what) {}
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    void Write(const char* text, size_t length);
    bool Close();

private:
    void Failed();
    const char* program_;
    const char* what_;
    int error_ = 0; // the first failure's errno
};
