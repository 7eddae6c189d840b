// Runs a command on a kernel that, as far as the command can tell, has no
// process descriptors: pidfd_open fails with ENOSYS, as before Linux 5.3 or
// under a container's system call filter.
//   without_pidfd PROGRAM [ARGUMENT...]
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: without_pidfd PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    // One call refused by its number, every other one allowed.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("without_pidfd: no filter");
        return 2;
    }
    if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) {
        std::fputs("without_pidfd: pidfd_open still works\n", stderr);
        return 2;
    }
    execv(argv[1], argv + 1);
    std::perror("without_pidfd: cannot run the program");
    return 2;
}
