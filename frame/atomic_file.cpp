#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ending_signals.h"

namespace {

bool write_all(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool replace_file(const std::string& path, const std::string& text, std::string& error)
{
    namespace fs = std::filesystem;
    // The signals that end a run are held back while the temporary file
    // exists: it is renamed or removed before they act.
    EndingSignalsHeld held;
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A name the node exporter skips (it reads *.prom only) while it is written.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    bool written = fchmod(fd, 0644) == 0 && write_all(fd, text) && fsync(fd) == 0;
    const int writeErrno = errno;
    bool closed = close(fd) == 0;
    if (written && closed && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    error = std::string(!written  ? "cannot write " + temporary
                        : !closed ? "cannot close " + temporary
                                  : "cannot rename " + temporary + " to " + path) +
            ": " + std::strerror(written ? errno : writeErrno);
    unlink(temporary.c_str());
    return false;
}
