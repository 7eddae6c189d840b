#pragma once
// Whole reads and writes on a descriptor: a signal or a short transfer is
// not the end of it.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// False when the descriptor fails or takes no more.
inline bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads size bytes, from the descriptor's position or, with at, from that
// offset on (which then moves along); false when they do not all come.
inline bool read_all(int fd, char* into, size_t size, off_t* at = nullptr)
{
    while (size > 0) {
        ssize_t got = at != nullptr ? pread(fd, into, size, *at) : read(fd, into, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<size_t>(got);
        if (at != nullptr)
            *at += got;
    }
    return true;
}
