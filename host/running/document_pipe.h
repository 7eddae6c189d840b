#pragma once
// How a check's document travels from the child process that ran the check
// to checkhost: its length first, then its text, so that the receiving side
// sizes the text once instead of growing it read by read.
#include <cstddef>
#include <cstdint>
#include <string>

// What goes ahead of the text: its length in bytes, as the machine stores it.
using DocumentLength = uint64_t;

// Writes the length and the text to fd; false when the pipe fails. The
// text's pages may be handed to the pipe as they are: the reader sees any
// later change to them, so the caller leaves them as they are (the check's
// child ends right after).
bool send_document(int fd, const char* text, size_t length);

// The receiving side, on a non-blocking descriptor: it reads what has
// arrived, straight into the text. Whatever arrived is kept however
// the sender ended: a text cut short stays as far as it came (none at all
// when the length itself did not arrive whole), and bytes beyond the
// announced length are kept too.
class DocumentReceiver {
public:
    // Reads what the pipe holds now; false once the writers have all closed it.
    bool drain(int fd);

    // Whether the text has arrived as long as it was announced.
    bool complete() const { return lengthGot_ == sizeof length_ && got_ == length_; }

    // The text as it arrived; once.
    std::string take();

private:
    void received(const char* extra, size_t size);

    DocumentLength length_ = 0;
    size_t lengthGot_ = 0;
    size_t expected_ = 0; // the announced length, as far as it sizes the text
    std::string text_;    // its first got_ bytes have arrived; what stands after them is room
    size_t got_ = 0;
};
