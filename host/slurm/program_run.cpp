/*
 * Starts a program in its own process group with two pipes for its output, collects both until
 * they close or the deadline comes, and turns its end into a ProgramOutcome. run forks, the child
 * wires up its descriptors and calls execve, and the parent drains the pipes through
 * read_until_closed before it waits for the child. A failed execve is reported through the error
 * pipe with status 127, which run recognises afterwards. environment_with prepares an environment
 * that can be passed to run.
 */
#include "slurm/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unique_fd.h"

extern char** environ;

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Drains both pipes until both are closed or the deadline comes; false at the deadline.
bool read_until_closed(UniqueFd& out, UniqueFd& err, ProgramOutcome& outcome,
                       std::chrono::steady_clock::time_point deadline)
{
    char buffer[4096];
    while (out.get() >= 0 || err.get() >= 0) {
        // Computed anew on each turn, so steady output cannot stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Both pipes are watched together, because a program blocked on one full pipe would never
        // close the other. poll skips a negative descriptor and leaves its revents at 0, so a
        // closed pipe does no harm here.
        pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        // The wait is cut to 1000 ms before the cast, as the time left to a deadline of
        // time_point::max() would not fit an int.
        if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; ++i) {
            UniqueFd& fd = i == 0 ? out : err;
            // An event other than POLLIN leads to a read too: a hang-up can come alone, and read
            // then shows the end of the data.
            if (fd.get() < 0 || fds[i].revents == 0)
                continue;
            const ssize_t got = read(fd.get(), buffer, sizeof buffer);
            if (got > 0)
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fd.reset();
        }
    }
    return true;
}

} // namespace

std::vector<std::string> ProgramRun::environment_with(const std::vector<std::string>& set,
                                                      const std::vector<std::string>& drop)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = name_of(*entry);
        bool keep = true;
        for (const std::string& given : set)
            keep &= name_of(given) != name;
        for (const std::string& dropped : drop)
            keep &= dropped != name;
        if (keep)
            env.push_back(*entry);
    }
    // drop filters inherited entries only, so a name in both lists still ends up set.
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

ProgramOutcome ProgramRun::run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               std::chrono::steady_clock::time_point deadline)
{
    ProgramOutcome outcome;
    int outPipe[2], errPipe[2];
    if (argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0) {
        outcome.failure = std::string("no pipe: ") + std::strerror(errno);
        return outcome;
    }
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        outcome.failure = std::string("no pipe: ") + std::strerror(errno);
        return outcome;
    }
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
    // The pointers borrow from the strings in argv and env; execve needs both arrays to end with a
    // null pointer.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        outcome.failure = std::string("cannot fork: ") + std::strerror(errno);
        return outcome;
    }
    if (child == 0) {
        // A group of its own, so that what it starts ends with it.
        setpgid(0, 0);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        // The copies made by dup2 lack close-on-exec while the pipe ends have it, so the program
        // does not inherit the extra descriptors.
        dup2(outWrite.get(), STDOUT_FILENO);
        dup2(errWrite.get(), STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        const std::string text = std::string("cannot run ") + args[0] + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, text.data(), text.size());
        _exit(127);
    }
    // Set in both processes, so that the group exists before kill(-child), whichever of them runs
    // first.
    setpgid(child, child);
    // While the parent held a write end, its reads would never see the end of the data.
    outWrite.reset();
    errWrite.reset();
    outcome.started = true;
    if (!read_until_closed(outRead, errRead, outcome, deadline)) {
        outcome.timedOut = true;
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by SIGKILL (9) gets 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Status and text are both tested, because a program that did start may itself exit with 127.
    // The substr drops the newline the child wrote.
    if (outcome.status == 127 && outcome.err.rfind("cannot run ", 0) == 0) {
        outcome.started = false;
        outcome.failure = outcome.err.substr(0, outcome.err.size() - 1);
    }
    return outcome;
}
