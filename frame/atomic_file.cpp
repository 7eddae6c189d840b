#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ending_signals.h"

namespace {

bool write_all(int fd, std::string_view text)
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

// Pieces gathered into writes of a reasonable size; the first failure
// stops the writing and keeps its errno.
class PieceWriter {
public:
    explicit PieceWriter(int fd) : fd_(fd) {}
    void Put(std::string_view piece)
    {
        if (failed_)
            return;
        if (buffer_.size() + piece.size() > kBufferBytes && !Flush())
            return;
        if (piece.size() > kBufferBytes)
            Write(piece);
        else
            buffer_.append(piece);
    }
    bool Flush()
    {
        if (!failed_ && !buffer_.empty())
            Write(buffer_);
        buffer_.clear();
        return !failed_;
    }
    // The failed write's errno: what the code between the pieces did since may have changed errno.
    int Error() const { return error_; }

private:
    void Write(std::string_view text)
    {
        if (!write_all(fd_, text)) {
            failed_ = true;
            error_ = errno;
        }
    }
    static constexpr size_t kBufferBytes = 1 << 16;
    int fd_;
    std::string buffer_;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace

bool replace_file(const std::string& path, const std::string& text, std::string& error)
{
    return replace_file(path, [&](const FilePieces& put) { put(text); }, error);
}

bool replace_file(const std::string& path, const std::function<void(const FilePieces&)>& fill, std::string& error)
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
    bool written = fchmod(fd, 0644) == 0;
    if (written) {
        PieceWriter writer(fd);
        try {
            fill([&](std::string_view piece) { writer.Put(piece); });
        } catch (...) {
            close(fd);
            unlink(temporary.c_str());
            throw;
        }
        written = writer.Flush();
        if (!written)
            errno = writer.Error();
    }
    written = written && fsync(fd) == 0;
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
