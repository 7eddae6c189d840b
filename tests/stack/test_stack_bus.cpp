// The bus layer over sysfs trees kept as fixtures: read through the root
// folder that only tests name, and through the real paths in a private
// mount namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>

#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

const std::string kFixtures = STACK_FIXTURES;

struct GpuRow {
    const char* node;
    const char* status;
    const char* address;
    const char* vendor;
    const char* device;
    const char* driver;
    const char* render;
    const char* message; // part of the node's message; "" for none
};

// tests/fixtures/stack/mixed: a GPU on i915 and one more sharing it, one on
// vfio-pci, one without a driver; a bridge (no GPU), a device without a
// class file and a link that loops.
const GpuRow kMixed[] = {
    {"GPU # 0", "INFO", "0000:00:02.0", "8086", "56a0", "i915", "renderD128", ""},
    {"GPU # 1", "INFO", "0000:00:03.0", "8086", "56a0", "i915", "renderD129", ""},
    {"GPU # 2", "WARNING", "0000:00:04.0", "10de", "2330", "vfio-pci", "", "bound to vfio-pci, which no compute stack uses"},
    {"GPU # 3", "WARNING", "0000:00:05.0", "1002", "740f", "", "", "has no kernel driver bound"},
};

void expect_mixed_bus(json_object* document)
{
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(node_value(document, "Bus and Kernel/GPU number"), "4");
    for (const GpuRow& row : kMixed) {
        SCOPED_TRACE(row.node);
        const std::string at = std::string("Bus and Kernel/") + row.node;
        EXPECT_EQ(node_status(document, at), row.status);
        EXPECT_EQ(node_value(document, at + "/Address"), row.address);
        EXPECT_EQ(node_value(document, at + "/Vendor ID"), row.vendor);
        EXPECT_EQ(node_value(document, at + "/Device ID"), row.device);
        EXPECT_EQ(node_value(document, at + "/Kernel driver"), row.driver);
        EXPECT_EQ(node_value(document, at + "/Render node"), row.render);
        EXPECT_NE(node_message(document, at).find(row.message), std::string::npos) << node_message(document, at);
        // A remedy wherever something is wrong, and only there.
        EXPECT_EQ(stack_node(document, at + "/Remedy") != nullptr, std::string(row.status) != "INFO");
    }
    const struct {
        const char* node;
        const char* message;
    } kUnreadable[] = {
        {"Unreadable device # 0", "0000:00:07.0 cannot be read (class: ENOENT"},
        {"Unreadable device # 1", "0000:00:09.0 cannot be read (class: ELOOP"},
    };
    for (const auto& row : kUnreadable) {
        const std::string at = std::string("Bus and Kernel/") + row.node;
        EXPECT_EQ(node_status(document, at), "WARNING") << row.node;
        EXPECT_EQ(node_message(document, at).rfind(row.message, 0), 0u) << node_message(document, at);
    }
    EXPECT_EQ(stack_node(document, "Bus and Kernel/GPU # 4"), nullptr) << "the bridge is no GPU";
    EXPECT_EQ(node_value(document, "Cause").rfind("4 GPUs on the bus (8086:56a0, 10de:2330, 1002:740f), "
                                                  "drivers i915 (2) and vfio-pci (1), 1 without a driver; ",
                                                  0),
              0u)
        << node_value(document, "Cause");
}

TEST(StackBusTest, FixtureTreeReadThroughTheTestRoot)
{
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + kFixtures + "/mixed"}, status));
    expect_mixed_bus(document.root);
    // No /dev/dri below the root: the nodes sysfs has are missing there.
    EXPECT_EQ(node_status(document.root, "Access/Render node # 0"), "FAIL");
    EXPECT_EQ(node_message(document.root, "Access/Render node # 0"),
              "renderD128 is known to the kernel but missing from /dev/dri");
    EXPECT_EQ(node_value(document.root, "Cause"),
              "4 GPUs on the bus (8086:56a0, 10de:2330, 1002:740f), drivers i915 (2) and vfio-pci (1), 1 without a "
              "driver; renderD128 and "
              "renderD129 are known to the kernel but missing from /dev/dri: give the container the render nodes "
              "(--device /dev/dri), or let udev make them");
    EXPECT_EQ(status, 2);
}

TEST(StackBusTest, FixtureTreeBoundOverTheRealPaths)
{
    std::string why;
    ASSERT_TRUE(namespaces_available(why)) << why;
    // Only these subtrees: the rest of /sys stays, which PoCL needs.
    NamespaceSetup inside;
    for (const char* path : {"/sys/devices/pci0000:00", "/sys/bus/pci/devices", "/sys/bus/pci/drivers"})
        inside.binds.emplace_back(kFixtures + "/mixed" + path, path);
    TempDir vendors;
    std::ofstream(vendors.path + "/pocl.icd") << "/usr/lib/x86_64-linux-gnu/libpocl.so.2\n";
    int status = -1;
    Json document(run_gpuwhy({"OCL_ICD_VENDORS=" + vendors.path, "POCL_CACHE_DIR=" + vendors.path}, status, &inside));
    expect_mixed_bus(document.root);
    EXPECT_EQ(node_value(document.root, "OpenCL ICDs/ICD # 0/Platform # 0/Device number"), "1");
}

TEST(StackBusTest, BusThatCannotBeReadIsTheCause)
{
    TempDir root;
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
    ASSERT_NE(document.root, nullptr);
    EXPECT_EQ(node_status(document.root, "Bus and Kernel/GPU number"), "ERROR");
    EXPECT_EQ(node_status(document.root, "Cause"), "ERROR");
    EXPECT_EQ(node_value(document.root, "Cause").rfind("The PCI bus cannot be read (" + root.path +
                                                           "/sys/bus/pci/devices: ENOENT",
                                                       0),
              0u)
        << node_value(document.root, "Cause");
    EXPECT_EQ(status, 3);
}

TEST(StackBusTest, FifoInPlaceOfAnAttributeIsNeverWaitedFor)
{
    TempDir root;
    const std::string device = root.path + "/sys/bus/pci/devices/0000:00:02.0";
    std::filesystem::create_directories(device);
    ASSERT_EQ(mkfifo((device + "/class").c_str(), 0644), 0);
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.path}, status));
    EXPECT_EQ(node_message(document.root, "Bus and Kernel/Unreadable device # 0"),
              "0000:00:02.0 cannot be read (class: not a regular file)");
}

// A machine's sysfs written for one test: PCI devices with their class,
// IDs, driver link and render node, as the kernel lays them out.
struct PciSpec {
    const char* address;
    const char* cls;
    const char* vendor;
    const char* device;
    const char* driver; // "" for none; "(loop)" for a driver link that loops
    const char* render; // "" for none
};

class SysfsTree {
public:
    explicit SysfsTree(const std::vector<PciSpec>& devices)
    {
        std::filesystem::permissions(root_.path, std::filesystem::perms(0755));
        std::filesystem::create_directories(root_.path + "/sys/bus/pci/devices");
        for (const PciSpec& spec : devices)
            Add(spec);
    }
    void Add(const PciSpec& spec)
    {
        const std::string device = root_.path + "/sys/devices/pci0000:00/" + spec.address;
        std::filesystem::create_directories(device);
        std::ofstream(device + "/class") << spec.cls << "\n";
        std::ofstream(device + "/vendor") << "0x" << spec.vendor << "\n";
        std::ofstream(device + "/device") << "0x" << spec.device << "\n";
        if (std::string(spec.driver) == "(loop)") {
            std::filesystem::create_symlink("driver", device + "/driver");
        } else if (*spec.driver != '\0') {
            std::filesystem::create_directories(root_.path + "/sys/bus/pci/drivers/" + spec.driver);
            std::filesystem::create_symlink(std::string("../../../bus/pci/drivers/") + spec.driver, device + "/driver");
        }
        if (*spec.render != '\0') {
            std::filesystem::create_directories(device + "/drm/" + spec.render);
            // The numbers of /dev/null, which the test's nodes have.
            std::ofstream(device + "/drm/" + spec.render + "/dev") << "1:3\n";
        }
        std::filesystem::create_symlink(std::string("../../../devices/pci0000:00/") + spec.address,
                                        root_.path + "/sys/bus/pci/devices/" + spec.address);
    }
    std::string Path() const { return root_.path; }

private:
    TempDir root_;
};

const PciSpec kAspeed = {"0000:02:00.0", "0x030000", "1a03", "2000", "ast", ""};
const PciSpec kIntel = {"0000:03:00.0", "0x030000", "8086", "56a0", "i915", "renderD128"};

struct BusRow {
    const char* label;
    std::vector<PciSpec> devices;
    std::vector<const char*> devNodes; // made below dev with mknod, 0666: "dri/renderD128" (c 1:3), "nvidia0 195:0"
    const char* gpuNumber;
    const char* at;      // a node below STACK
    const char* status;  // its status
    const char* message; // part of its message
    const char* cause;   // part of the Cause
    std::vector<const char*> never; // words the document may nowhere hold
};

const BusRow kBusRows[] = {
    // A board's management controller: nothing a compute stack could use.
    {"a BMC's VGA only", {kAspeed}, {}, "0", "Bus and Kernel/Display device # 0", "INFO",
     "0000:02:00.0 is a display controller 1a03:2000 (ast), not a GPU", "No GPU on the bus, only the display device 1a03:2000 (ast)",
     {"instead of ast", "Level Zero driver package", "WARNING"}},
    {"every display-only kind, by driver or IDs",
     {{"0000:00:01.0", "0x030000", "102b", "0522", "mgag200", ""},
      {"0000:00:02.0", "0x030000", "1234", "1111", "bochs-drm", ""},
      {"0000:00:03.0", "0x030000", "1af4", "1050", "virtio-pci", "renderD128"},
      {"0000:00:04.0", "0x030000", "1013", "00b8", "cirrus-qemu", ""},
      {"0000:00:05.0", "0x030000", "1b36", "0100", "qxl", ""},
      {"0000:00:06.0", "0x030000", "1414", "5353", "hyperv_drm", ""},
      {"0000:00:07.0", "0x030000", "1a03", "2000", "", ""}},
     {}, "0", "Bus and Kernel/Display device # 6", "INFO", "0000:00:07.0 is a display controller 1a03:2000 (no driver)",
     "only the display devices 102b:0522 (mgag200), 1234:1111 (bochs-drm), 1af4:1050 (virtio-pci), 1013:00b8 (cirrus-qemu), "
     "1b36:0100 (qxl), 1414:5353 (hyperv_drm) and 1a03:2000 (no driver)",
     {"renderD128", "WARNING", "GPU # 0"}},
    {"an Intel GPU beside the BMC", {kAspeed, kIntel}, {"dri/renderD128"}, "1", "Bus and Kernel/GPU # 0", "INFO", "",
     "1 GPU on the bus (8086:56a0), driver i915 bound to it", {"instead of ast", "GPU # 1"}},
    // NVIDIA's compute stack opens its own nodes, and Level Zero drives no NVIDIA GPU.
    {"an NVIDIA GPU without its device nodes", {{"0000:03:00.0", "0x030200", "10de", "2330", "nvidia", ""}}, {}, "1",
     "Access/Device node # 0", "FAIL", "/dev/nvidia0 is missing",
     "1 GPU on the bus (10de:2330), driver nvidia bound to it; /dev/nvidia0, /dev/nvidiactl and /dev/nvidia-uvm are "
     "missing: NVIDIA's compute stack needs its device nodes: make the NVIDIA device nodes",
     {"Level Zero driver package", "render node"}},
    // Nodes with NVIDIA's numbers and no driver behind them (none on this kernel).
    {"an NVIDIA GPU whose nodes lead nowhere", {{"0000:03:00.0", "0x030200", "10de", "2330", "nvidia", ""}},
     {"nvidia0 195:0", "nvidiactl 195:255", "nvidia-uvm 1:3"}, "1", "Access/Device node # 0", "FAIL",
     "/dev/nvidia0 has no device behind it (ENXIO", "; /dev/nvidia0 has no device behind it (ENXIO",
     {"Level Zero driver package", "to group"}},
    {"an AMD GPU without /dev/kfd", {{"0000:03:00.0", "0x030000", "1002", "740f", "amdgpu", "renderD128"}},
     {"dri/renderD128"}, "1", "Access/Device node # 0", "FAIL", "/dev/kfd is missing",
     "/dev/kfd is missing: amdgpu's compute stack opens it beside the render node: read the kernel's log for amdgpu's kfd",
     {"Level Zero driver package"}},
    // The pair with one driver link gone: one GPU is held, one is not.
    {"two GPUs, one without a driver",
     {kIntel, {"0000:04:00.0", "0x030000", "8086", "56a0", "", "renderD129"}}, {"dri/renderD128", "dri/renderD129"}, "2",
     "Bus and Kernel/GPU # 1", "WARNING", "0000:04:00.0 has no kernel driver bound",
     "2 GPUs on the bus (8086:56a0), driver i915 (1), 1 without a driver; 0000:04:00.0 has no kernel driver bound",
     {"bound to both"}},
    {"a driver link that loops", {{"0000:03:00.0", "0x030000", "8086", "56a0", "(loop)", ""}}, {}, "0",
     "Bus and Kernel/Unreadable device # 0", "WARNING", "0000:03:00.0 cannot be read (driver: ELOOP",
     "0000:03:00.0 cannot be read (driver: ELOOP", {"driver driver", "bus lost"}},
    {"i915 bound, no render node", {{"0000:03:00.0", "0x030000", "8086", "56a0", "i915", ""}}, {}, "1",
     "Bus and Kernel/GPU # 0", "WARNING", "is bound to i915 but has no render node: the driver did not finish its probe",
     "read the kernel's log for 0000:03:00.0", {}},
};

TEST(StackBusTest, MachinesOfEveryVendorAndDisplayController)
{
    // No OpenCL driver and the Level Zero loader's own list: only the bus,
    // the nodes and what the machine has installed speak.
    TempDir vendors;
    for (const BusRow& row : kBusRows) {
        SCOPED_TRACE(row.label);
        SysfsTree tree(row.devices);
        std::filesystem::create_directories(tree.Path() + "/dev/dri");
        for (const std::string spec : row.devNodes) {
            const std::string node = tree.Path() + "/dev/" + spec.substr(0, spec.find(' '));
            unsigned major = 1, minor = 3;
            if (spec.find(' ') != std::string::npos)
                std::sscanf(spec.c_str() + spec.find(' '), "%u:%u", &major, &minor);
            if (geteuid() != 0)
                GTEST_SKIP() << "making device nodes needs root";
            ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(major, minor)), 0) << node;
        }
        int status = -1;
        // A Level Zero driver that initializes (the stand-in): only the bus
        // and the nodes speak, whatever drivers the machine has.
        const std::string text =
            run_gpuwhy({"GPUWHY_TEST_ROOT=" + tree.Path(), "OCL_ICD_VENDORS=" + vendors.path,
                        std::string("ZE_ENABLE_ALT_DRIVERS=") + LZ_FAKE_DRIVER, "LZ_FAKE_DATA=" LZ_FIXTURES "/one-gpu.json"},
                       status);
        Json document(text);
        ASSERT_NE(document.root, nullptr) << text;
        EXPECT_EQ(node_value(document.root, "Bus and Kernel/GPU number"), row.gpuNumber);
        EXPECT_EQ(node_status(document.root, row.at), row.status);
        EXPECT_NE(node_message(document.root, row.at).find(row.message), std::string::npos)
            << node_message(document.root, row.at);
        const std::string cause = node_value(document.root, "Cause");
        EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
        for (const char* word : row.never)
            EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
}

// Every device behind one bridge is read: no bound cuts a bus this size.
TEST(StackBusTest, FourThousandAndNinetySixGpusAreAllCounted)
{
    SysfsTree tree({{"0000:00:01.0", "0x060400", "8086", "7138", "", ""}, {"0000:01:00.0", "0x038000", "1002", "740f", "", ""}});
    // The bus's entries all lead to one device's folder: 4,095 more links.
    for (int number = 1; number < 4096; ++number) {
        char address[16];
        std::snprintf(address, sizeof address, "0000:%02x:%02x.%d", number / 256 + 1, number % 256 / 8, number % 8);
        std::filesystem::create_symlink("../../../devices/pci0000:00/0000:01:00.0",
                                        tree.Path() + "/sys/bus/pci/devices/" + address);
    }
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + tree.Path()}, status));
    EXPECT_EQ(node_value(document.root, "Bus and Kernel/GPU number"), "4096");
    EXPECT_EQ(node_value(document.root, "Cause").rfind("4096 GPUs on the bus (1002:740f), no kernel driver bound", 0), 0u);
    EXPECT_EQ(stack_node(document.root, "Bus and Kernel/Devices not read"), nullptr);
}

// A device folder that the process may not read is said to be so, with
// the user, and is no GPU that the bus lost.
TEST(StackBusTest, DeviceFolderThatTheUserCannotRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    std::string why;
    ASSERT_TRUE(namespaces_available(why)) << why;
    SysfsTree tree({kIntel});
    ASSERT_EQ(chmod((tree.Path() + "/sys/devices/pci0000:00/0000:03:00.0").c_str(), 0700), 0);
    NamespaceSetup inside;
    inside.user = "65534:65534";
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + tree.Path()}, status, &inside));
    EXPECT_EQ(node_message(document.root, "Bus and Kernel/Unreadable device # 0"),
              "0000:03:00.0 cannot be read by user nobody (class: EACCES: Permission denied)");
    EXPECT_NE(node_value(document.root, "Bus and Kernel/Unreadable device # 0/Remedy").find("Let user nobody read"),
              std::string::npos);
}

} // namespace
