#pragma once
// Helpers shared by the fuzz targets: input cutting, files, and the checks
// that turn a wrong result into a crash libFuzzer keeps.
#include <fcntl.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A wrong result aborts, so libFuzzer saves the input like any crash.
#define FUZZ_CHECK(condition, ...)                                                                             \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  ", __FILE__, __LINE__, #condition);        \
            std::fprintf(stderr, __VA_ARGS__);                                                                 \
            std::fputc('\n', stderr);                                                                          \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (0)

// White space of the "C" locale, which is what \s means to the splitter.
inline bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The splitting rule written out for a separator that is one character class
// (run: one or more of them): leading and inner empty pieces stay, a trailing
// empty piece goes, no cut at all leaves the whole text.
inline std::vector<std::string> reference_split(const std::string& text, bool (*cuts)(char), bool run)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    bool cut = false;
    for (size_t i = 0; i < text.size();) {
        if (!cuts(text[i])) {
            ++i;
            continue;
        }
        cut = true;
        pieces.push_back(text.substr(start, i - start));
        size_t next = i + 1;
        while (run && next < text.size() && cuts(text[next]))
            ++next;
        start = i = next;
    }
    if (!cut)
        return {text};
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

// Cuts the input into count texts at its first count - 1 NUL bytes; the last
// text takes the rest, NUL bytes included. Missing texts are empty.
inline std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t count)
{
    std::vector<std::string> texts;
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    while (texts.size() + 1 < count) {
        const char* stop = text;
        while (stop != end && *stop != '\0')
            ++stop;
        texts.emplace_back(text, stop);
        text = stop == end ? end : stop + 1;
    }
    texts.emplace_back(text, end);
    return texts;
}

// Replaces the file's content with exactly these bytes.
inline void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot create %s", path.c_str());
    size_t done = 0;
    while (done < size) {
        ssize_t written = write(fd, data + done, size - done);
        FUZZ_CHECK(written > 0, "cannot write %s", path.c_str());
        done += static_cast<size_t>(written);
    }
    close(fd);
}

// True when the text is one JSON object, as the report texts must be.
inline bool is_json_object_text(const std::string& text)
{
    json_object* value = json_tokener_parse(text.c_str());
    bool object = value != nullptr && json_object_is_type(value, json_type_object);
    json_object_put(value);
    return object;
}
