#include "running/document_pipe.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "running/descriptor_io.h"

namespace {

// The most that an announced length sizes the text by at once.
constexpr DocumentLength kMaxAnnouncedLength = DocumentLength{1} << 30;
// The most read at once: what the pipe holds.
constexpr size_t kPiece = 1024 * 1024;

// The pages of the data handed to the pipe instead of copied into it: the
// reader's copy is then the only one, which halves the time a document of
// megabytes takes. Written where the descriptor or the system cannot.
bool splice_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        iovec piece{const_cast<char*>(data), size};
        ssize_t moved = vmsplice(fd, &piece, 1, 0);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && (errno == EBADF || errno == EINVAL || errno == ENOSYS || errno == EPERM))
            return write_all(fd, data, size);
        if (moved <= 0)
            return false;
        data += moved;
        size -= static_cast<size_t>(moved);
    }
    return true;
}

} // namespace

bool send_document(int fd, const char* text, size_t length)
{
    const DocumentLength announced = length;
    return write_all(fd, reinterpret_cast<const char*>(&announced), sizeof announced) &&
           splice_all(fd, text, length);
}

bool DocumentReceiver::drain(int fd)
{
    for (;;) {
        // Past the announced length (never from checkhost's own child),
        // through a buffer: the end of the pipe must not grow the text.
        char beyond[4096];
        char* into = beyond;
        size_t room = sizeof beyond;
        if (lengthGot_ < sizeof length_) {
            into = reinterpret_cast<char*>(&length_) + lengthGot_;
            room = sizeof length_ - lengthGot_;
        } else if (got_ < expected_) {
            // Sized a piece at a time, just ahead of the read: the pages of
            // a large text are set up while the sender fills the pipe again.
            room = std::min(expected_ - got_, kPiece);
            if (text_.size() < got_ + room)
                text_.resize(got_ + room);
            into = &text_[got_];
        }
        const ssize_t count = read(fd, into, room);
        if (count > 0) {
            received(into == beyond ? beyond : nullptr, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0; // EAGAIN: open but empty; 0: the writers are gone
    }
}

std::string DocumentReceiver::take()
{
    text_.resize(got_);
    return std::move(text_);
}

// extra: where the bytes are when they were not read in place.
void DocumentReceiver::received(const char* extra, size_t size)
{
    if (lengthGot_ < sizeof length_) {
        lengthGot_ += size;
        if (lengthGot_ == sizeof length_) {
            expected_ = static_cast<size_t>(std::min(length_, kMaxAnnouncedLength));
            text_.reserve(expected_);
        }
        return;
    }
    if (extra != nullptr) {
        text_.resize(got_);
        text_.append(extra, size);
    }
    got_ += size;
}
