/* Runs one command and prints its wall time and peak memory:
 *
 *   measure COMMAND [ARG]...   ->   "<wall ns> <peak RSS KiB> <exit status> <CPU ns>"
 *
 * The command's standard output and error go to /dev/null. Peak memory is
 * ru_maxrss from wait4: the largest resident set of the command or any
 * process it waited for; CPU time is user plus system time of the same. This program forks from a footprint of about a
 * megabyte, so the figure is not inflated by the caller's own memory, as it
 * would be when forking from a Python interpreter.
 *
 * Build: cc -O2 -o measure measure.c
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("measure: wait4");
        return 2;
    }
    long long wall = now_ns() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    long long cpu = ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                    ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    printf("%lld %ld %d %lld\n", wall, usage.ru_maxrss, code, cpu);
    return 0;
}
