/*
 * Runs a piece of work in a forked child under a time bound and tells how that child ended. The
 * child writes step lines and then one answer with its length into a pipe; the parent collects the
 * bytes until the pipe closes or time runs out, reaps the child, and only then parses them. Steps
 * are written straight to the pipe, so they outlive a crash. probe_clock sets one end time for a
 * whole run, and probe_in_time cuts each probe's bound from what is left of it.
 */
#include "library_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system_files.h"
#include "unique_fd.h"

namespace {

constexpr double kDefaultCheckSeconds = 60;
// Below this, a probe could not even load a library: the time is spent.
constexpr double kShortestProbe = 0.05;
// How often to look for a child that closed its pipe but has not ended.
constexpr int kReapIntervalMs = 10;

using Clock = std::chrono::steady_clock;

bool write_all(int fd, const std::string& text)
{
    // A pipe may take only part of the text, and a signal may interrupt the call: both go on from
    // the bytes already written.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// A child with SIGCHLD ignored is reaped by the kernel, and waitpid could
// not say how it ended: while probing, the default holds.
class DefaultChildSignal {
public:
    DefaultChildSignal()
    {
        struct sigaction wanted {};
        wanted.sa_handler = SIG_DFL;
        sigemptyset(&wanted.sa_mask);
        // Only an ignored SIGCHLD is replaced; a handler the process installed stays. restore_ is
        // true only if the change was made, so the destructor never writes back something it did
        // not replace.
        restore_ = sigaction(SIGCHLD, nullptr, &saved_) == 0 && saved_.sa_handler == SIG_IGN &&
                   sigaction(SIGCHLD, &wanted, nullptr) == 0;
    }
    ~DefaultChildSignal()
    {
        if (restore_)
            sigaction(SIGCHLD, &saved_, nullptr);
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

private:
    struct sigaction saved_ {};
    bool restore_ = false;
};

// Must never return or let an exception out, or the child would go on running the parent's code.
// Its own exits use 124 to 127, which the parent reports like any other exit status.
[[noreturn]] void be_probe(int fd, pid_t parent, const std::function<std::string(const ProbeReport&)>& work,
                           const std::string& folder)
{
    // Ends with the check, whatever ends the check.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl, and then the death signal would never
    // come. A changed parent id shows that case.
    if (getppid() != parent)
        _exit(127);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const ProbeReport report{fd};
    if (!folder.empty()) {
        // Announced like a library call, so that exit status 126 is reported together with the
        // folder that could not be entered.
        probe_step(report, "chdir " + folder);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
    }
    std::string answer;
    try {
        answer = work(report);
    } catch (...) {
        _exit(125);
    }
    // _exit: the atexit handlers and stdio buffers are the parent's.
    _exit(write_all(fd, "answer " + std::to_string(answer.size()) + "\n" + answer) ? 0 : 124);
}

// Splits what the child wrote into its steps and its answer.
void read_told(const std::string& told, ProbeOutcome& outcome, bool& answered)
{
    size_t at = 0;
    while (at < told.size()) {
        const size_t end = told.find('\n', at);
        // A line without its end was cut off when the child stopped. It is dropped, and the last
        // complete step stands.
        if (end == std::string::npos)
            return;
        const std::string line = told.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 5, "step ") == 0) {
            outcome.step = line.substr(5);
        } else if (line.compare(0, 7, "answer ") == 0) {
            // The length lets an answer hold new lines: "answer 8\n" is followed by exactly the
            // eight bytes of "1 0 1 0\n". With fewer bytes than promised, answered stays false.
            const size_t size = std::strtoul(line.c_str() + 7, nullptr, 10);
            if (told.size() - at < size)
                return;
            outcome.answer = told.substr(at, size);
            answered = true;
            return;
        }
    }
}

} // namespace

// The step ends at the first new line, so call must not contain one. A failed write is ignored:
// the work goes on without the note.
void probe_step(const ProbeReport& report, const std::string& call) { write_all(report.fd, "step " + call + "\n"); }

std::string probe_ending_text(const ProbeOutcome& outcome)
{
    const std::string in = outcome.step.empty() ? "" : " in " + outcome.step;
    switch (outcome.ending) {
    case ProbeOutcome::kAnswered: return "";
    case ProbeOutcome::kExited: return "exits with status " + std::to_string(outcome.code) + in;
    case ProbeOutcome::kSignalled: {
        // Null for a number without an abbreviation; the text then gives the number alone.
        const char* abbreviation = sigabbrev_np(outcome.code);
        return "is killed by signal " + std::to_string(outcome.code) +
               (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : "") + in;
    }
    case ProbeOutcome::kTimedOut:
        return "does not return" + (outcome.step.empty() ? "" : " from " + outcome.step) + " within " +
               seconds_text(outcome.seconds);
    case ProbeOutcome::kNotRun: break;
    }
    return "could not be probed: " + outcome.why;
}

ProbeClock probe_clock()
{
    ProbeClock clock;
    const char* given = std::getenv("GPUWHY_TIMEOUT");
    char* end = nullptr;
    const double seconds = given != nullptr ? std::strtod(given, &end) : 0;
    // The whole text must be a number from 1 to 86400: "90" is taken, while "90s", "0" and an
    // empty value fall back to 60.
    clock.checkSeconds = end != nullptr && end != given && *end == '\0' && seconds >= 1 && seconds <= 86400
                             ? seconds
                             : kDefaultCheckSeconds;
    // With 60 s for the check, a probe gets at most 15 s and all of them together 45 s, which
    // leaves 15 s for the rest of the check.
    clock.each = clock.checkSeconds / 4;
    clock.end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(clock.checkSeconds * 3 / 4));
    return clock;
}

double next_probe_bound(const ProbeClock& clock)
{
    const double left = std::chrono::duration<double>(clock.end - Clock::now()).count();
    // With 45 s left and 15 s for each, the bound is 15; with 10 s left it is 10; with 0.04 s left
    // it is 0 and no probe starts.
    return left < kShortestProbe ? 0 : std::min(clock.each, left);
}

ProbeOutcome run_probe(const std::function<std::string(const ProbeReport&)>& work, const std::string& folder,
                       double seconds)
{
    ProbeOutcome outcome;
    outcome.seconds = seconds;
    int ends[2];
    // Close-on-exec keeps the pipe out of programs a library may start; one holding the write end
    // would keep the parent waiting after the child is gone.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        outcome.why = "pipe: " + errno_text(errno);
        return outcome;
    }
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    const DefaultChildSignal childSignal;
    // Nothing buffered may be written twice, should the library call exit().
    std::fflush(nullptr);
    // Taken before the fork, so that the child can compare it with its parent's id.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        outcome.why = "fork: " + errno_text(errno);
        return outcome;
    }
    if (child == 0) {
        close(readEnd.release());
        be_probe(writeEnd.release(), parent, work, folder);
    }
    // The parent's copy has to go, or the pipe would never report its end, even after the child
    // has closed its own.
    writeEnd.reset();

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Never negative, because poll takes a negative time-out as waiting forever.
    const auto left_ms = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    std::string told;
    bool timedOut = false;
    for (;;) {
        struct pollfd wait {readEnd.get(), POLLIN, 0};
        const int ready = poll(&wait, 1, left_ms());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        // A closed pipe also wakes poll, and read then returns 0, which ends the loop. A failed
        // poll is turned into -1 and ends it as well.
        const ssize_t n = ready > 0 ? read(readEnd.get(), buffer, sizeof buffer) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        told.append(buffer, static_cast<size_t>(n));
    }
    readEnd.reset();
    // The pipe closed: the child ends now, unless the library closed it and
    // went on.
    int status = 0;
    pid_t ended = 0;
    // Waits in short naps instead of blocking, since a child that closed its pipe may run on; the
    // deadline set for reading holds here too.
    while (!timedOut) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        if (left_ms() == 0)
            timedOut = true;
        else
            usleep(kReapIntervalMs * 1000);
    }
    if (timedOut) {
        kill(child, SIGKILL);
        // This wait may block: SIGKILL cannot be caught or ignored, and collecting the child
        // leaves no zombie behind.
        while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    bool answered = false;
    // Parsed however the child ended, because the last step is wanted most after a crash or a
    // time-out.
    read_told(told, outcome, answered);
    // The time-out is tested first, since a child killed for it would otherwise count as ended by
    // signal 9. Status 0 alone is no answer: a library calling exit(0) while loading gives "exits
    // with status 0 in dlopen".
    if (timedOut)
        outcome.ending = ProbeOutcome::kTimedOut;
    else if (ended != child)
        outcome.why = "waitpid: " + errno_text(errno), outcome.ending = ProbeOutcome::kNotRun;
    else if (WIFSIGNALED(status))
        outcome.ending = ProbeOutcome::kSignalled, outcome.code = WTERMSIG(status);
    else if (answered && WEXITSTATUS(status) == 0)
        outcome.ending = ProbeOutcome::kAnswered;
    else
        outcome.ending = ProbeOutcome::kExited, outcome.code = WEXITSTATUS(status);
    return outcome;
}

bool probe_in_time(const ProbeClock& clock, const std::function<std::string(const ProbeReport&)>& work,
                   ProbeOutcome& outcome)
{
    const double seconds = next_probe_bound(clock);
    // outcome is left as the caller passed it when nothing runs.
    if (seconds <= 0)
        return false;
    outcome = run_probe(work, start_folder(), seconds);
    return true;
}
