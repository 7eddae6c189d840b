// checkhost-slurm with a real Slurm: slurmd runs it as the HealthCheckProgram
// and the Prolog over the fixture bus of two GPUs on i915, with the stand-in
// OpenCL and Level Zero drivers, and render nodes the test makes with mknod.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <thread>

#include "checkhost_run.h"
#include "host/slurm_cluster.h"
#include "null_render_nodes.h"
#include "temp_dir.h"

namespace {

const std::string kGpus = "the PCI bus has 2 (0000:03:00.0 renderD128, 0000:04:00.0 renderD129)";

// The node's stack as the checks see it: the fixture bus under root, the
// render nodes in root/dev/dri, the stand-in drivers.
class NodeStack {
public:
    TempDir dir;
    std::string root = dir.path + "/root";
    std::string log = dir.path + "/runs.log";

    NodeStack()
    {
        // The job's user reaches the render nodes through it.
        chmod(dir.path.c_str(), 0755);
        std::filesystem::copy(std::string(STACK_FIXTURES) + "/pair", root, std::filesystem::copy_options::recursive |
                                                                        std::filesystem::copy_options::copy_symlinks);
        sysfs_render_nodes_as_null(root);
        std::filesystem::create_directories(root + "/dev/dri");
        std::filesystem::create_directories(dir.path + "/config");
        set_render_nodes(true);
    }

    std::string node(int minor) const { return root + "/dev/dri/renderD" + std::to_string(minor); }

    // Render nodes that open as /dev/null does, or none at all.
    void set_render_nodes(bool present, mode_t mode = 0666) const
    {
        for (int minor : {128, 129}) {
            std::remove(node(minor).c_str());
            if (present) {
                EXPECT_EQ(mknod(node(minor).c_str(), S_IFCHR | mode, makedev(1, 3)), 0) << node(minor);
                chmod(node(minor).c_str(), mode);
            }
        }
    }

    // The options file checkhost-slurm reads first: slurmd gives it no SLURM_CONF.
    void set_options(const std::string& conf, const std::string& more = "") const
    {
        std::ofstream(dir.path + "/config/slurm") << "--slurm-conf " << conf << "\n" << more;
    }

    // A program for slurmd to run: checkhost-slurm in the stack's
    // environment, its lines kept, each run closed by "end STATUS".
    std::string program(const std::string& name, const std::vector<std::string>& modules,
                        const std::vector<std::string>& environment = {}) const
    {
        std::string text = "#!/bin/sh\nout=$(/usr/bin/env CHECKHOST_CONFIG_DIR=" + dir.path + "/config GPUWHY_TEST_ROOT=" +
                           root + " LZ_FAKE_DATA=" + LZ_FIXTURE_DIR + "/one-gpu.json ZE_ENABLE_ALT_DRIVERS=" +
                           LZ_FAKE_DRIVER + " OCL_ICD_VENDORS=" + FAKE_OPENCL_ICD + " FAKE_OPENCL_DATA=" +
                           OPENCL_FIXTURE_DIR + "/all_properties.json";
        for (const std::string& entry : environment)
            text += " " + entry;
        text += std::string(" ") + CHECKHOST_SLURM + " --run-timeout 20 --";
        for (const std::string& module : modules)
            text += " --module " + module;
        // Its lines also go to slurmd, which logs them.
        text += " 2>&1)\nstatus=$?\nprintf '%s\\n' \"$out\" \"end $status\" >> " + log + "\nprintf '%s\\n' \"$out\"\nexit $status\n";
        const std::string path = dir.path + "/" + name;
        std::ofstream(path + ".new") << text;
        chmod((path + ".new").c_str(), 0755);
        std::filesystem::rename(path + ".new", path);
        return path;
    }

    size_t runs() const
    {
        const std::string text = read_file(log);
        size_t count = 0;
        for (size_t at = text.find("end "); at != std::string::npos; at = text.find("end ", at + 1))
            count += at == 0 || text[at - 1] == '\n';
        return count;
    }

    // Until `more` further runs have ended (a generous bound, no timing).
    bool wait_runs(size_t more) const
    {
        const size_t wanted = runs() + more;
        for (int i = 0; i < 480 && runs() < wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return runs() >= wanted;
    }
};

// IDLE+DRAIN, MIXED+DRAIN, DOWN+DRAIN+NOT_RESPONDING, ...
bool drained(const SlurmNode& node) { return node.state.find("DRAIN") != std::string::npos; }

// A node whose stack is healthy and whose gres.conf names its two render
// nodes, under a Slurm that runs checkhost-slurm with these modules.
class CheckhostSlurmTest : public ::testing::Test {
protected:
    NodeStack stack;
    std::unique_ptr<SlurmCluster> cluster;

    // False with the reason in cannotRun (the test skips) or the logs (it fails).
    bool start(const std::vector<std::string>& healthModules, const std::vector<std::string>& environment = {})
    {
        cluster = std::make_unique<SlurmCluster>(stack.program("health", healthModules, environment),
                                                 stack.program("prolog", {STACK_MODULE}));
        stack.set_options(cluster->conf);
        std::ofstream(cluster->gres_conf()) << "Name=gpu File=" << stack.root << "/dev/dri/renderD[128-129]\n";
        return cluster->cannotRun.empty() && cluster->start();
    }
};

#define START_OR_SKIP(...)                                                                                             \
    if (!start(__VA_ARGS__)) {                                                                                         \
        if (!cluster->cannotRun.empty())                                                                               \
            GTEST_SKIP() << cluster->cannotRun;                                                                        \
        FAIL() << "the node did not come up:\n" << cluster->logs();                                                    \
    }

TEST_F(CheckhostSlurmTest, BrokenStackDrainsWithItsCauseAndResumesOnceMended)
{
    START_OR_SKIP({STACK_MODULE});
    ASSERT_TRUE(stack.wait_runs(1)) << cluster->logs();
    EXPECT_FALSE(drained(cluster->node())) << read_file(stack.log);

    stack.set_render_nodes(false);
    ASSERT_TRUE(cluster->wait_for(drained)) << read_file(stack.log);
    const SlurmNode node = cluster->node();
    EXPECT_EQ(node.reason.rfind("gpu-stack: FAIL gpu_stack_check: STACK/Cause: 2 GPUs on the bus (8086:56a0), driver "
                                "i915 bound to both; renderD128 and renderD129 are known to the kernel but missing from "
                                "/dev/dri",
                                0),
              0u)
        << node.reason;
    Outcome shown = run_program({"/usr/bin/sinfo", "-R", "-h", "-o", "%E|%N"}, {"SLURM_CONF=" + cluster->conf});
    EXPECT_EQ(shown.out, node.reason + "|localhost\n");

    stack.set_render_nodes(true);
    ASSERT_TRUE(cluster->wait_for([](const SlurmNode& seen) { return !drained(seen) && seen.reason.empty(); }))
        << read_file(stack.log);
    EXPECT_NE(read_file(stack.log).find("OK 1 check, all INFO (node localhost resumed)\n"), std::string::npos)
        << read_file(stack.log);
}

TEST_F(CheckhostSlurmTest, AnAdminsDrainIsNeverTouched)
{
    START_OR_SKIP({STACK_MODULE});
    ASSERT_EQ(cluster->scontrol({"update", "NodeName=localhost", "State=DRAIN", "Reason=maintenance window"}).status, 0);
    // Healthy, it is not resumed; broken, its reason is not overwritten.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "healthy" : "broken");
        stack.set_render_nodes(present);
        ASSERT_TRUE(stack.wait_runs(2)) << cluster->logs();
        const SlurmNode node = cluster->node();
        EXPECT_TRUE(drained(node)) << node.state;
        EXPECT_EQ(node.reason, "maintenance window");
        EXPECT_NE(read_file(stack.log).find("(node localhost left as it is: IDLE+DRAIN, maintenance window)\n"),
                  std::string::npos)
            << read_file(stack.log);
    }
}

TEST_F(CheckhostSlurmTest, GresConfThatTheBusDoesNotMeetDrainsWithBothSides)
{
    START_OR_SKIP({STACK_MODULE});
    ASSERT_TRUE(stack.wait_runs(1)) << cluster->logs();
    EXPECT_FALSE(drained(cluster->node()));
    // gres.conf changed under a running slurmd, as an edit not yet applied.
    const std::string gone = stack.dir.path + "/gone/renderD129";
    const struct {
        std::string gres;
        std::string reason;
    } kRows[] = {
        {"Name=gpu Type=arc File=" + stack.root + "/dev/dri/renderD[128-130]\n",
         "gpu-stack: FAIL gres.conf gives localhost 3 GPUs (" + cluster->gres_conf() + ":1), " + kGpus},
        {"Name=gpu File=" + stack.root + "/dev/dri/renderD128\nName=gpu File=" + gone + "\n",
         "gpu-stack: FAIL gres.conf File=" + gone + " (" + cluster->gres_conf() + ":2) does not exist; " + kGpus},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.gres);
        std::ofstream(cluster->gres_conf()) << row.gres;
        ASSERT_TRUE(cluster->wait_for([&](const SlurmNode& node) { return drained(node) && node.reason == row.reason; }))
            << cluster->node().reason << "\n" << read_file(stack.log);
    }
}

TEST_F(CheckhostSlurmTest, PrologFailsAJobWhoseUserCannotOpenItsGpu)
{
    START_OR_SKIP({STACK_MODULE});
    const std::vector<std::string> job = {"/usr/bin/srun", "--uid=65534", "--chdir=/", "--gres=gpu:1", "-t", "1", "/bin/true"};
    // The user may open the GPUs: the job runs.
    Outcome runs = run_program(job, {"SLURM_CONF=" + cluster->conf});
    EXPECT_EQ(runs.status, 0) << runs.err << read_file(stack.log);

    stack.set_render_nodes(true, 0660);
    Outcome refused = run_program(job, {"SLURM_CONF=" + cluster->conf});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Job prolog failed"), std::string::npos) << refused.err;
    // slurmd logs the prolog's reason and drains the node with its own.
    const std::string logs = cluster->logs();
    EXPECT_NE(logs.find("prolog failed: rc:1 output:gpu-stack: FAIL "), std::string::npos) << logs;
    EXPECT_NE(read_file(stack.log).find("nobody"), std::string::npos) << read_file(stack.log);
    ASSERT_TRUE(cluster->wait_for(drained));
    EXPECT_EQ(cluster->node().reason, "Prolog error");
}

TEST_F(CheckhostSlurmTest, HungDriverDrainsOnlyWhenTheOperatorAsks)
{
    std::ofstream(stack.dir.path + "/hang.icd") << HANGING_LIBRARY << "\n";
    // The GPU check loads the ICD that never returns; so may the stack check.
    START_OR_SKIP({GRAVIK_MODULE, STACK_MODULE},
                  {"OCL_ICD_VENDORS=" + stack.dir.path + "/hang.icd"});
    ASSERT_TRUE(stack.wait_runs(2)) << cluster->logs();
    EXPECT_FALSE(drained(cluster->node())) << cluster->node().reason;
    EXPECT_NE(read_file(stack.log).find("ERROR "), std::string::npos) << read_file(stack.log);

    stack.set_options(cluster->conf, "--drain-on error\n");
    ASSERT_TRUE(cluster->wait_for(drained)) << read_file(stack.log);
    EXPECT_EQ(cluster->node().reason.rfind("gpu-stack: ERROR ", 0), 0u) << cluster->node().reason;
}

} // namespace
