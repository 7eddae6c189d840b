/*
 * Loads a small text file whole and offers the helpers that cut it into lines and strip blanks.
 * read_config_file checks kind and size on the open descriptor, then reads to the end, so the file
 * examined is the one read even if the path is replaced meanwhile. Its result must be looked at
 * before the text is used.
 */
#include "settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unique_fd.h"

bool read_config_file(const std::string& file, std::string& text, bool& exists, std::string& error, size_t limit)
{
    text.clear();
    exists = false;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return true;
        error = std::strerror(errno);
        return false;
    }
    exists = true;
    struct stat info;
    if (fstat(fd.get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    const std::string tooLarge = "larger than the limit of " + std::to_string(limit) + " bytes";
    // An early refusal before anything is read; the loop below checks again because the size may
    // change while reading.
    if (static_cast<uintmax_t>(info.st_size) > limit) {
        error = tooLarge;
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > limit) { // grown since it was looked at
            text.clear();
            error = tooLarge;
            return false;
        }
    }
}

void for_each_line(const std::string& text, const std::function<void(const std::string& line, int number)>& each)
{
    // "a\n\nb" gives three lines, the middle one empty, while "a\n" gives one. A carriage return
    // stays in the line.
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        each(text.substr(start, end - start), ++number);
        start = end + 1;
    }
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    // With a first non-blank found, a last one exists too: " ab " has them at 1 and 2, so 2
    // characters are kept.
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
