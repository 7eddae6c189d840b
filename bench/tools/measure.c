/* Runs one command and prints its wall time and peak memory:
 *
 *   measure COMMAND [ARG]...
 *     ->   "<wall ns> <peak RSS KiB> <exit status> <CPU ns> <own peak RSS KiB>"
 *
 * The command's standard output and error go to /dev/null. Peak memory is
 * ru_maxrss from wait4: the largest resident set of the command or any
 * process it waited for; CPU time is user plus system time of the same. The
 * own peak is the command's process alone (VmHWM, read when it exits; the
 * command is traced for that one stop only), so that a helper command it
 * runs, larger than itself, does not stand in for its figure; 0 when the
 * system refuses the tracing. This program forks from a footprint of about a
 * megabyte, so the figure is not inflated by the caller's own memory, as it
 * would be when forking from a Python interpreter.
 *
 * Build: cc -O2 -o measure measure.c
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* VmHWM of a process that is still there, in KiB; 0 when unreadable. */
static long own_peak_kib(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* file = fopen(path, "r");
    long peak = 0;
    if (file == NULL)
        return 0;
    while (fgets(line, sizeof line, file) != NULL)
        if (strncmp(line, "VmHWM:", 6) == 0)
            peak = strtol(line + 6, NULL, 10);
    fclose(file);
    return peak;
}

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: measure COMMAND [ARG]...\n");
        return 2;
    }
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        perror("measure: /dev/null");
        return 2;
    }
    long long start = now_ns();
    pid_t child = fork();
    if (child < 0) {
        perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL); /* refused: measured without the own peak */
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    long own = 0;
    for (;;) {
        if (wait4(child, &status, 0, &usage) < 0) {
            perror("measure: wait4");
            return 2;
        }
        if (!WIFSTOPPED(status))
            break;
        int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && (status >> 16) == 0) {
            /* The stop after exec: from here on only the exit stops it. */
            ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            signal = 0;
        } else if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            own = own_peak_kib(child);
            signal = 0;
        }
        ptrace(PTRACE_CONT, child, NULL, (void*)(long)signal);
    }
    long long wall = now_ns() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    long long cpu = ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                    ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    printf("%lld %ld %d %lld %ld\n", wall, usage.ru_maxrss, code, cpu, own);
    return 0;
}
