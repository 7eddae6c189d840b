// checkhost with the stack check over the sysfs fixture of two GPUs on i915
// whose render nodes are missing from /dev: the bus rule of the expect file,
// the job user, the cause that --brief shows, the metrics and --write-expect.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "checkhost_run.h"
#include "temp_dir.h"

namespace {

const std::string kPair = std::string(STACK_FIXTURES) + "/pair";
const std::string kCause =
    "2 GPUs on the bus (8086:56a0), driver i915 bound to both; renderD128 and renderD129 are known to the kernel "
    "but missing from /dev/dri: give the container the render nodes (--device /dev/dri), or let udev make them";

std::string expect_file(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.path + "/expect";
    std::ofstream(path) << text;
    return path;
}

TEST(StackVerdictTest, BusRuleIsJudgedWithItsReason)
{
    const struct {
        std::string rule;
        std::string result; // the rule's line in the tree after "FILE:1: "
    } kRows[] = {
        {"pci gpus = 2", "pci gpus = 2: INFO -- 2 GPUs on the PCI bus"},
        {"pci gpus = 2 vendor \"8086\" driver \"i9*\"",
         "pci gpus = 2 vendor \"8086\" driver \"i9*\": INFO -- 2 GPUs on the PCI bus with vendor \"8086\" and driver "
         "\"i9*\""},
        {"pci gpus >= 3 vendor \"8086\"", "pci gpus >= 3 vendor \"8086\": FAIL -- expected at least 3 GPUs on the PCI "
                                          "bus with vendor \"8086\", saw 2: " + kCause},
        {"pci gpus = 2 driver \"vfio-pci\"",
         "pci gpus = 2 driver \"vfio-pci\": FAIL -- expected 2 GPUs on the PCI bus with driver \"vfio-pci\", saw 0: " +
             kCause},
    };
    for (const auto& row : kRows) {
        TempDir dir;
        const std::string expect = expect_file(dir, row.rule + "\n");
        Outcome run = checkhost({"--module", STACK_MODULE, "--expect", expect}, {"GPUWHY_TEST_ROOT=" + kPair});
        EXPECT_NE(run.out.find("\n  " + expect + ":1: " + row.result + "\n"), std::string::npos) << run.out;
    }
}

TEST(StackVerdictTest, BusRuleThatCannotBeJudgedIsNeverMet)
{
    TempDir dir, empty;
    const std::string expect = expect_file(dir, "pci gpus >= 1\n");
    const struct {
        std::vector<std::string> modules;
        std::string message;
    } kRows[] = {
        {{"--module", STACK_MODULE},
         "ERROR -- not judged: the PCI bus could not be read (" + empty.path +
             "/sys/bus/pci/devices: ENOENT: No such file or directory)"},
        {{"--module", GRAVIK_MODULE}, "ERROR -- not judged: no check gave the STACK group (gpu_stack_check did not run)"},
    };
    for (const auto& row : kRows) {
        std::vector<std::string> args = row.modules;
        args.insert(args.end(), {"--expect", expect});
        Outcome run = checkhost(args, {"GPUWHY_TEST_ROOT=" + empty.path});
        EXPECT_NE(run.out.find(":1: pci gpus >= 1: " + row.message + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.status, 3);
        // Never met, in every form.
        args.push_back("--json");
        Outcome json = checkhost(args, {"GPUWHY_TEST_ROOT=" + empty.path});
        EXPECT_NE(json.out.find("\"text\":\"pci gpus >= 1\",\"met\":false,\"judged\":false"),
                  std::string::npos)
            << json.out;
    }
}

TEST(StackVerdictTest, BriefShowsTheCause)
{
    Outcome run = checkhost({"--module", GRAVIK_MODULE, "--module", STACK_MODULE, "--brief"},
                            {"GPUWHY_TEST_ROOT=" + kPair});
    // The GPU check's own ERROR (no Level Zero driver) is the worst; the
    // cause is what the line says.
    EXPECT_EQ(run.out, "ERROR gpu_stack_check: STACK/Cause: " + kCause + "\n");
}

TEST(StackVerdictTest, JsonListsTheCauseFirstAmongTheFindings)
{
    Outcome run = checkhost({"--module", STACK_MODULE, "--json"}, {"GPUWHY_TEST_ROOT=" + kPair});
    EXPECT_NE(run.out.find("\"gpu_stack_check\":{\"version\":\"1.0\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"findings\":[{\"path\":\"STACK/Cause\",\"status\":\"FAIL\",\"message\":\"" + kCause + "\""),
              std::string::npos)
        << run.out;
}

TEST(StackVerdictTest, MetricsCountTheBusTheNodesAndTheIcdFiles)
{
    TempDir dir;
    const std::string metrics = dir.path + "/metrics.prom";
    std::ofstream(dir.path + "/none.icd") << "/nonexistent/libnone.so\n";
    const std::string expect = expect_file(dir, "pci gpus = 2\njob user \"nobody\"\n");
    Outcome run = checkhost({"--module", STACK_MODULE, "--prometheus", metrics, "--expect", expect},
                            {"GPUWHY_TEST_ROOT=" + kPair, "OCL_ICD_VENDORS=" + dir.path});
    const std::string text = read_file(metrics);
    EXPECT_NE(text.find("\ncheckhost_expectation_met{rule=\"pci gpus = 2\"} 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("job user"), std::string::npos) << "a setting, not a rule to meet";
    for (const std::string& line :
         {std::string("checkhost_pci_bus_read 1"), std::string("checkhost_pci_gpus{vendor=\"8086\",driver=\"i915\"} 2"),
          std::string("checkhost_render_nodes{access=\"missing\"} 2"),
          std::string("checkhost_icd_files{result=\"fails\"} 1"),
          "checkhost_gpu_stack_cause{status=\"FAIL\",cause=\"" + kCause + "\"} 1"})
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
}

// The kernel's causes and what changed, as the captured or live document
// tells them: a hang of one GPU, two package changes and a kernel installed
// after boot.
TEST(StackVerdictTest, MetricsCarryTheKernelsCausesAndTheChanges)
{
    TempDir dir;
    const std::string root = dir.path + "/root";
    std::filesystem::copy(kPair, root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(root + "/proc");
    std::filesystem::create_directories(root + "/var/log");
    std::ofstream(root + "/dev/kmsg")
        << "6,52011,48122001210,-;i915 0000:03:00.0: [drm] GPU HANG: ecode 12:1:85dffffb, in gnome-shell [1802]\n";
    const time_t now = time(nullptr);
    std::ofstream(root + "/proc/stat") << "cpu  1 2 3 4\nbtime " << now - 7200 << "\n";
    struct tm local {};
    const time_t installed = now - 3600;
    localtime_r(&installed, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::ofstream(root + "/var/log/dpkg.log")
        << stamp << " install linux-image-6.1.0-28-amd64:amd64 <none> 6.1.119-1\n"
        << stamp << " upgrade linux-image-amd64:amd64 6.1.115-1 6.1.119-1\n";
    const std::string metrics = dir.path + "/metrics.prom";
    checkhost({"--module", STACK_MODULE, "--prometheus", metrics}, {"GPUWHY_TEST_ROOT=" + root});
    const std::string text = read_file(metrics);
    for (const char* line : {"checkhost_gpu_kernel_log_causes{address=\"0000:03:00.0\",cause=\"hangs\"} 1",
                             "checkhost_gpu_stack_changes{action=\"installed\"} 1",
                             "checkhost_gpu_stack_changes{action=\"upgraded\"} 1", "checkhost_pending_reboot 1"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("0000:04:00.0\",cause"), std::string::npos) << text;
}

TEST(StackVerdictTest, WrittenExpectFileHoldsTheBusAndIsMet)
{
    TempDir dir;
    Outcome written = checkhost({"--module", GRAVIK_MODULE, "--module", STACK_MODULE, "--write-expect"},
                                {"GPUWHY_TEST_ROOT=" + kPair});
    // The render nodes missing from /dev stand in the way: no rule hides
    // them, and the writing run says so with its own status. The Cause
    // stands for the GPU check's failures it explains, with their status.
    EXPECT_EQ(written.status, 3) << written.err;
    EXPECT_NE(written.err.find("gpu_stack_check/STACK/Cause: ERROR"), std::string::npos) << written.err;
    EXPECT_EQ(written.err.find("gpu_backend_check/"), std::string::npos) << written.err;
    EXPECT_NE(written.out.find("\n# PCI bus\npci gpus = 2\npci gpus = 2 vendor \"8086\" driver \"i915\"\n"),
              std::string::npos)
        << written.out;
    const std::string expect = expect_file(dir, written.out);
    Outcome run = checkhost({"--module", GRAVIK_MODULE, "--module", STACK_MODULE, "--expect", expect},
                            {"GPUWHY_TEST_ROOT=" + kPair});
    EXPECT_NE(run.out.find("pci gpus = 2 vendor \"8086\" driver \"i915\": INFO"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("pci gpus = 2: FAIL"), std::string::npos) << run.out;
}

TEST(StackVerdictTest, JobUserFromTheOptionOrTheExpectFile)
{
    TempDir dir;
    const std::string expect = expect_file(dir, "job user \"nobody\"\n");
    const struct {
        std::vector<std::string> args;
        const char* line;
    } kRows[] = {
        {{"--job-user", "nobody"}, "      Job user: INFO nobody (uid 65534)"},
        {{"--expect", expect}, "      Job user: INFO nobody (uid 65534)"},
        {{"--expect", expect, "--job-user", "root"}, "      Job user: INFO root (uid 0)"},
    };
    for (const auto& row : kRows) {
        std::vector<std::string> args{"--module", STACK_MODULE};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Outcome run = checkhost(args, {"GPUWHY_TEST_ROOT=" + kPair});
        EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
    }
}

// A driver library that exits, aborts or hangs while it loads is probed in
// a child of the stack check's own: the check names it (file and library)
// within its time-out, every other layer is still judged, and the bus rule
// is met.
TEST(StackVerdictTest, DriverThatHangsOrAbortsWhileLoadingIsNamed)
{
    TempDir dir;
    const std::string expect = expect_file(dir, "pci gpus = 2\n");
    const struct {
        const char* how; // the switched ICD's variant
        const char* says;
    } kRows[] = {
        {"hangs", "does not return from dlopen within 2 s: every OpenCL program on this node will hang in it"},
        {"aborts", "is killed by signal 6 (SIGABRT) in dlopen: every OpenCL program on this node will end in it"},
        {"exits", "exits with status "},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.how);
        const std::string library = std::string(SWITCHED_ICD_DIR) + "/libswitched_icd_" + row.how + ".so";
        std::ofstream(dir.path + "/broken.icd") << library << "\n";
        Outcome run = checkhost({"--module", STACK_MODULE, "--timeout", "8", "--expect", expect},
                                {"GPUWHY_TEST_ROOT=" + kPair, "OCL_ICD_VENDORS=" + dir.path});
        EXPECT_NE(run.out.find("gpu_stack_check 1.0: FAIL\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(library + " (named by " + dir.path + "/broken.icd) " + row.says), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(":1: pci gpus = 2: INFO"), std::string::npos) << run.out;
    }
}

// The run's own end bounds the probes too: with a minute of --timeout but 4 s
// of --run-timeout, the hung library is still named, not lost with the check.
TEST(StackVerdictTest, TheRunsTimeBoundsTheProbes)
{
    TempDir dir;
    const std::string library = std::string(SWITCHED_ICD_DIR) + "/libswitched_icd_hangs.so";
    std::ofstream(dir.path + "/broken.icd") << library << "\n";
    Outcome run = checkhost({"--module", STACK_MODULE, "--timeout", "60", "--run-timeout", "4"},
                            {"GPUWHY_TEST_ROOT=" + kPair, "OCL_ICD_VENDORS=" + dir.path});
    EXPECT_NE(run.out.find("gpu_stack_check 1.0: FAIL\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(library + " (named by " + dir.path + "/broken.icd) does not return from dlopen within 1 s"),
              std::string::npos)
        << run.out;
}

} // namespace
