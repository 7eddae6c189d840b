/*
 * Picks the device files behind a job's GPU indices and tries to open a path as the job's user.
 * job_files uses the index as the position in files, so their order must be that of gres.conf.
 * open_as forks, lets the child take the user's identity and open the path, and reads the answer
 * from the exit status, so the caller's own identity stays as it is.
 */
#include "slurm/job_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

bool JobAccess::job_files(const std::string& gpus, const std::vector<std::string>& files,
                          std::vector<std::string>& picked, std::string& error)
{
    std::stringstream list(gpus);
    std::string index;
    while (std::getline(list, index, ',')) {
        if (index.empty() || index.size() > 6 || index.find_first_not_of("0123456789") != std::string::npos) {
            error = "SLURM_JOB_GPUS=" + gpus + " is not a list of GPU indices";
            return false;
        }
        const size_t at = std::stoul(index);
        if (at >= files.size()) {
            error = "SLURM_JOB_GPUS=" + gpus + " names GPU " + index + ", gres.conf gives this node " +
                    std::to_string(files.size()) + " GPU file" + (files.size() == 1 ? "" : "s");
            return false;
        }
        picked.push_back(files[at]);
    }
    return true;
}

std::string JobAccess::open_as(const std::string& user, const std::string& path)
{
    // The strings of entry point into this buffer, so it must outlive their use in the child.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return "there is no user " + user;
    const pid_t child = fork();
    if (child < 0)
        return std::string("cannot fork: ") + std::strerror(errno);
    // The groups are set before setuid, since a process that has become the user may no longer
    // change them. Status 255 is kept for a failure of these steps.
    if (child == 0) {
        // The user's own groups, as a job's processes get them.
        if (initgroups(found->pw_name, found->pw_gid) != 0 || setgid(found->pw_gid) != 0 ||
            setuid(found->pw_uid) != 0)
            _exit(255);
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // The errno travels as the exit status: EACCES leaves as 13, which the parent turns into
        // "Permission denied".
        _exit(fd >= 0 ? 0 : errno & 0xff);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return "cannot take the user's identity to try";
    return WEXITSTATUS(status) == 0 ? "" : std::strerror(WEXITSTATUS(status));
}
