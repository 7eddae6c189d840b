// The bus layer over sysfs trees kept as fixtures: read through the root
// folder that only tests name, and through the real paths in a private
// mount namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

} // namespace
