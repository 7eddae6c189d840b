// The kernel-log layer: real kernels' messages (i915, xe, amdgpu) kept as
// /dev/kmsg records below the root folder that only tests name, each judged
// for the GPU it concerns, and the Cause that names it before the layers
// above.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

const std::string kKmsg = std::string(STACK_FIXTURES) + "/kmsg/";

struct Gpu {
    const char* address;
    const char* vendor;
    const char* device;
    const char* driver; // "" for none bound
};

void write_file(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A root with a PCI bus of gpus and the kernel's log text at dev/kmsg.
void make_root(const std::string& root, const std::vector<Gpu>& gpus, const std::string& kmsg)
{
    for (const Gpu& gpu : gpus) {
        const std::string device = root + "/sys/bus/pci/devices/" + gpu.address;
        write_file(device + "/class", "0x030000\n");
        write_file(device + "/vendor", std::string("0x") + gpu.vendor + "\n");
        write_file(device + "/device", std::string("0x") + gpu.device + "\n");
        // The driver's folder is there, as the kernel makes it: a link that
        // leads nowhere is an unreadable device.
        if (*gpu.driver != '\0')
            std::filesystem::create_directories(root + "/sys/bus/pci/drivers/" + gpu.driver);
        if (*gpu.driver != '\0')
            std::filesystem::create_directory_symlink(std::string("../../../../bus/pci/drivers/") + gpu.driver,
                                                      device + "/driver");
    }
    write_file(root + "/dev/kmsg", kmsg);
    write_file(root + "/proc/stat", "cpu  1 2 3 4\nintr 0 0 0\nctxt 1\nbtime 1765000000\nprocesses 2\n");
}

std::string fixture(const std::string& name)
{
    std::ifstream in(kKmsg + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Finding {
    const char* node; // below "Kernel Log/GPU # N/"
    const char* status;
    const char* message; // part of its message
};

struct LogRow {
    const char* fixture;
    std::vector<Gpu> gpus;
    const char* gpuNode;  // "GPU # 0"
    const char* gpuStatus;
    std::vector<Finding> findings;
    const char* causeStatus; // "" when another layer's problem may set it
    const char* cause;       // part of the Cause; "" for none
    const char* notInCause;  // what the Cause must not say; "" for nothing
};

const LogRow kRows[] = {
    // DG2 without its GuC: i915 binds, declares the GPU wedged at start.
    {"i915-dg2-guc-missing.kmsg",
     {{"0000:03:00.0", "8086", "56a0", "i915"}},
     "GPU # 0",
     "FAIL",
     {{"Firmware # 0", "FAIL", "0000:03:00.0 could not load GuC firmware i915/dg2_guc_70.bin (ENOENT)"},
      {"Firmware # 1", "FAIL", "could not load HuC firmware i915/dg2_huc_gsc.bin (ENOENT)"},
      {"Wedged", "FAIL", "0000:03:00.0 is wedged since "}},
     "FAIL",
     "1 GPU on the bus (8086:56a0), driver i915 bound to it; 0000:03:00.0 could not load GuC firmware "
     "i915/dg2_guc_70.bin (ENOENT): install firmware-misc-nonfree from Debian's non-free-firmware component (it "
     "ships i915/dg2_guc_70.bin) and reboot",
     ""},
    {"i915-force-probe.kmsg",
     {{"0000:00:02.0", "8086", "7d55", ""}},
     "GPU # 0",
     "FAIL",
     {{"Force probe", "FAIL",
       "0000:00:02.0 is a device (8086:7d55) that i915 takes on this kernel only when forced (i915.force_probe=7d55)"}},
     "FAIL",
     "0000:00:02.0 is a device (8086:7d55) that i915 takes on this kernel only when forced "
     "(i915.force_probe=7d55): install a kernel that supports 8086:7d55 (the kernel's own advice), or add "
     "i915.force_probe=7d55 to the kernel's command line",
     ""},
    // xe refuses the device, i915 drives it: nothing to fix.
    {"xe-force-probe-i915-drives.kmsg",
     {{"0000:00:02.0", "8086", "64a0", "i915"}},
     "GPU # 0",
     "INFO",
     {{"Force probe", "INFO", "(xe.force_probe=64a0 i915.force_probe=!64a0); i915 drives it"}},
     "",
     "",
     "force_probe"},
    {"amdgpu-firmware-probe.kmsg",
     {{"0000:03:00.0", "1002", "731f", ""}},
     "GPU # 0",
     "FAIL",
     {{"Firmware # 0", "FAIL", "could not load firmware amdgpu/navi10_gpu_info.bin (ENOENT)"},
      {"Probe failure", "FAIL", "0000:03:00.0 failed amdgpu's probe with error -2 (ENOENT)"}},
     "FAIL",
     "0000:03:00.0 could not load firmware amdgpu/navi10_gpu_info.bin (ENOENT): install firmware-amd-graphics from "
     "Debian's non-free-firmware component",
     ""},
    // amdgpu writes its timeouts without the address: they are the AMD
    // GPU's, not the Intel one's beside it.
    {"amdgpu-hang-reset.kmsg",
     {{"0000:00:02.0", "8086", "56a0", "i915"}, {"0000:03:00.0", "1002", "731f", "amdgpu"}},
     "GPU # 1",
     "WARNING",
     {{"Hangs and resets", "WARNING", "0000:03:00.0 hung 2 times and was reset 2 times since boot, the last at "},
      {"Hangs and resets", "WARNING", " in python3 [51877]"}},
     "",
     "",
     ""},
    {"i915-hang.kmsg",
     {{"0000:00:02.0", "8086", "56a0", "i915"}},
     "GPU # 0",
     "WARNING",
     {{"Hangs and resets", "WARNING", "hung 1 time and was reset 1 time since boot"},
      {"Hangs and resets", "WARNING", "in gnome-shell [1802]"}},
     "",
     "",
     ""},
    {"xe-wedged.kmsg",
     {{"0000:03:00.0", "8086", "e20b", "xe"}},
     "GPU # 0",
     "FAIL",
     {{"Wedged", "FAIL", "0000:03:00.0 is wedged since"},
      {"Hangs and resets", "WARNING", "hung 1 time and was reset 1 time since boot, the last at"},
      {"Hangs and resets", "WARNING", "in vkcube [3321]"}},
     "FAIL",
     "0000:03:00.0 is wedged since ",
     ""},
};

TEST(StackKernelLog, RealKernelsMessagesAreJudgedForTheirGpu)
{
    for (const LogRow& row : kRows) {
        SCOPED_TRACE(row.fixture);
        TempDir root;
        make_root(root.path, row.gpus, fixture(row.fixture));
        int status = -1;
        Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
        ASSERT_NE(document.root, nullptr);
        EXPECT_EQ(node_value(document.root, "Kernel Log/Readable"), "yes");
        EXPECT_EQ(node_value(document.root, "Kernel Log/Lines skipped"), "0");
        const std::string gpu = std::string("Kernel Log/") + row.gpuNode;
        EXPECT_EQ(node_status(document.root, gpu), row.gpuStatus);
        EXPECT_EQ(node_value(document.root, gpu + "/Address"), row.gpus.back().address);
        EXPECT_NE(node_value(document.root, gpu + "/Records"), "0");
        for (const Finding& finding : row.findings) {
            SCOPED_TRACE(finding.node);
            const std::string at = gpu + "/" + finding.node;
            EXPECT_EQ(node_status(document.root, at), finding.status);
            EXPECT_NE(node_message(document.root, at).find(finding.message), std::string::npos)
                << node_message(document.root, at);
            EXPECT_EQ(stack_node(document.root, at + "/Remedy") != nullptr, std::string(finding.status) != "INFO");
        }
        const std::string cause = node_value(document.root, "Cause");
        if (*row.causeStatus != '\0') {
            EXPECT_EQ(node_status(document.root, "Cause"), row.causeStatus);
        }
        EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
        if (*row.notInCause != '\0') {
            EXPECT_EQ(cause.find(row.notInCause), std::string::npos) << cause;
        }
        // The exit status is the worst finding, the Cause's at least.
        if (std::string(row.causeStatus) == "FAIL") {
            EXPECT_EQ(status, 2);
        }
        // Another GPU of the bus hears nothing of it.
        if (row.gpus.size() > 1) {
            EXPECT_EQ(node_value(document.root, "Kernel Log/GPU # 0/Records"), "0");
        }
    }
}

TEST(StackKernelLog, FirmwareTheInstalledPackageListsNamesThatPackage)
{
    // firmware-misc-nonfree installed and listing the file: the initramfs
    // lacked it, or the file went; installed without it: a newer one ships it.
    const struct {
        const char* list;
        const char* remedy;
    } kCases[] = {
        {"/.\n/lib\n/lib/firmware\n/lib/firmware/i915\n/lib/firmware/i915/dg2_guc_70.bin\n",
         "firmware-misc-nonfree ships i915/dg2_guc_70.bin: check that /lib/firmware/i915/dg2_guc_70.bin is there "
         "(else reinstall firmware-misc-nonfree), run update-initramfs -u and reboot."},
        {"/.\n/lib\n/lib/firmware\n/lib/firmware/i915\n/lib/firmware/i915/tgl_guc_70.bin\n",
         "Install a newer firmware-misc-nonfree (Debian's non-free-firmware component) that ships "
         "i915/dg2_guc_70.bin, as the installed one does not, and reboot."},
    };
    for (const auto& row : kCases) {
        TempDir root;
        make_root(root.path, {{"0000:03:00.0", "8086", "56a0", "i915"}}, fixture("i915-dg2-guc-missing.kmsg"));
        write_file(root.path + "/var/lib/dpkg/info/firmware-misc-nonfree.list", row.list);
        int status = -1;
        Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
        ASSERT_NE(document.root, nullptr);
        EXPECT_EQ(node_value(document.root, "Kernel Log/GPU # 0/Firmware # 0/Package"), "firmware-misc-nonfree");
        EXPECT_EQ(node_value(document.root, "Kernel Log/GPU # 0/Firmware # 0/Remedy"), row.remedy);
    }
}

// Thousands of records about other devices, a line that is not UTF-8, one
// not in the format, and a record cut at the end; more records about the GPU
// than are kept.
TEST(StackKernelLog, ALongLogWithBrokenLinesIsReadBounded)
{
    std::string log;
    uint64_t sequence = 0;
    const auto record = [&](const std::string& text, const std::string& device) {
        ++sequence;
        log += "6," + std::to_string(sequence) + "," + std::to_string(1000 * sequence) + ",-;" + text + "\n";
        if (!device.empty())
            log += " SUBSYSTEM=pci\n DEVICE=+pci:" + device + "\n";
    };
    for (int i = 0; i < 4000; ++i) {
        record("usb 1-1." + std::to_string(i % 7) + ": new high-speed USB device number 3 using xhci_hcd", "");
        if (i % 13 == 0)
            record("r8169 0000:02:00.0 eth0: Link is Up - 1Gbps/Full - flow control rx/tx", "0000:02:00.0");
        if (i % 16 == 0)
            record("i915 0000:00:02.0: [drm] GT0: HuC: authenticated for all workloads", "0000:00:02.0");
        if (i == 1000)
            record("i915 0000:00:02.0: [drm] *ERROR* DMC firmware i915/adlp_dmc.bin: fetch failed with error -2",
                   "0000:00:02.0");
    }
    log += "6,99990,99990000,-;r8169 0000:02:00.0 eth0: name \xff\xfe is not UTF-8\n";
    log += "this line is no record\n";
    record("usb 2-1: USB disconnect, device number 2", "");
    log += "6,99999,99999000,-;i915 0000:00:02.0: [drm] GPU HANG: ecode 12:1:85dff"; // cut
    TempDir root;
    make_root(root.path, {{"0000:00:02.0", "8086", "46a6", "i915"}}, log);
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
    ASSERT_NE(document.root, nullptr);
    EXPECT_EQ(node_value(document.root, "Kernel Log/Records read"), std::to_string(sequence));
    EXPECT_EQ(node_value(document.root, "Kernel Log/Lines skipped"), "3");
    EXPECT_EQ(node_value(document.root, "Kernel Log/GPU # 0/Records"), "251");
    EXPECT_EQ(node_status(document.root, "Kernel Log/GPU # 0/Firmware # 0"), "WARNING");
    EXPECT_NE(node_message(document.root, "Kernel Log/GPU # 0/Firmware # 0").find("DMC firmware i915/adlp_dmc.bin"),
              std::string::npos);
    // The cut record was no hang.
    EXPECT_EQ(stack_node(document.root, "Kernel Log/GPU # 0/Hangs and resets"), nullptr);
    // Only the most recent records are kept, the last one last.
    EXPECT_NE(stack_node(document.root, "Kernel Log/GPU # 0/Lines/Line # 199"), nullptr);
    EXPECT_EQ(stack_node(document.root, "Kernel Log/GPU # 0/Lines/Line # 200"), nullptr);
    EXPECT_NE(node_value(document.root, "Kernel Log/GPU # 0/Lines/Line # 199").find("HuC: authenticated"),
              std::string::npos);
}

// Messages that stop where the words looked for would follow still give a
// document, with what the GPU itself says in their place.
TEST(StackKernelLog, MessagesCutShortAreJudgedWithoutTheirWords)
{
    TempDir root;
    make_root(root.path, {{"0000:00:02.0", "8086", "7d55", ""}},
              "6,1,1,-;i915 0000:00:02.0: use i915.force_probe=7d55 for this graphics device\\x0a\n"
              "6,2,2,-;0000:00:02.0 probe with driver \\x0afailed with error -19\n"
              "6,3,3,-;i915 0000:00:02.0: firmware failed for i915/\n"
              "6,4,4,-;i915 0000:00:02.0: GPU HANG: in \n");
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
    ASSERT_NE(document.root, nullptr);
    EXPECT_EQ(node_value(document.root, "Kernel Log/GPU # 0/Records"), "4");
    EXPECT_NE(node_message(document.root, "Kernel Log/GPU # 0/Force probe").find("(8086:7d55)"), std::string::npos);
    EXPECT_NE(node_message(document.root, "Kernel Log/GPU # 0/Probe failure").find("with error -19 (ENODEV)"),
              std::string::npos);
    EXPECT_EQ(stack_node(document.root, "Kernel Log/GPU # 0/Firmware # 0"), nullptr);
    EXPECT_EQ(node_value(document.root, "Kernel Log/GPU # 0/Hangs and resets/Last process"), "");
}

// A log this user may not read is said, with who read it; never silence.
TEST(StackKernelLog, ALogThatCannotBeReadSaysByWhom)
{
    std::string why;
    if (geteuid() != 0 || !namespaces_available(why))
        GTEST_SKIP() << "switching users needs root and namespaces: " << why;
    TempDir root;
    chmod(root.path.c_str(), 0755);
    make_root(root.path, {{"0000:00:02.0", "8086", "56a0", "i915"}}, fixture("i915-hang.kmsg"));
    write_file(root.path + "/proc/sys/kernel/dmesg_restrict", "1\n");
    for (const char* folder : {"/sys", "/sys/bus", "/sys/bus/pci", "/sys/bus/pci/devices", "/dev", "/proc"})
        chmod((root.path + folder).c_str(), 0755);
    chmod((root.path + "/dev/kmsg").c_str(), 0600);
    NamespaceSetup inside;
    inside.user = "65534:65534";
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status, &inside));
    ASSERT_NE(document.root, nullptr);
    const std::string readable = node_value(document.root, "Kernel Log/Readable");
    EXPECT_EQ(readable.rfind("no, cannot be read by ", 0), 0u) << readable;
    EXPECT_NE(readable.find("(uid 65534): EACCES"), std::string::npos) << readable;
    EXPECT_NE(readable.find("kernel.dmesg_restrict is 1: only root and processes with CAP_SYSLOG may read it"),
              std::string::npos)
        << readable;
    EXPECT_EQ(stack_node(document.root, "Kernel Log/GPU # 0"), nullptr);
}

} // namespace
