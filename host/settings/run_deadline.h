#pragma once
// The end of checkhost's whole run, when --run-timeout gives it one: every
// step that can wait (loading a module, a check, the compatibility
// database's inspection) ends by then at the latest.
#include <algorithm>
#include <chrono>
#include <string>

struct RunDeadline {
    using Clock = std::chrono::steady_clock;
    Clock::time_point at = Clock::time_point::max();
    int seconds = 0; // the bound as given; 0: the run has none of its own

    static RunDeadline from_now(int seconds)
    {
        RunDeadline deadline;
        if (seconds > 0) {
            deadline.at = Clock::now() + std::chrono::seconds(seconds);
            deadline.seconds = seconds;
        }
        return deadline;
    }

    // The earlier of a step's own end and the run's.
    Clock::time_point cap(Clock::time_point own) const { return std::min(own, at); }
    // Whether the run's end, not the step's own time-out, stops a step
    // that ends at own.
    bool stops(Clock::time_point own) const { return seconds > 0 && at <= own; }
    bool passed() const { return seconds > 0 && Clock::now() >= at; }
    std::string text() const { return "the run's time of " + std::to_string(seconds) + " s (--run-timeout)"; }
};
