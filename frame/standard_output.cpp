#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool write_standard_output(const char* program, const char* what, const std::string& text)
{
    StandardOutput output(program, what);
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
