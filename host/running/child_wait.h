#pragma once
// Sleeping until a child process has ended or one of its pipes has something
// to read, whichever comes first, instead of looking again on a timer.
#include <sys/types.h>

#include <chrono>
#include <initializer_list>

class ChildWait {
public:
    // child must not have been reaped yet. Where the kernel gives no
    // descriptor for a process (before Linux 5.3, or a filter forbids it),
    // the waits wake every fallbackInterval instead.
    ChildWait(pid_t child, std::chrono::milliseconds fallbackInterval);
    ~ChildWait();
    ChildWait(const ChildWait&) = delete;
    ChildWait& operator=(const ChildWait&) = delete;

    // Returns once the child may have ended, one of the descriptors (those
    // below 0 are left out) has data or has reached its end, or the deadline
    // has come. It may also return early (a signal): the caller looks again.
    void until(std::initializer_list<int> descriptors, std::chrono::steady_clock::time_point deadline) const;

private:
    int exitFd_; // readable once the child has ended; -1 without one
    std::chrono::milliseconds fallbackInterval_;
};
