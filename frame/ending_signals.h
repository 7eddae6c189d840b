#pragma once
// The signals that end a run from a terminal, a supervisor or systemd (HUP,
// INT, QUIT, TERM), and a guard that holds them back for a short stretch:
// while a temporary file exists, or while a forked process is not yet known.
#include <signal.h>

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

inline sigset_t ending_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals)
        sigaddset(&set, signal);
    return set;
}

// Holds the ending signals back from its making to its end.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        const sigset_t held = ending_signal_set();
        sigprocmask(SIG_BLOCK, &held, &saved_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t saved_;
};
