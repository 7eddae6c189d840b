// A check's document on its way back from the child process that ran the
// check: whatever the sender managed to send arrives, however it ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "running/document_pipe.h"
#include "unique_fd.h"

namespace {

class Pipe {
public:
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read_.reset(ends[0]);
            write_.reset(ends[1]);
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
        }
    }

    int reader() const { return read_.get(); }
    int writer() const { return write_.get(); }
    void CloseWriter() { write_.reset(); }

private:
    UniqueFd read_;
    UniqueFd write_;
};

// The length as the sender puts it ahead of the text.
std::string announced(DocumentLength length) { return std::string(reinterpret_cast<const char*>(&length), sizeof length); }

// Drains until the writers are gone; a pipe that stays silent fails the test
// instead of hanging it.
std::string receive_rest(DocumentReceiver& receiver, int fd)
{
    while (receiver.drain(fd)) {
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 10000) <= 0) {
            ADD_FAILURE() << "the pipe stayed open and silent";
            break;
        }
    }
    return receiver.take();
}

TEST(DocumentPipeTest, WhatArrivedIsTheDocumentHoweverTheSenderEnded)
{
    const std::string nul("a\0b", 3);
    const std::string large(300000, 'x');
    const struct {
        const char* what;
        std::vector<std::string> writes; // each read by the receiver before the next
        std::string expected;
    } cases[] = {
        {"whole", {announced(5) + "hello"}, "hello"},
        {"in pieces, the length too", {announced(5).substr(0, 3), announced(5).substr(3) + "he", "ll", "o"}, "hello"},
        {"empty", {announced(0)}, ""},
        {"with NUL bytes", {announced(3) + nul}, nul},
        {"cut short: the sender died", {announced(10) + "hello"}, "hello"},
        {"cut short, large", {announced(1000000) + large.substr(0, 60000), large.substr(60000, 60000)}, large.substr(0, 120000)},
        {"the length cut short", {announced(5).substr(0, 3)}, ""},
        {"nothing", {}, ""},
        {"more than announced", {announced(2) + "hello", "world"}, "helloworld"},
        {"more than announced, large", {announced(1) + large.substr(0, 60000), large.substr(0, 60000)}, large.substr(0, 120000)},
    };
    for (const auto& c : cases) {
        Pipe pipe;
        DocumentReceiver receiver;
        for (const std::string& bytes : c.writes) {
            ASSERT_EQ(write(pipe.writer(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << c.what;
            EXPECT_TRUE(receiver.drain(pipe.reader())) << c.what;
        }
        pipe.CloseWriter();
        EXPECT_EQ(receive_rest(receiver, pipe.reader()), c.expected) << c.what;
    }
}

// Many times what the pipe holds, sent while it is read.
TEST(DocumentPipeTest, ALargeDocumentArrivesWhole)
{
    std::string document(5 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < document.size(); ++i)
        document[i] = static_cast<char>(i * 7919 % 251);
    Pipe pipe;
    bool sent = false;
    std::thread sender([&] {
        sent = send_document(pipe.writer(), document.data(), document.size());
        pipe.CloseWriter();
    });
    DocumentReceiver receiver;
    const std::string received = receive_rest(receiver, pipe.reader());
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(received == document) << received.size() << " bytes of " << document.size();
}

// Where the pages cannot be handed over (not a pipe), the text is written.
TEST(DocumentPipeTest, ADescriptorThatIsNoPipeGetsTheTextWritten)
{
    char path[] = "/tmp/document-pipe-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    const std::string document = "{\n  \"Value\":{\n  }\n}";
    EXPECT_TRUE(send_document(file, document.data(), document.size()));
    std::string written(sizeof(DocumentLength) + document.size() + 1, '\0');
    ssize_t got = pread(file, written.data(), written.size(), 0);
    close(file);
    ASSERT_EQ(got, static_cast<ssize_t>(written.size() - 1));
    written.resize(static_cast<size_t>(got));
    EXPECT_EQ(written, announced(document.size()) + document);
}

} // namespace
