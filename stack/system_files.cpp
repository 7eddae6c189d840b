/*
 * Wraps the system calls with which the checks read files, links, folders and driver libraries,
 * with limits on how much is taken. Failures come back as a return value with a readable reason,
 * not as exceptions of their own. Paths are opened as given: a caller that wants the test root
 * applies system_path first, as the boot time reader does.
 */
#include "system_files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "unique_fd.h"

std::string system_path(const std::string& path)
{
    // The root is simply put in front, so path has to start with a slash: "/tmp/r" and
    // "/proc/stat" give "/tmp/r/proc/stat". An empty variable counts as unset.
    const char* root = std::getenv("GPUWHY_TEST_ROOT");
    return root != nullptr && *root != '\0' ? std::string(root) + path : path;
}

std::string errno_text(int error)
{
    static const struct {
        int number;
        const char* name;
    } kNames[] = {{ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EPERM, "EPERM"},   {ELOOP, "ELOOP"},
                  {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"}, {ENXIO, "ENXIO"}, {ENODEV, "ENODEV"},
                  {EBUSY, "EBUSY"},   {EIO, "EIO"},       {EINVAL, "EINVAL"}, {ENAMETOOLONG, "ENAMETOOLONG"}};
    for (const auto& name : kNames)
        if (name.number == error)
            return std::string(name.name) + ": " + std::strerror(error);
    // An error outside the table still gets its text, only without a name.
    return std::strerror(error);
}

bool read_file_head(const std::string& path, std::string& text, std::string& error, size_t maxBytes)
{
    // Never waits on a FIFO or a terminal, and never becomes one's controller.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        error = errno_text(errno);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the file examined is the one read even if the
    // path is replaced meanwhile.
    if (fstat(fd.get(), &info) != 0) {
        error = errno_text(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    text.assign(maxBytes, '\0');
    size_t got = 0;
    // One read may return less than asked, and the size reported for files in /proc and /sys is no
    // guide, so reading goes on to the end or the limit. A longer file is cut there and still
    // counts as success.
    while (got < maxBytes) {
        const ssize_t n = read(fd.get(), &text[got], maxBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno_text(errno);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return true;
}

bool read_small_file(const std::string& path, std::string& text, std::string& error, size_t maxBytes)
{
    if (!read_file_head(path, text, error, maxBytes))
        return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.pop_back();
    return true;
}

bool read_link(const std::string& path, std::string& target, std::string& error)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) {
        error = errno_text(errno);
        return false;
    }
    // readlink cuts a long target without saying so, so a full buffer can't be told from a cut
    // one; 4095 bytes is the longest accepted.
    if (static_cast<size_t>(n) == sizeof buffer) {
        error = "the link's target is longer than 4 KiB";
        return false;
    }
    target.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool list_folder(const std::string& path, std::vector<std::string>& names, std::string& error, size_t maxEntries,
                 size_t* notListed)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        error = errno_text(errno);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> folder(fdopendir(fd.get()), closedir);
    if (!folder) {
        error = errno_text(errno);
        return false;
    }
    // Given up only once fdopendir has succeeded: before that fd must close the descriptor,
    // afterwards a second close could hit another file.
    fd.release(); // closedir closes it
    names.clear();
    if (notListed != nullptr)
        *notListed = 0;
    // readdir returns null both at the end and on an error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    while (const dirent* entry = readdir(folder.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Without a counter the rest need not be read. With one, five entries and a limit of three
        // give a count of two. The names kept are the first the folder yields, as sorting comes
        // later.
        if (names.size() == maxEntries) {
            if (notListed == nullptr)
                break;
            ++*notListed;
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    if (errno != 0) {
        error = errno_text(errno);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

void* load_driver_library(const std::string& name, std::string& error)
{
    void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror clears its message when called, so it is called once and the result kept.
        const char* text = dlerror();
        error = text != nullptr ? text : "dlopen failed";
    }
    return library;
}

std::string start_folder()
{
    const char* folder = std::getenv("GPUWHY_START_FOLDER");
    // A relative folder is treated as unset, since it would itself depend on the working
    // directory.
    return folder != nullptr && *folder == '/' ? folder : "";
}

std::string from_start(const std::string& path)
{
    const std::string folder = start_folder();
    // With the folder "/home/a", "lib/x.so" becomes "/home/a/lib/x.so"; an empty path stays empty
    // rather than naming the folder.
    return path.empty() || path[0] == '/' || folder.empty() ? path : folder + "/" + path;
}

bool read_boot_time(long long& bootTime, std::string& error)
{
    // The interrupt counters come before btime: the file grows with the CPUs.
    std::string text;
    const std::string path = system_path("/proc/stat");
    if (!read_small_file(path, text, error, 4u << 20)) {
        error = path + ": " + error;
        return false;
    }
    // The newline ties the match to the start of a line. It makes the pattern seven characters
    // long, hence the 7 added below to reach the digits.
    const size_t at = text.find("\nbtime ");
    if (at == std::string::npos) {
        error = path + " has no btime line";
        return false;
    }
    char* end = nullptr;
    bootTime = std::strtoll(text.c_str() + at + 7, &end, 10);
    // strtoll leaves end at the start when it finds no digits.
    if (end == text.c_str() + at + 7 || bootTime <= 0) {
        error = path + ": btime is not a time";
        return false;
    }
    return true;
}

std::string local_time(long long time, const char* format)
{
    const time_t when = static_cast<time_t>(time);
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    // strftime returns 0 when the text and its terminator exceed the 64 bytes, and the buffer is
    // then not usable.
    return std::strftime(text, sizeof text, format, &local) == 0 ? "" : text;
}
