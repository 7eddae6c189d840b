/*
 * Asks the kernel once for a descriptor that signals the child's exit, then polls it beside the
 * caller's pipes on each wait, or shortens the wait where there is none.
 */
#include "running/child_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Called directly: older C libraries have no wrapper. The descriptor is
// always close-on-exec.
int open_process_descriptor(pid_t process)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, process, 0));
#else
    (void)process;
    // The same value a failed syscall gives, so both cases take the timed fallback.
    return -1;
#endif
}

} // namespace

ChildWait::ChildWait(pid_t child, std::chrono::milliseconds fallbackInterval)
    : exitFd_(open_process_descriptor(child)), fallbackInterval_(fallbackInterval)
{
}

ChildWait::~ChildWait()
{
    if (exitFd_ >= 0)
        close(exitFd_);
}

void ChildWait::until(std::initializer_list<int> descriptors, std::chrono::steady_clock::time_point deadline) const
{
    using std::chrono::milliseconds;
    const auto left = deadline - std::chrono::steady_clock::now();
    // A negative timeout would make poll wait without end.
    if (left <= left.zero())
        return;
    // Rounded up: waking just before the deadline would only wait again.
    long long timeout = std::chrono::ceil<milliseconds>(left).count();
    // Nothing in the poll set reports the exit here: with 5 s left and a 20 ms interval, the sleep
    // is 20 ms at most.
    if (exitFd_ < 0)
        timeout = std::min<long long>(timeout, fallbackInterval_.count());
    std::vector<pollfd> watched;
    // collect passes -1 for a pipe that has ended; its hang-up would otherwise wake every poll at
    // once.
    for (int descriptor : descriptors)
        if (descriptor >= 0)
            watched.push_back({descriptor, POLLIN, 0});
    if (exitFd_ >= 0)
        watched.push_back({exitFd_, POLLIN, 0});
    // The result is dropped because collect checks child, pipes and clock again after each return.
    poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(timeout, INT_MAX)));
}
