#include "running/started_processes.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// More than checkhost ever has at once: one running, one prepared, the
// finished ones still ending.
constexpr int kSlots = 256;

// Read by the signal handler: lock-free slots, 0 when free.
std::atomic<pid_t> started[kSlots];

void on_ending_signal(int signal)
{
    const int savedErrno = errno;
    for (auto& slot : started)
        if (const pid_t process = slot.load(); process > 0) {
            kill(-process, SIGKILL);
            kill(process, SIGKILL);
        }
    // Die by the same signal, so that the caller sees 128 + its number.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    errno = savedErrno;
}

} // namespace

void stop_checks_on_ending_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_signal_set(); // one handler at a time
    for (int signal : kEndingSignals) {
        // A signal ignored by whoever started checkhost (nohup) stays ignored.
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    // A file-size limit makes a write fail with EFBIG, said and handled like
    // any other failed write, instead of killing checkhost without a word.
    std::signal(SIGXFSZ, SIG_IGN);
}

void enter_check_signals(pid_t parent)
{
    for (int signal : kEndingSignals) {
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            std::signal(signal, SIG_DFL);
    }
    std::signal(SIGXFSZ, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // checkhost may have gone before the request above was made: then no
    // signal will ever come.
    if (getppid() != parent)
        _exit(1);
    const sigset_t held = ending_signal_set();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void note_started(pid_t process)
{
    for (auto& slot : started) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, process))
            return;
    }
}

void note_reaped(pid_t process)
{
    for (auto& slot : started) {
        pid_t expected = process;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}
