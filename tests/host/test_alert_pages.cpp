// What the on-call engineer is paged with: checkhost runs the real GPU and
// stack modules behind Debian's loaders over the fixture bus
// (GPUWHY_TEST_ROOT), with PoCL or the stand-in OpenCL and Level Zero
// drivers, and the shipped rules judge its metrics in promtool. Each
// situation raises exactly the alerts listed, with their text; one cause is
// one page, in the Cause's words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "checkhost_run.h"
#include "promtool_alerts.h"
#include "null_render_nodes.h"
#include "temp_dir.h"

namespace {

constexpr gid_t kVideo = 44; // the machine's video group owns the render nodes made here
const std::string kPair = "2 GPUs on the bus (8086:56a0), driver i915 bound to both";

// The fixture roots: a bus without a GPU, and the bus of
// tests/fixtures/stack/pair with its two render nodes made with mknod (the
// numbers of /dev/null, group video, mode 0660), which root opens.
class Roots {
public:
    Roots()
    {
        for (const char* folder : {"/sys/bus/pci/devices", "/sys/class/drm", "/dev/dri"})
            std::filesystem::create_directories(none_.path + folder);
        std::filesystem::copy(std::string(STACK_FIXTURES) + "/pair/sys", pair_.path + "/sys",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        sysfs_render_nodes_as_null(pair_.path);
        std::filesystem::create_directories(pair_.path + "/dev/dri");
        for (const char* name : {"renderD128", "renderD129"}) {
            const std::string node = pair_.path + "/dev/dri/" + name;
            made_ = made_ && mknod(node.c_str(), S_IFCHR | 0660, makedev(1, 3)) == 0 && chown(node.c_str(), 0, kVideo) == 0 &&
                    chmod(node.c_str(), 0660) == 0;
        }
    }
    std::string NoGpu() const { return none_.path; }
    std::string Pair() const { return pair_.path; }
    bool Made() const { return made_; }

private:
    TempDir none_, pair_;
    bool made_ = true;
};

ExpectedAlert cause_page(const std::string& status, const std::string& cause)
{
    return {"GpuStackCause",
            {{"severity", status == "WARNING" ? "warning" : "critical"}, {"status", status}, {"cause", cause}},
            {{"summary", "Why the GPU stack of gpu1 is short (" + status + ")"},
             {"description", cause},
             {"action", "Run checkhost -v --check gpu_stack_check on gpu1: it shows each layer with its remedy; see "
                        "checkhost(1), section ALERTS, GpuStackCause."}}};
}

ExpectedAlert unmet_page(const std::string& rule, const std::string& seen)
{
    return {"GpuStackExpectationUnmet",
            {{"severity", "critical"}, {"rule", rule}},
            {{"summary", "gpu1 lacks what its expect file says it must have"},
             {"description", "Rule not met on gpu1: " + rule + ", saw " + seen + "."},
             {"action", "Run checkhost --brief on gpu1: it says what it saw instead; see checkhost(1), section ALERTS, "
                        "GpuStackExpectationUnmet."}}};
}

// Rows that use the machine's own Level Zero drivers (what the package's
// Recommends bring) cannot run in the sanitizer build where Intel's driver is
// installed: AddressSanitizer ends any process that loads it (RTLD_DEEPBIND).
bool machine_level_zero_driver_unusable()
{
#if defined(__SANITIZE_ADDRESS__)
    return std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libze_intel_gpu.so.1");
#else
    return false;
#endif
}

// Each test has the roots and a work folder; the render nodes need root.
class CheckhostAlertPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the render nodes are made with mknod, which needs root";
        ASSERT_TRUE(roots.Made());
        std::filesystem::create_directories(work.path + "/empty");
    }

    Roots roots;
    TempDir work;
};

TEST_F(CheckhostAlertPageTest, EachSituationPagesOnceInTheWordsOfItsCause)
{
    const std::string w = work.path;
    for (const char* folder : {"/stand-in", "/removed", "/hung"})
        std::filesystem::create_directories(w + folder);
    std::ofstream(w + "/stand-in/stand-in.icd") << FAKE_OPENCL_ICD << "\n";
    // The package removed, its conffile left: the .icd file names a library that is gone.
    std::ofstream(w + "/removed/gone.icd") << w << "/lib/libgone.so\n";
    std::ofstream(w + "/hung/hung.icd") << HANGING_LIBRARY << "\n";
    std::ofstream(w + "/one.json")
        << "{\"platforms\":[{\"CL_PLATFORM_NAME\":\"Fake Platform A\",\"devices\":[{\"CL_DEVICE_TYPE\":4}]}]}";
    const std::vector<std::string> standIns = {"FAKE_OPENCL_DATA=" + w + "/one.json",
                                               "LZ_FAKE_DATA=" LZ_FIXTURE_DIR "/one-gpu.json",
                                               std::string("ZE_ENABLE_ALT_DRIVERS=") + LZ_FAKE_DRIVER};
    // PoCL and Level Zero's loader with the drivers it looks for by
    // default, none of which has a GPU here: what the package's Recommends
    // bring to a node without a GPU.
    const std::vector<std::string> pocl = {"OCL_ICD_VENDORS=/etc/OpenCL/vendors/pocl.icd", "ZE_ENABLE_ALT_DRIVERS"};
    const std::string gone = w + "/lib/libgone.so";
    const std::string removedCause =
        kPair + "; " + gone + " cannot be loaded: " + gone +
        ": cannot open shared object file: No such file or directory: install the driver that ships " + gone +
        ", or correct the path in " + w + "/removed/gone.icd";
    const std::string noIcdCause = kPair + "; OpenCL has no ICD file (OCL_ICD_VENDORS=" + w +
                                   "/empty): no OpenCL program can use the 2 GPUs on the bus: install intel-opencl-icd, "
                                   "and unset OCL_ICD_VENDORS (or point it at the driver's .icd file)";
    // --timeout 3: each library is given a quarter of the check's time.
    const std::string hungCause = kPair + "; " HANGING_LIBRARY " (named by " + w +
                                  "/hung/hung.icd) does not return from dlopen within 0.75 s: every OpenCL program on "
                                  "this node will hang in it: remove " + w + "/hung/hung.icd, or replace " HANGING_LIBRARY
                                  " with a build of the driver that loads";
    const std::string userCause = kPair + "; renderD128 and renderD129 cannot be opened by user nobody (root:video, "
                                          "mode 0660): add nobody to group video";
    const struct {
        const char* situation;
        std::string root;
        std::vector<std::string> environment;
        std::string rules; // the expect file
        std::vector<std::string> args;
        std::string brief;
        std::vector<ExpectedAlert> alerts;
    } kRows[] = {
        {"a healthy node without a GPU", roots.NoGpu(), pocl, "", {}, "OK 2 checks, all INFO\n", {}},
        {"a rule a node without a GPU cannot meet", roots.NoGpu(), pocl, "opencl devices >= 1 type gpu\n", {},
         "FAIL Expectations: " + w + "/expect:1: expected at least 1 OpenCL GPU device, saw 0\n",
         {unmet_page("opencl devices >= 1 type gpu", "0")}},
        {"an unmet rule", roots.NoGpu(), standIns, "opencl devices >= 4\n", {},
         "FAIL Expectations: " + w + "/expect:1: expected at least 4 OpenCL devices, saw 1\n",
         {unmet_page("opencl devices >= 4", "1")}},
        {"a job user outside the render group", roots.Pair(), standIns, "", {"--job-user", "nobody"},
         "FAIL gpu_stack_check: STACK/Cause: " + userCause + "\n", {cause_page("FAIL", userCause)}},
        // The Cause is about OpenCL: the unmet Level Zero rule is a page of
        // its own, and the GPU check's ERROR is the Cause's.
        {"an ICD package removed, its .icd file left, beside an unmet Level Zero rule", roots.Pair(), standIns,
         "opencl devices >= 1\nlevel_zero devices >= 2\n", {},
         "ERROR gpu_stack_check: STACK/Cause: " + removedCause + "\n",
         {cause_page("ERROR", removedCause), unmet_page("level_zero devices >= 2", "1")}},
        // No ICD file for the GPUs on the bus explains the GPU check's ERROR.
        {"GPUs without an ICD file", roots.Pair(), standIns, "", {},
         "ERROR gpu_stack_check: STACK/Cause: " + noIcdCause + "\n", {cause_page("ERROR", noIcdCause)}},
        // The GPU check hangs in the library and is stopped; the stack check
        // probes it in a child of its own and names it: one page.
        {"a hung ICD library", roots.Pair(), standIns, "", {"--timeout", "3"},
         "ERROR gpu_stack_check: STACK/Cause: " + hungCause + "\n", {cause_page("ERROR", hungCause)}},
    };
    const char* const kVendors[] = {"stand-in", "stand-in", "stand-in", "stand-in", "removed", "empty", "hung"};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const auto& row = kRows[i];
        SCOPED_TRACE(row.situation);
        if (row.environment == pocl && machine_level_zero_driver_unusable())
            continue;
        std::ofstream(w + "/expect") << row.rules;
        const std::string metrics = w + "/gpu-stack-diagnostics.prom";
        std::vector<std::string> args = {"--brief", "--prometheus", metrics, "--expect", w + "/expect",
                                         "--module", GRAVIK_MODULE, "--module", STACK_MODULE};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::vector<std::string> environment = {"GPUWHY_TEST_ROOT=" + row.root, "CHECKHOST_CONFIG_DIR=/nonexistent",
                                                "ZES_ENABLE_SYSMAN", "LZT_DEFAULT_DRIVER_IDX", "GPUWHY_JOB_USER",
                                                "POCL_CACHE_DIR=" + w + "/pocl"};
        if (row.environment != pocl)
            environment.push_back("OCL_ICD_VENDORS=" + w + "/" + kVendors[i]);
        environment.insert(environment.end(), row.environment.begin(), row.environment.end());
        Outcome run = checkhost(args, environment);
        EXPECT_EQ(run.out, row.brief) << run.err;
        EXPECT_EQ(alerts_differ(read_file(metrics), row.alerts), "") << read_file(metrics);
    }
}

// An alert's action runs one check (checkhost -v --check NAME) or the brief
// line: each answers as the whole run does. A rule on a part that only a
// check left out gives is not judged, and no error of the narrowed run; the
// brief line's word is the status of the check it names.
TEST_F(CheckhostAlertPageTest, TheActionOfAnAlertAnswersAsTheRunDoes)
{
    if (machine_level_zero_driver_unusable())
        GTEST_SKIP() << "Intel's Level Zero driver is installed, and the sanitizer build cannot load it";
    std::ofstream(work.path + "/expect") << "ignore level_zero\n";
    const std::vector<std::string> modules = {"--module", GRAVIK_MODULE, "--module", STACK_MODULE,
                                              "--expect", work.path + "/expect"};
    const std::string unknown = "WARNING -- job user nosuchuser is unknown here";
    const struct {
        const char* what;
        std::string root;
        std::string vendors;
        std::vector<std::string> args;
        int status;
        std::string shows; // in the output
    } kRows[] = {
        {"the whole run on a node without a GPU", roots.NoGpu(), "/etc/OpenCL/vendors/pocl.icd", {"--brief"}, 0,
         "OK 2 checks, all INFO (1 finding ignored), 1 expectation met\n"},
        {"the stack check alone", roots.NoGpu(), "/etc/OpenCL/vendors/pocl.icd", {"-v", "--check", "gpu_stack_check"}, 0,
         "/expect:1: ignore level_zero: INFO -- not judged: --check gpu_stack_check left out the check that gives its "
         "part\n"},
        // The stack check warns of a job user it cannot find; the GPU
        // check's ERROR is its own, which that warning does not explain.
        {"a warning of the stack check beside an ERROR of the GPU check", roots.Pair(), work.path + "/empty",
         {"--brief", "--job-user", "nosuchuser"}, 3,
         "ERROR gpu_backend_check: GPU/OpenCL Drivers: Can't get information from driver\n"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = modules;
        args.insert(args.end(), row.args.begin(), row.args.end());
        Outcome run = checkhost(args, {"GPUWHY_TEST_ROOT=" + row.root, "OCL_ICD_VENDORS=" + row.vendors,
                                       "CHECKHOST_CONFIG_DIR=/nonexistent", "ZE_ENABLE_ALT_DRIVERS", "GPUWHY_JOB_USER",
                                       "ZES_ENABLE_SYSMAN", "POCL_CACHE_DIR=" + work.path + "/pocl"});
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        if (row.args.front() == "--brief")
            EXPECT_EQ(run.out, row.shows);
        else
            EXPECT_NE(run.out.find(row.shows), std::string::npos) << run.out;
    }
}

} // namespace
