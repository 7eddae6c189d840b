#include "settings/accept.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool read_accept_file(const std::string& file, std::vector<std::string>& paths, std::string& error)
{
    // A FIFO would block the run; a folder reads as nothing.
    struct stat info;
    if (stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (!line.empty() && line[0] != '#')
            paths.push_back(line);
    }
    if (in.bad()) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool is_accepted(const std::vector<std::string>& accepted, const std::string& path)
{
    for (std::string rule : accepted) {
        while (rule.size() > 1 && rule.back() == '/')
            rule.pop_back();
        if (path == rule || (path.size() > rule.size() && path.compare(0, rule.size(), rule) == 0 &&
                             path[rule.size()] == '/'))
            return true;
    }
    return false;
}
