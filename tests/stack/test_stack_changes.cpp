// What changed: dpkg's log and its rotated copies (plain and compressed by
// the real gzip) below the root folder that only tests name, the change
// that the Cause adds to a layer's problem, and a kernel installed after
// boot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

void write_file(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// dpkg's time stamp of a moment secondsAgo, in local time as dpkg writes it.
std::string stamp(long long secondsAgo)
{
    const time_t when = time(nullptr) - static_cast<time_t>(secondsAgo);
    struct tm local {};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

constexpr long long kHour = 3600, kDay = 24 * kHour;

// dpkg's lines for one package action, as dpkg 1.21 writes them.
std::string dpkg_lines(const std::string& when, const std::string& action, const std::string& package,
                       const std::string& from, const std::string& to)
{
    return when + " startup archives unpack\n" + when + " " + action + " " + package + " " + from + " " + to + "\n" +
           when + " status half-configured " + package + " " + (to == "<none>" ? from : to) + "\n" + when +
           " status installed " + package + " " + (to == "<none>" ? from : to) + "\n";
}

// A root whose bus has one Intel GPU on i915, booted bootAgo seconds ago.
void make_root(const std::string& root, long long bootAgo)
{
    const std::string device = root + "/sys/bus/pci/devices/0000:03:00.0";
    write_file(device + "/class", "0x030000\n");
    write_file(device + "/vendor", "0x8086\n");
    write_file(device + "/device", "0x56a0\n");
    std::filesystem::create_directories(root + "/sys/bus/pci/drivers/i915"); // a driver link leads somewhere
    std::filesystem::create_directory_symlink("../../../../bus/pci/drivers/i915", device + "/driver");
    // Its render node opens (the numbers of /dev/null, as sysfs says): the
    // layers below the loaders are sound.
    write_file(device + "/drm/renderD128/dev", "1:3\n");
    std::filesystem::create_directories(root + "/dev/dri");
    mknod((root + "/dev/dri/renderD128").c_str(), S_IFCHR | 0666, makedev(1, 3));
    chmod((root + "/dev/dri/renderD128").c_str(), 0666);
    write_file(root + "/proc/stat", "cpu  1 2 3 4\nintr 1 0 0\nbtime " + std::to_string(time(nullptr) - bootAgo) + "\n");
}

void gzip(const std::string& path)
{
    std::string output;
    ASSERT_EQ(run_command(("gzip -9 " + shell_quote(path)).c_str(), output, "Cannot open pipe"), 0) << output;
}

TEST(StackChanges, PlainRotatedAndCompressedLogsNewestFirst)
{
    TempDir root;
    make_root(root.path, 60 * kDay);
    const std::string log = root.path + "/var/log/dpkg.log";
    write_file(log + ".2", dpkg_lines(stamp(40 * kDay), "install", "linux-image-6.1.0-25-amd64:amd64", "<none>", "6.1.106-3") +
                               dpkg_lines(stamp(20 * kDay), "upgrade", "mesa-opencl-icd:amd64", "22.3.6-1+deb12u1",
                                          "22.3.6-1+deb12u2"));
    gzip(log + ".2");
    write_file(log + ".1", dpkg_lines(stamp(10 * kDay), "install", "libze1:amd64", "<none>", "1.8.8-1") +
                               dpkg_lines(stamp(10 * kDay), "upgrade", "bash:amd64", "5.2.15-2", "5.2.15-2+b2"));
    const std::string yesterday = stamp(kDay);
    write_file(log, dpkg_lines(yesterday, "upgrade", "intel-opencl-icd:amd64", "22.43.24595.41-1", "23.13.26032.30-1") +
                        dpkg_lines(stamp(2 * kHour), "remove", "intel-level-zero-gpu:amd64", "1.3.26032.30-1", "<none>"));
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
    ASSERT_NE(document.root, nullptr);
    EXPECT_EQ(node_value(document.root, "What Changed/Logs read"), log + ".2.gz, " + log + ".1, " + log);
    EXPECT_EQ(node_value(document.root, "What Changed/Change number"), "4");
    const struct {
        const char* node;
        const char* package;
        const char* action;
        const char* from;
        const char* to;
    } kChanges[] = {
        {"Change # 0", "intel-level-zero-gpu", "removed", "1.3.26032.30-1", ""},
        {"Change # 1", "intel-opencl-icd", "upgraded", "22.43.24595.41-1", "23.13.26032.30-1"},
        {"Change # 2", "libze1", "installed", "", "1.8.8-1"},
        {"Change # 3", "mesa-opencl-icd", "upgraded", "22.3.6-1+deb12u1", "22.3.6-1+deb12u2"},
    };
    for (const auto& change : kChanges) {
        SCOPED_TRACE(change.node);
        const std::string at = std::string("What Changed/") + change.node;
        EXPECT_EQ(node_value(document.root, at + "/Package"), change.package);
        EXPECT_EQ(node_value(document.root, at + "/Action"), change.action);
        EXPECT_EQ(node_value(document.root, at + "/From"), change.from);
        EXPECT_EQ(node_value(document.root, at + "/To"), change.to);
    }
    EXPECT_EQ(node_value(document.root, "What Changed/Change # 1/Date"), yesterday);
    EXPECT_EQ(stack_node(document.root, "What Changed/Pending reboot"), nullptr);
}

// A broken ICD beside last night's upgrade of the package that owns its
// library, and a later upgrade of another OpenCL package: the owner's
// change is the one told.
TEST(StackChanges, TheCauseTellsTheChangeOfThePackageOwningTheFailingFile)
{
    TempDir root;
    make_root(root.path, 60 * kDay);
    // Below the test root, so that the machine's own runtime, where it is
    // installed, is never the one loaded.
    const std::string library = root.path + "/usr/lib/x86_64-linux-gnu/intel-opencl/libigdrcl.so";
    write_file(root.path + "/etc/OpenCL/vendors/intel.icd", library + "\n");
    write_file(root.path + "/var/lib/dpkg/info/intel-opencl-icd:amd64.list",
               "/.\n/etc\n/etc/OpenCL\n/etc/OpenCL/vendors\n/etc/OpenCL/vendors/intel.icd\n" + library + "\n");
    write_file(root.path + "/var/log/dpkg.log",
               dpkg_lines(stamp(20 * kHour), "upgrade", "intel-opencl-icd:amd64", "22.43.24595.41-1", "23.13.26032.30-1") +
                   dpkg_lines(stamp(2 * kHour), "upgrade", "ocl-icd-libopencl1:amd64", "2.3.1-1", "2.3.2-1"));
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path,
                              "OCL_ICD_VENDORS=" + root.path + "/etc/OpenCL/vendors/intel.icd"},
                             status));
    ASSERT_NE(document.root, nullptr);
    const std::string cause = node_value(document.root, "Cause");
    EXPECT_NE(cause.find(library + " cannot be loaded"), std::string::npos) << cause;
    EXPECT_NE(cause.find("; intel-opencl-icd upgraded 22.43.24595.41-1 → 23.13.26032.30-1 "), std::string::npos)
        << cause;
    // Without the file list, the most recent change of an OpenCL package.
    std::filesystem::remove(root.path + "/var/lib/dpkg/info/intel-opencl-icd:amd64.list");
    Json withoutList(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path,
                                 "OCL_ICD_VENDORS=" + root.path + "/etc/OpenCL/vendors/intel.icd"},
                                status));
    ASSERT_NE(withoutList.root, nullptr);
    const std::string byName = node_value(withoutList.root, "Cause");
    EXPECT_NE(byName.find("; ocl-icd-libopencl1 upgraded 2.3.1-1 → 2.3.2-1 "), std::string::npos) << byName;
}

TEST(StackChanges, TheRemovedLevelZeroDriverIsTheChangeBehindNoDriver)
{
    TempDir root;
    make_root(root.path, 2 * kDay);
    write_file(root.path + "/var/log/dpkg.log",
               dpkg_lines(stamp(3 * kDay), "upgrade", "linux-image-amd64:amd64", "6.1.112-1", "6.1.115-1") +
                   dpkg_lines(stamp(5 * kHour), "remove", "intel-level-zero-gpu:amd64", "1.3.26032.30-1", "<none>"));
    // An OpenCL driver that gives its platform and device: only Level Zero lacks.
    write_file(root.path + "/etc/OpenCL/vendors/switched.icd", SWITCHED_ICD_DIR "/libswitched_icd_plain.so\n");
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path, "OCL_ICD_VENDORS=" + root.path + "/etc/OpenCL/vendors",
                              "ZE_ENABLE_ALT_DRIVERS=/nonexistent/libze_intel_gpu.so.1"},
                             status));
    ASSERT_NE(document.root, nullptr);
    const std::string cause = node_value(document.root, "Cause");
    EXPECT_NE(cause.find("; intel-level-zero-gpu removed 1.3.26032.30-1 "), std::string::npos) << cause;
}

// A kernel image installed after the running kernel booted is a pending
// reboot; one installed before it is the kernel that runs.
TEST(StackChanges, AKernelInstalledAfterBootIsAPendingReboot)
{
    const struct {
        const char* name;
        long long installedAgo, bootAgo;
        bool pending;
    } kCases[] = {
        {"installed after boot", 2 * kHour, 3 * kDay, true},
        {"installed before boot", 4 * kDay, 3 * kDay, false},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        TempDir root;
        make_root(root.path, row.bootAgo);
        const std::string installed = stamp(row.installedAgo);
        write_file(root.path + "/var/log/dpkg.log",
                   dpkg_lines(installed, "install", "linux-image-6.1.0-28-amd64:amd64", "<none>", "6.1.119-1") +
                       dpkg_lines(installed, "upgrade", "linux-image-amd64:amd64", "6.1.115-1", "6.1.119-1"));
        int status = -1;
        Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
        ASSERT_NE(document.root, nullptr);
        json_object* pending = stack_node(document.root, "What Changed/Pending reboot");
        ASSERT_EQ(pending != nullptr, row.pending);
        if (!row.pending)
            continue;
        EXPECT_EQ(node_status(document.root, "What Changed/Pending reboot"), "WARNING");
        const std::string message = node_message(document.root, "What Changed/Pending reboot");
        EXPECT_EQ(message.rfind("linux-image-6.1.0-28-amd64 was installed (6.1.119-1) on " + installed +
                                    ", after the running kernel ",
                                0),
                  0u)
            << message;
        EXPECT_NE(node_value(document.root, "What Changed/Pending reboot/Remedy").find("Reboot into the new kernel"),
                  std::string::npos);
    }
}

} // namespace
