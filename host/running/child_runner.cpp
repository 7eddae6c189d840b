#include "running/child_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "running/child_wait.h"
#include "running/descriptor_io.h"
#include "running/document_pipe.h"
#include "running/started_processes.h"
#include "unique_fd.h"

namespace {

// The child's own failures, said through a page shared with checkhost:
// nothing a check does with its exit status can pass for one of them.
enum ChildFailure : int { kNone = 0, kNoDocument, kPipeBroken, kNoWorkingDirectory, kNoInput };

// The page the child writes its failure into before it ends.
class FailureChannel {
public:
    FailureChannel()
    {
        void* page = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        page_ = page == MAP_FAILED ? nullptr : static_cast<volatile int*>(page);
    }
    ~FailureChannel()
    {
        if (page_ != nullptr)
            munmap(const_cast<int*>(page_), sizeof(int));
    }
    FailureChannel(const FailureChannel&) = delete;
    FailureChannel& operator=(const FailureChannel&) = delete;

    bool Open() const { return page_ != nullptr; }
    // In the child: the failure said, then its end.
    [[noreturn]] void Fail(ChildFailure failure) const
    {
        *page_ = failure;
        _exit(1);
    }
    ChildFailure Said() const { return page_ != nullptr ? static_cast<ChildFailure>(*page_) : kNone; }

private:
    volatile int* page_ = nullptr;
};

// How often to look for the child's end where the kernel cannot say it.
constexpr std::chrono::milliseconds kFallbackInterval{20};
// A check that floods its standard error must not grow checkhost without end.
constexpr size_t kMaxErrorBytes = 64 * 1024;
// Fewer, larger reads of a large document; the kernel's default where refused.
constexpr int kDocumentPipeSize = 1024 * 1024;

void close_descriptors_of_other_checks(const StartedCheck::Process* own);

// The child's side before the check's own code runs; own is the started
// check whose process this is (none for a check run whole).
void enter_check_process(pid_t parent, int errorsFd, const std::string& workingDirectory,
                         const FailureChannel& failure, const StartedCheck::Process* own)
{
    // Its own group, so that a time-out stops whatever the check started too.
    setpgid(0, 0);
    enter_check_signals(parent);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0 && devNull != STDIN_FILENO) {
        dup2(devNull, STDIN_FILENO);
        close(devNull);
    }
    // Checkhost's standard output belongs to the report alone, and what the
    // check or its commands say on the side is kept with the check.
    dup2(errorsFd, STDOUT_FILENO);
    dup2(errorsFd, STDERR_FILENO);
    close(errorsFd);
    close_descriptors_of_other_checks(own);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
        failure.Fail(kNoWorkingDirectory);
}

[[noreturn]] void answer(int documentFd, check_entry_function entry, const char* input,
                         const FailureChannel& failure)
{
    char* document = entry(input);
    if (document == nullptr)
        failure.Fail(kNoDocument);
    // Not released: its pages may still be on their way through the pipe,
    // and the process ends here, with all it holds.
    if (!send_document(documentFd, document, std::strlen(document)))
        failure.Fail(kPipeBroken);
    // _exit: the parent's atexit handlers and stdio buffers are not ours to run.
    _exit(0);
}

// A started check's child: the preparation, then the input as finish_check
// hands it over (its length through the pipe, its text in the memory file).
[[noreturn]] void prepare_and_answer(int documentFd, int inputLengthFd, int inputFd, check_entry_function entry,
                                     check_prepare_function prepare, const std::string& name,
                                     const FailureChannel& failure)
{
    if (prepare != nullptr)
        prepare(name.c_str());
    uint64_t length = 0;
    if (!read_all(inputLengthFd, reinterpret_cast<char*>(&length), sizeof length))
        failure.Fail(kNoInput);
    std::string input;
    try {
        input.resize(length);
    } catch (const std::exception&) {
        failure.Fail(kNoInput);
    }
    off_t at = 0;
    if (!read_all(inputFd, input.data(), input.size(), &at))
        failure.Fail(kNoInput);
    close(inputLengthFd);
    close(inputFd);
    answer(documentFd, entry, input.c_str(), failure);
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

std::string describe_exit(int status, ChildFailure failure, const std::string& workingDirectory)
{
    switch (failure) {
    case kNoDocument: return "The check returned no document";
    case kPipeBroken: return "The check's document could not be passed back";
    case kNoWorkingDirectory: return "The check could not enter its working directory " + workingDirectory;
    case kNoInput: return "The check's input could not be handed to it";
    case kNone: break;
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* abbreviation = sigabbrev_np(signal);
        return "The check's process was killed by signal " + std::to_string(signal) +
               (abbreviation ? std::string(" (SIG") + abbreviation + ": " + strsignal(signal) + ")" : "");
    }
    return "The check's process exited with status " + std::to_string(WEXITSTATUS(status)) +
           " before it returned its document";
}

} // namespace

// Waits for the child's end and takes it off the list of started processes.
void reap(pid_t child, int* status)
{
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
    note_reaped(child);
}

EndingChild::~EndingChild()
{
    if (pid_ > 0)
        reap(pid_, nullptr);
}

EndingChild& EndingChild::operator=(EndingChild&& other) noexcept
{
    EndingChild gone(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    return *this;
}

namespace {

// The pipes of one check's process: its document and what it says on the
// side; and the page where it says its own failures.
struct CheckPipes {
    UniqueFd documentRead, documentWrite, errorsRead, errorsWrite;
    std::unique_ptr<FailureChannel> failure = std::make_unique<FailureChannel>();
};

// Close-on-exec: programs that the check starts do not hold the pipes open.
bool open_pipes(CheckPipes& pipes, std::string& failure)
{
    int ends[2], errorEnds[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        failure = std::string("No pipe for the check: ") + std::strerror(errno);
        return false;
    }
    pipes.documentRead.reset(ends[0]);
    pipes.documentWrite.reset(ends[1]);
    // The commands a check runs inherit this one as their standard error.
    if (pipe2(errorEnds, O_CLOEXEC) != 0) {
        failure = std::string("No pipe for the check: ") + std::strerror(errno);
        return false;
    }
    pipes.errorsRead.reset(errorEnds[0]);
    pipes.errorsWrite.reset(errorEnds[1]);
    if (!pipes.failure->Open()) {
        failure = std::string("No shared page for the check: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The parent's side just after the fork: only the child writes now.
void watch(pid_t child, CheckPipes& pipes)
{
    setpgid(child, child); // set on both sides: the group exists whichever side runs first
    note_started(child);
    pipes.documentWrite.reset();
    pipes.errorsWrite.reset();
    fcntl(pipes.documentRead.get(), F_SETFL, O_NONBLOCK);
    fcntl(pipes.documentRead.get(), F_SETPIPE_SZ, kDocumentPipeSize);
    fcntl(pipes.errorsRead.get(), F_SETFL, O_NONBLOCK);
}

// Reads the child's document and side output until it has answered, ended or
// overrun its time.
ChildOutcome collect(pid_t child, CheckPipes& pipes, const std::string& workingDirectory, int timeoutSeconds,
                     const RunDeadline& run)
{
    ChildOutcome outcome;
    const int documentFd = pipes.documentRead.get(), errorsFd = pipes.errorsRead.get();
    const auto own = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const auto deadline = run.cap(own);
    const ChildWait wait(child, kFallbackInterval);
    DocumentReceiver document;
    bool open = true, errorsOpen = true;
    int status = 0;
    bool sent = false;
    for (;;) {
        // Exit first, then drain: all the child wrote before it ended is read,
        // even while something it started still holds the pipe.
        bool exited = waitpid(child, &status, WNOHANG) == child;
        if (exited)
            note_reaped(child);
        if (open)
            open = document.drain(documentFd);
        if (errorsOpen)
            errorsOpen = drain(errorsFd, outcome.errors, kMaxErrorBytes, outcome.errorsDropped);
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
            reap(child, &status);
            const std::string limit = run.stops(own) ? run.text() : std::to_string(timeoutSeconds) + " s";
            outcome.failure = "The check did not finish within " + limit + "; it was stopped with everything it started";
            outcome.document = document.take();
            return outcome;
        }
        wait.until({open ? documentFd : -1, errorsOpen ? errorsFd : -1}, deadline);
    }
    // The check is over: whatever it left running in its group (a driver's
    // helper, a stuck command) is stray and must not outlive it.
    kill(-child, SIGKILL);
    // Only a whole document is an answer: a check that ended with status 0
    // without one did not answer either.
    outcome.ok = sent || document.complete();
    outcome.document = document.take();
    if (sent)
        outcome.ending = EndingChild(child);
    if (!outcome.ok)
        outcome.failure = describe_exit(status, pipes.failure->Said(), workingDirectory);
    return outcome;
}

// A check that bounds its own slow steps (the stack check probing driver
// libraries) learns the time it has: its own time-out, or what is left of
// the run's when that ends first.
void tell_time_left(int timeoutSeconds, const RunDeadline& run)
{
    double left = timeoutSeconds;
    if (run.seconds > 0)
        left = std::min(left, std::chrono::duration<double>(run.at - std::chrono::steady_clock::now()).count());
    // Whole seconds read better in the findings; the probes take at most
    // three quarters of it, so rounding up stays within the run's end.
    setenv("GPUWHY_TIMEOUT", std::to_string(static_cast<long>(std::max(std::ceil(left), 1.0))).c_str(), 1);
}

} // namespace

ChildOutcome run_in_child(check_entry_function entry, const std::string& input,
                          const std::string& workingDirectory, int timeoutSeconds, const RunDeadline& run)
{
    ChildOutcome outcome;
    CheckPipes pipes;
    if (!open_pipes(pipes, outcome.failure))
        return outcome;
    std::fflush(nullptr); // nothing buffered may be written twice
    const pid_t parent = getpid();
    pid_t child;
    {
        EndingSignalsHeld held;
        child = fork();
        if (child < 0) {
            outcome.failure = std::string("No process for the check: ") + std::strerror(errno);
            return outcome;
        }
        if (child == 0) {
            pipes.documentRead.reset();
            pipes.errorsRead.reset();
            enter_check_process(parent, pipes.errorsWrite.release(), workingDirectory, *pipes.failure, nullptr);
            tell_time_left(timeoutSeconds, run);
            answer(pipes.documentWrite.get(), entry, input.c_str(), *pipes.failure);
        }
        watch(child, pipes);
    }
    return collect(child, pipes, workingDirectory, timeoutSeconds, run);
}

struct StartedCheck::Process {
    pid_t pid = -1;
    CheckPipes pipes;
    UniqueFd inputLengthRead, inputLengthWrite, input;
    std::string workingDirectory;

    // Every started check's process that checkhost still holds: a check's
    // process forked later must not hold their pipes and input (a hung check
    // holding another's input pipe open would keep that one waiting for ever).
    static std::set<Process*>& Live()
    {
        static std::set<Process*> live;
        return live;
    }

    Process() { Live().insert(this); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // In a child process: the descriptors closed, the process left alone.
    void CloseInChild()
    {
        for (UniqueFd* fd : {&pipes.documentRead, &pipes.documentWrite, &pipes.errorsRead, &pipes.errorsWrite,
                             &inputLengthRead, &inputLengthWrite, &input})
            fd->reset();
        pid = -1;
    }

    ~Process()
    {
        Live().erase(this);
        if (pid <= 0)
            return;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        reap(pid, nullptr);
    }
};

namespace {

void close_descriptors_of_other_checks(const StartedCheck::Process* own)
{
    for (StartedCheck::Process* other : StartedCheck::Process::Live())
        if (other != own)
            other->CloseInChild();
}

} // namespace

StartedCheck::StartedCheck() = default;
StartedCheck::~StartedCheck() = default;
StartedCheck::StartedCheck(StartedCheck&&) noexcept = default;
StartedCheck& StartedCheck::operator=(StartedCheck&&) noexcept = default;

StartedCheck start_check(check_entry_function entry, check_prepare_function prepare, const std::string& name,
                         const std::string& workingDirectory)
{
    auto process = std::make_unique<StartedCheck::Process>();
    process->workingDirectory = workingDirectory;
    std::string failure;
    int lengthEnds[2];
    if (!open_pipes(process->pipes, failure) || pipe2(lengthEnds, O_CLOEXEC) != 0)
        return {};
    process->inputLengthRead.reset(lengthEnds[0]);
    process->inputLengthWrite.reset(lengthEnds[1]);
    // The input can be far larger than a pipe holds: it waits in memory
    // until the child reads it, so handing it over never blocks.
    process->input.reset(memfd_create("checkhost-input", MFD_CLOEXEC));
    if (process->input.get() < 0)
        return {};
    std::fflush(nullptr);
    const pid_t parent = getpid();
    EndingSignalsHeld held; // until the process is registered by watch, and returned
    pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        CheckPipes& pipes = process->pipes;
        pipes.documentRead.reset();
        pipes.errorsRead.reset();
        process->inputLengthWrite.reset();
        enter_check_process(parent, pipes.errorsWrite.release(), workingDirectory, *pipes.failure, process.get());
        prepare_and_answer(pipes.documentWrite.get(), process->inputLengthRead.get(), process->input.get(), entry,
                           prepare, name, *pipes.failure);
    }
    process->pid = child;
    watch(child, process->pipes);
    StartedCheck started;
    started.process_ = std::move(process);
    return started;
}

ChildOutcome finish_check(StartedCheck& started, const std::string& input, int timeoutSeconds,
                          const RunDeadline& run)
{
    std::unique_ptr<StartedCheck::Process> process = std::move(started.process_);
    // The length goes last, once the text is there to be read. The pipe's
    // reading end stays open here until then: a child that has already
    // ended cannot make the write fail or raise SIGPIPE.
    const uint64_t length = input.size();
    if (!write_all(process->input.get(), input.data(), input.size()) ||
        !write_all(process->inputLengthWrite.get(), reinterpret_cast<const char*>(&length), sizeof length)) {
        ChildOutcome outcome;
        outcome.failure = std::string("The check's input could not be handed to it: ") + std::strerror(errno);
        return outcome; // the process goes with its owner, stopped
    }
    process->input.reset();
    process->inputLengthWrite.reset();
    process->inputLengthRead.reset();
    const pid_t child = std::exchange(process->pid, -1);
    return collect(child, process->pipes, process->workingDirectory, timeoutSeconds, run);
}
