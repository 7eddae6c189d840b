#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The most a pipe is widened to: what the kernel grants an unprivileged
// process by default (fs.pipe-max-size).
constexpr size_t kWidestPipe = 1024 * 1024;

// A text of megabytes into a pipe: with room for more of it at once, the
// program hands over its last megabyte and ends while the reader still
// takes it, instead of waiting on every 64 KiB. Where the kernel refuses,
// the pipe stays as it is.
void widen_output_pipe(size_t length)
{
    struct stat status {};
    if (length <= 64 * 1024 || fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(std::min(length, kWidestPipe)));
}

} // namespace

StandardOutput::StandardOutput(const char* program, const char* what, size_t expectedSize)
    : program_(program), what_(what)
{
    widen_output_pipe(expectedSize);
}

bool write_standard_output(const char* program, const char* what, const std::string& text)
{
    StandardOutput output(program, what, text.size());
    output.Write(text.data(), text.size());
    return output.Close();
}

// The first failure names the reason; later steps still run, so that
// standard output is closed whatever happened.
void StandardOutput::Failed()
{
    if (error_ == 0)
        error_ = errno != 0 ? errno : EIO;
}

void StandardOutput::Write(const char* text, size_t length)
{
    errno = 0;
    if (std::fwrite(text, 1, length, stdout) != length)
        Failed();
}

bool StandardOutput::Close()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Failed();
    // Closing reports what only the last write could tell (NFS, some pipes).
    errno = 0;
    if (std::fclose(stdout) != 0)
        Failed();
    if (error_ == 0)
        return true;
    std::fprintf(stderr, "%s: cannot write %s to standard output: %s\n", program_, what_, std::strerror(error_));
    return false;
}
