#include "child_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "child_wait.h"
#include "document_pipe.h"
#include "unique_fd.h"

namespace {

// Exit codes of the child's own failures, outside the range checks use.
constexpr int kNoDocument = 120;
constexpr int kPipeBroken = 121;
constexpr int kNoWorkingDirectory = 122;

// How often to look for the child's end where the kernel cannot say it.
constexpr std::chrono::milliseconds kFallbackInterval{20};
// A check that floods its standard error must not grow checkhost without end.
constexpr size_t kMaxErrorBytes = 64 * 1024;
// Fewer, larger reads of a large document; the kernel's default where refused.
constexpr int kDocumentPipeSize = 1024 * 1024;

[[noreturn]] void run_check(int documentFd, int errorsFd, check_entry_function entry, const std::string& input,
                            const std::string& workingDirectory)
{
    // Its own group, so that a time-out stops whatever the check started too.
    setpgid(0, 0);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0)
        dup2(devNull, STDIN_FILENO);
    // Checkhost's standard output belongs to the report alone, and what the
    // check or its commands say on the side is kept with the check.
    dup2(errorsFd, STDOUT_FILENO);
    dup2(errorsFd, STDERR_FILENO);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
        _exit(kNoWorkingDirectory);

    char* document = entry(input.c_str());
    if (document == nullptr)
        _exit(kNoDocument);
    // Not released: its pages may still be on their way through the pipe,
    // and the process ends here, with all it holds.
    bool written = send_document(documentFd, document, std::strlen(document));
    // _exit: the parent's atexit handlers and stdio buffers are not ours to run.
    _exit(written ? 0 : kPipeBroken);
}

// Reads what the pipe holds now, keeping at most limit bytes of it (the rest
// is counted in dropped); false once the writers have all closed it.
bool drain(int fd, std::string& text, size_t limit, size_t& dropped)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            const size_t room = limit - std::min(limit, text.size()), size = static_cast<size_t>(got);
            text.append(buffer, std::min(room, size));
            if (size > room)
                dropped += size - room;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0; // EAGAIN: open but empty; 0 or another error: finished
    }
}

std::string describe_exit(int status, const std::string& workingDirectory)
{
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* abbreviation = sigabbrev_np(signal);
        return "The check's process was killed by signal " + std::to_string(signal) +
               (abbreviation ? std::string(" (SIG") + abbreviation + ": " + strsignal(signal) + ")" : "");
    }
    switch (WEXITSTATUS(status)) {
    case kNoDocument: return "The check returned no document";
    case kPipeBroken: return "The check's document could not be passed back";
    case kNoWorkingDirectory: return "The check could not enter its working directory " + workingDirectory;
    default:
        return "The check's process exited with status " + std::to_string(WEXITSTATUS(status)) +
               " before it returned its document";
    }
}

} // namespace

EndingChild::~EndingChild()
{
    if (pid_ > 0)
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
}

EndingChild& EndingChild::operator=(EndingChild&& other) noexcept
{
    EndingChild gone(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    return *this;
}

ChildOutcome run_in_child(check_entry_function entry, const std::string& input,
                          const std::string& workingDirectory, int timeoutSeconds)
{
    ChildOutcome outcome;
    int ends[2], errorEnds[2];
    // Close-on-exec: programs that the check starts do not hold the pipe open.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        outcome.failure = std::string("No pipe for the check: ") + std::strerror(errno);
        return outcome;
    }
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    // The commands a check runs inherit this one as their standard error.
    if (pipe2(errorEnds, O_CLOEXEC) != 0) {
        outcome.failure = std::string("No pipe for the check: ") + std::strerror(errno);
        return outcome;
    }
    UniqueFd errorsRead(errorEnds[0]), errorsWrite(errorEnds[1]);
    std::fflush(nullptr); // nothing buffered may be written twice
    pid_t child = fork();
    if (child < 0) {
        outcome.failure = std::string("No process for the check: ") + std::strerror(errno);
        return outcome;
    }
    if (child == 0) {
        readEnd.reset();
        errorsRead.reset();
        run_check(writeEnd.get(), errorsWrite.get(), entry, input, workingDirectory);
    }
    setpgid(child, child); // set on both sides: the group exists whichever side runs first
    writeEnd.reset();
    errorsWrite.reset();
    fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    fcntl(readEnd.get(), F_SETPIPE_SZ, kDocumentPipeSize);
    fcntl(errorsRead.get(), F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const ChildWait wait(child, kFallbackInterval);
    DocumentReceiver document;
    bool open = true, errorsOpen = true;
    int status = 0;
    bool sent = false;
    for (;;) {
        // Exit first, then drain: all the child wrote before it ended is read,
        // even while something it started still holds the pipe.
        bool exited = waitpid(child, &status, WNOHANG) == child;
        if (open)
            open = document.drain(readEnd.get());
        if (errorsOpen)
            errorsOpen = drain(errorsRead.get(), outcome.errors, kMaxErrorBytes, outcome.errorsDropped);
        if (exited)
            break;
        // A whole document is the child's last act before _exit(0), and all it
        // wrote on its error stream is in that pipe by then: nothing it does
        // while it ends can change the outcome, so it is not waited for.
        if (sent = document.complete(); sent)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            outcome.failure = "The check did not finish within " + std::to_string(timeoutSeconds) +
                              " s; it was stopped with everything it started";
            outcome.document = document.take();
            return outcome;
        }
        wait.until({open ? readEnd.get() : -1, errorsOpen ? errorsRead.get() : -1}, deadline);
    }
    // The check is over: whatever it left running in its group (a driver's
    // helper, a stuck command) is stray and must not outlive it.
    kill(-child, SIGKILL);
    outcome.document = document.take();
    if (sent)
        outcome.ending = EndingChild(child);
    if (sent || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        outcome.ok = true;
    else
        outcome.failure = describe_exit(status, workingDirectory);
    return outcome;
}
