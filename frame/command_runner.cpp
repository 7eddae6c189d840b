/*
 * Runs shell commands through popen and gathers their standard output by reading the pipe's
 * descriptor directly. A command starts on construction; Poll and Wait collect output in printed_
 * while it runs, and Finish reads the rest, appends it all to the caller's string and turns the
 * wait status into an exit code.
 */
#include "command_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int run_command(const char* command, std::string& output, const char* pipeFailureText)
{
    return StartedCommand(command).Finish(output, pipeFailureText);
}

StartedCommand::StartedCommand(const char* command)
    : pipe_((errno = 0, popen(command, "r"))), started_(pipe_ != nullptr)
{
    // popen may fail without setting errno when memory runs out; the zero set before the call
    // shows this, and ENOMEM is reported.
    if (pipe_ == nullptr)
        startFailure_ = std::strerror(errno != 0 ? errno : ENOMEM);
}

StartedCommand::~StartedCommand()
{
    if (pipe_ != nullptr)
        pclose(pipe_);
}

void StartedCommand::Poll()
{
    if (pipe_ == nullptr)
        return;
    int fd = fileno(pipe_);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return;
    char buffer[64 * 1024];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        printed_.append(buffer, static_cast<size_t>(got));
    // Blocking mode must come back: otherwise Wait and Finish would take EAGAIN for the end of the
    // output and stop early.
    fcntl(fd, F_SETFL, flags);
}

bool StartedCommand::Wait()
{
    if (pipe_ == nullptr)
        return false;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = read(fileno(pipe_), buffer, sizeof buffer);
        if (got > 0) {
            printed_.append(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got == 0 || errno != EINTR)
            return false;
    }
}

int StartedCommand::Finish(std::string& output, const char* pipeFailureText)
{
    // Also null after an earlier Finish, so a second call gives the failure text and 1.
    if (pipe_ == nullptr) {
        output = pipeFailureText;
        return 1;
    }
    // Poll reads past the stream's buffer, which is never used: read
    // directly here too, until end of file or a read error.
    int fd = fileno(pipe_);
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            printed_.append(buffer, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    output += printed_;
    printed_.clear();

    int status = pclose(pipe_);
    pipe_ = nullptr;
    if (status == -1)
        return 0;
    // Exit code 3 gives 3, while an end by SIGKILL, signal 9, gives 137.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A command killed by a signal did not succeed; say so as a shell does.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // The text it's becomes 'it'\''s': close the quotes, add an escaped quote, open them
        // again.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}
