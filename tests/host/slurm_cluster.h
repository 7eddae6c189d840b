/*
 * Construction checks that this machine can host the daemons, starts munged and writes slurm.conf,
 * and start() then launches slurmctld and slurmd against that file. Between the two the test
 * writes gres.conf at gres_conf(). After that, node() and wait_for() read the node's state by
 * running scontrol, and the destructor ends what was started. The three pids are the shared state:
 * -1 stands for no process to stop, and cannotRun carries the reason for a failed setup.
 */
#pragma once
// A real Slurm on 127.0.0.1 for one test: munged with a private key and
// socket, slurmctld -D and slurmd -D on free ports, one node "localhost"
// with two GPUs whose render nodes the test makes with mknod, a health check
// every 5 s and a Prolog. Each daemon is stopped by its own pid.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "checkhost_run.h"
#include "temp_dir.h"

struct SlurmNode {
    std::string state;
    std::string reason; // without Slurm's "[user@time]"
};

class SlurmCluster {
public:
    // Why the daemons cannot run here; empty once they run.
    std::string cannotRun;
    TempDir dir;

    // healthCheck and prolog: the programs slurmd runs.
    SlurmCluster(const std::string& healthCheck, const std::string& prolog)
    {
        // An early return here or below leaves conf empty and all pids at -1, so the destructor
        // has nothing to stop. Look at cannotRun before calling start(), which needs conf.
        for (const char* program : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/bin/scontrol",
                                    "/usr/bin/srun"})
            if (access(program, X_OK) != 0) {
                cannotRun = std::string(program) + " is not installed (scripts/install-deps installs it)";
                return;
            }
        if (geteuid() != 0) {
            cannotRun = "slurmd runs jobs and health checks as root only";
            return;
        }
        // munged wants every folder above its socket open to all.
        chmod(dir.path.c_str(), 0755);
        for (const char* folder : {"/state", "/spool", "/log"})
            std::filesystem::create_directories(dir.path + folder);
        // The folder's path is part of the key, so clusters in different folders have different
        // keys. Mode 0600 matters because munged rejects a key file that others can read.
        std::ofstream(dir.path + "/munge.key", std::ios::binary) << std::string(1024, 'k') + dir.path;
        chmod((dir.path + "/munge.key").c_str(), 0600);
        // In the foreground the started process is the daemon itself, so munged_ is the pid to
        // signal and wait for. Nothing waits here for munged to come up; an early exit is noticed
        // in start().
        munged_ = start_program({"/usr/sbin/munged", "--foreground", "--key-file=" + dir.path + "/munge.key",
                                 "--socket=" + socket(), "--pid-file=" + dir.path + "/munged.pid",
                                 "--log-file=" + dir.path + "/log/munged.log", "--seed-file=" + dir.path + "/munge.seed"},
                                {}, dir.path + "/log/munged.out", dir.path + "/log/munged.err");
        conf = dir.path + "/slurm.conf";
        const std::vector<int> ports = free_ports(2);
        // linuxproc and task/none spare the test a cgroup setup. ReturnToService=2 lets a node
        // that was marked down come back once it registers with a valid configuration.
        std::ofstream(conf) << "ClusterName=checkhost\n"
                               "SlurmctldHost=localhost(127.0.0.1)\n"
                               "SlurmctldPort=" << ports[0] << "\nSlurmdPort=" << ports[1] << "\n"
                               "AuthType=auth/munge\nAuthInfo=socket=" << socket() << "\n"
                               "SlurmUser=root\nSlurmdUser=root\n"
                               "StateSaveLocation=" << dir.path << "/state\nSlurmdSpoolDir=" << dir.path << "/spool\n"
                               "SlurmctldPidFile=" << dir.path << "/slurmctld.pid\nSlurmdPidFile=" << dir.path << "/slurmd.pid\n"
                               "SlurmctldLogFile=" << dir.path << "/log/slurmctld.log\n"
                               "SlurmdLogFile=" << dir.path << "/log/slurmd.log\n"
                               "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                               "SelectType=select/cons_tres\nReturnToService=2\n"
                               "HealthCheckProgram=" << healthCheck << "\nHealthCheckInterval=5\n"
                               "Prolog=" << prolog << "\n"
                               "GresTypes=gpu\n"
                               "NodeName=localhost NodeAddr=127.0.0.1 CPUs=1 Gres=gpu:2 State=UNKNOWN\n"
                               "PartitionName=debug Nodes=localhost Default=YES State=UP\n";
    }

    ~SlurmCluster()
    {
        // munged goes last because the other two authenticate through it. The pointers let stop()
        // reset the members, and dir is destroyed only after this body, so the daemons end while
        // their folder still exists.
        for (pid_t* pid : {&slurmd_, &slurmctld_, &munged_})
            stop(*pid);
    }

    std::string socket() const { return dir.path + "/munge.sock"; }
    // Slurm looks for gres.conf beside slurm.conf, hence the same folder.
    std::string gres_conf() const { return dir.path + "/gres.conf"; }

    // Starts the daemons once gres.conf is written; false with cannotRun
    // set when a daemon ends at once.
    bool start()
    {
        const std::vector<std::string> env = {"SLURM_CONF=" + conf};
        slurmctld_ = start_program({"/usr/sbin/slurmctld", "-D"}, env, dir.path + "/log/ctld.out", dir.path + "/log/ctld.err");
        slurmd_ = start_program({"/usr/sbin/slurmd", "-D"}, env, dir.path + "/log/d.out", dir.path + "/log/d.err");
        // Until the node is up, or a daemon has ended.
        bool up = false;
        // 240 rounds with 500 ms pauses give about 120 s, plus the time scontrol takes.
        for (int i = 0; i < 240 && !up && cannotRun.empty(); ++i) {
            // waitpid gives 0 while a daemon runs; anything else means it has ended or was never a
            // child. Its pid then becomes -1, so that stop() cannot signal a reaped number the
            // system may have reused. Only the first daemon found ended is named, but the error
            // output of all three is attached.
            for (const auto& [pid, name] : {std::pair{&munged_, "munged"}, {&slurmctld_, "slurmctld"}, {&slurmd_, "slurmd"}})
                if (cannotRun.empty() && (*pid <= 0 || waitpid(*pid, nullptr, WNOHANG) != 0) && (*pid = -1) == -1)
                    cannotRun = std::string(name) + " cannot run here: " + read_file(dir.path + "/log/munged.err") +
                                read_file(dir.path + "/log/ctld.err") + read_file(dir.path + "/log/d.err");
            // Only the start of the state is compared, so "IDLE+DRAIN" counts as up too.
            up = node().state.find("IDLE") == 0;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // Both are tested because slurmctld can still report the node idle in the round that finds
        // another daemon ended.
        return up && cannotRun.empty();
    }

    Outcome scontrol(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "/usr/bin/scontrol");
        return run_program(args, {"SLURM_CONF=" + conf});
    }

    // Reads the one-line record of scontrol: " Reason=gpu 1 lost [root@time]" gives the reason
    // "gpu 1 lost". A field that is not in the output stays empty, also when scontrol fails.
    SlurmNode node() const
    {
        const std::string line = scontrol({"show", "node", "-o", "localhost"}).out;
        static const std::regex kState(R"( State=(\S+))");
        static const std::regex kReason(R"( Reason=(.*) \[[^\]]*@[^\]]*\])");
        std::smatch found;
        SlurmNode node;
        if (std::regex_search(line, found, kState))
            node.state = found[1];
        if (std::regex_search(line, found, kReason))
            node.reason = found[1];
        return node;
    }

    // Polls the node until it is as wanted, for at most a generous bound
    // (this is no test of Slurm's speed).
    bool wait_for(const std::function<bool(const SlurmNode&)>& wanted, int seconds = 120) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The deadline is checked before each look, so 0 seconds returns false without asking, and
        // a slow scontrol can run past the end.
        while (std::chrono::steady_clock::now() < end) {
            if (wanted(node()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    std::string logs() const
    {
        return read_file(dir.path + "/log/slurmd.log") + read_file(dir.path + "/log/slurmctld.log");
    }

    std::string conf;

private:
    pid_t munged_ = -1, slurmctld_ = -1, slurmd_ = -1;

    // Held open together, so that no two are the same.
    static std::vector<int> free_ports(size_t count)
    {
        // The zeroed address asks for port 0, so the kernel picks a free port and getsockname
        // tells which. The sockets are closed before returning so that the daemons can bind the
        // ports.
        std::vector<int> fds, ports;
        for (size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            fds.push_back(fd);
            ports.push_back(ntohs(address.sin_port));
        }
        for (int fd : fds)
            close(fd);
        return ports;
    }

    static void stop(pid_t& pid)
    {
        // kill() with 0 or -1 would signal the whole process group or every process it may reach.
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        // Waits up to 10 s (100 times 100 ms) and reaps the daemon if it ends in that time.
        for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Signal 0 only asks whether the pid still exists; if so, the daemon is killed and reaped
        // with a blocking wait.
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};
