#pragma once
// How json-c writes each byte of a string or a member name, shared by the
// pretty writer (which escapes "/" as json-c's printer does) and checkhost's
// compact output (which does not).

struct JsonEscapes {
    explicit JsonEscapes(bool escapeSlash);
    JsonEscapes(const JsonEscapes&) = delete;
    JsonEscapes& operator=(const JsonEscapes&) = delete;

    // The escape of a byte; null where the byte stands for itself.
    const char* text[256] = {};

private:
    char control_[32][7] = {};
};
