#pragma once
// Runs a check in a child process that has no file descriptor left to give,
// so that no pipe can be opened; the limit never reaches the test itself.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// True when the child ran and check returned true there.
template <typename Check>
bool holds_without_descriptors(Check check)
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        struct rlimit limit = {3, 3};
        setrlimit(RLIMIT_NOFILE, &limit);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
