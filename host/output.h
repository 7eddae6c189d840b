#pragma once
// checkhost's standard output, checked to the end: a report that did not
// reach its reader must not pass for one that did.
#include <string>

// The exit status when the output could not be written (gravik uses the
// same number); it lies outside the check statuses 0 to 3 and the usage
// error 4.
constexpr int kOutputFailure = 5;

class Output {
public:
    // Writes all of text to standard output unless an earlier write failed.
    void write(const std::string& text);
    // Closes standard output; false with "what failed: why" in error when
    // any write or the close failed.
    bool finish(std::string& error);

private:
    std::string failure_;
};

// Writes text to a new file in the folder of path and renames it to path,
// so that a reader sees the old file or the new one, never a part. The
// temporary file is removed on every path that fails. The file is readable
// by all (a node exporter reads it under its own user).
bool replace_file(const std::string& path, const std::string& text, std::string& error);
