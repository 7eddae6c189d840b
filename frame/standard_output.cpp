#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool write_standard_output(const char* program, const char* what, const std::string& text)
{
    // The first failure names the reason; later steps still run, so that
    // standard output is closed whatever happened.
    int error = 0;
    auto failed = [&error] {
        if (error == 0)
            error = errno != 0 ? errno : EIO;
    };
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        failed();
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        failed();
    // Closing reports what only the last write could tell (NFS, some pipes).
    errno = 0;
    if (std::fclose(stdout) != 0)
        failed();
    if (error == 0)
        return true;
    std::fprintf(stderr, "%s: cannot write %s to standard output: %s\n", program, what, std::strerror(error));
    return false;
}
