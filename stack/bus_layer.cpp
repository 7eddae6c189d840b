/*
 * Sorts the display-class devices found in sysfs into GPUs, plain display controllers and devices
 * that could not be read, then reports on them. read_bus gathers everything into a BusFacts;
 * bus_group turns that into JSON findings and problems, and bus_summary into one line of text. A
 * device ends up in at most one of the three lists, because a failed read skips the rest of its
 * turn in the loop. Both reporting functions look at readable first, since an unreadable bus
 * leaves the lists empty and would otherwise pass for a machine without GPUs.
 */
#include "bus_layer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "JsonNode.h"
#include "system_files.h"

namespace {

// read_bus opens this through system_path, while the messages of bus_group print it as it stands
// here.
const char kDevices[] = "/sys/bus/pci/devices";
// More functions than one PCI domain holds (256 buses, 32 slots, 8
// functions); a bus listing more is read that far and says so.
constexpr size_t kMaxBusDevices = 65536;

// Kernel drivers that the OpenCL and Level Zero drivers of GPUs work through.
const char* const kComputeDrivers[] = {"i915", "xe", "amdgpu", "nvidia", "radeon"};
// Those of them that give every GPU they finish probing a render node.
const char* const kRenderDrivers[] = {"i915", "xe", "amdgpu", "radeon"};

// Display controllers that no compute stack drives: the VGA of a board's
// management controller and the display adapters of virtual machines. Known
// by their driver, or by vendor and device (any device when none is given)
// whatever is bound to them.
const char* const kDisplayDrivers[] = {"ast",        "mgag200",     "bochs-drm", "bochs",     "virtio-gpu", "cirrus",
                                       "cirrus-qemu", "qxl",        "hyperv_drm", "hyperv_fb", "vmwgfx"};
// Ids are written without 0x, so they match only after read_bus has stripped the prefix that sysfs
// puts there.
const struct {
    const char* vendor;
    const char* device; // null: every device of the vendor
} kDisplayIds[] = {
    {"1a03", "2000"}, // ASPEED graphics family (ast)
    {"102b", nullptr}, // Matrox G200 of server boards (mgag200)
    {"1234", "1111"}, // QEMU standard VGA (bochs-drm)
    {"1af4", "1050"}, // virtio-gpu
    {"1013", nullptr}, // Cirrus Logic, emulated by QEMU (cirrus)
    {"1b36", "0100"}, // QXL (qxl)
    {"1414", "5353"}, // Hyper-V VGA (hyperv_drm)
    {"15ad", "0405"}, // VMware SVGA II (vmwgfx)
};

// Matches whole names only, which is why spelling variants such as bochs and bochs-drm each need
// their own entry. The array's length is deduced, so a list can grow without a count to keep in
// step.
template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The ids are tried even when the driver is not listed, so 1a03:2000 with no driver bound still
// counts as a display device and is not reported as a GPU lacking its driver.
bool display_only(const PciGpu& device)
{
    if (listed(kDisplayDrivers, device.driver))
        return true;
    for (const auto& id : kDisplayIds)
        if (device.vendor == id.vendor && (id.device == nullptr || device.device == id.device))
            return true;
    return false;
}

// The drivers that a vendor's compute stack needs, for the remedies.
std::string drivers_for(const std::string& vendor)
{
    static const struct {
        const char* vendor;
        const char* drivers;
    } kVendors[] = {{"8086", "i915 or xe"}, {"1002", "amdgpu"}, {"10de", "nvidia"}};
    for (const auto& known : kVendors)
        if (vendor == known.vendor)
            return known.drivers;
    return "its vendor's GPU driver";
}

// Turns "0x030000" into "030000". Text shorter than two characters, even empty, is returned
// unchanged, since compare stops at the end of the string.
std::string without_hex_prefix(const std::string& text)
{
    return text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
}

// The GPU's render node and its numbers, from the drm folder of its device.
void find_render_node(const std::string& device, PciGpu& gpu)
{
    std::vector<std::string> names;
    std::string ignored;
    // Without a drm folder renderNode stays empty, which driver_problem takes as an unfinished
    // probe for the drivers in kRenderDrivers.
    if (!list_folder(device + "/drm", names, ignored))
        return;
    for (const std::string& name : names)
        if (name.compare(0, 7, "renderD") == 0) {
            // The first matching name is taken and the search ends. A failed read of the numbers
            // is not reported: driver_problem looks only at the name.
            gpu.renderNode = name;
            read_small_file(device + "/drm/" + name + "/dev", gpu.renderDev, ignored, 64);
            return;
        }
}

std::string process_user()
{
    // The effective user is the one whose rights decide file access, so it is the one to name in a
    // message about refused reads. A uid without a passwd entry, common in containers, is given as
    // its number.
    const uid_t uid = geteuid();
    if (const passwd* entry = getpwuid(uid))
        return entry->pw_name;
    return std::to_string(uid);
}

// Finds what keeps a GPU's kernel driver from serving a compute stack. An empty what in the result
// means there is no problem, and bus_group relies on that. The order of the branches matters: each
// assumes that the earlier ones did not apply. A GPU on nvidia without a render node passes,
// because that driver is not in kRenderDrivers.
Problem driver_problem(const PciGpu& gpu)
{
    Problem problem;
    problem.subject = gpu.address;
    if (gpu.driver.empty()) {
        problem.what = "has no kernel driver bound";
        problem.remedy = "Load the kernel driver (" + drivers_for(gpu.vendor) + ") so that it binds to " +
                         gpu.address + ".";
    } else if (gpu.driver == "vfio-pci" || gpu.driver == "pci-stub") {
        problem.what = "is bound to " + gpu.driver + ", which no compute stack uses";
        problem.remedy = "Release " + gpu.address + " from " + gpu.driver + " (it is held for a virtual machine) and bind it to " +
                         drivers_for(gpu.vendor) + ".";
    } else if (listed(kRenderDrivers, gpu.driver) && gpu.renderNode.empty()) {
        // The driver took the device but did not finish setting it up.
        problem.what = "is bound to " + gpu.driver + " but has no render node: the driver did not finish its probe";
        problem.remedy = "Read the kernel's log for " + gpu.address + " (dmesg | grep " + gpu.address + "): it says why " +
                         gpu.driver + " stopped (firmware, memory, an unsupported device).";
    } else if (!compute_driver(gpu.driver)) {
        // Reached by a bound driver in none of the lists above, such as nouveau.
        problem.what = "is bound to " + gpu.driver + ", which no compute stack uses";
        problem.remedy = "Bind " + gpu.address + " to " + drivers_for(gpu.vendor) + " instead of " + gpu.driver + ".";
    }
    return problem;
}

void add_device_ids(json_object* node, const PciGpu& device)
{
    add_text(node, "Address", device.address);
    add_text(node, "Vendor ID", device.vendor);
    add_text(node, "Device ID", device.device);
    add_text(node, "Kernel driver", device.driver);
}

// "1a03:2000 (ast)"
std::string display_text(const PciGpu& device)
{
    return device.vendor + ":" + device.device + " (" + (device.driver.empty() ? "no driver" : device.driver) + ")";
}

} // namespace

// An empty name is in no list, so a device without a driver gives false.
bool compute_driver(const std::string& driver) { return listed(kComputeDrivers, driver); }

BusFacts read_bus()
{
    BusFacts bus;
    bus.reader = process_user();
    const std::string devices = system_path(kDevices);
    std::vector<std::string> addresses;
    // Asks for one entry more than the limit, so that a bus with exactly 65536 devices is not
    // mistaken for one that was cut.
    if (!list_folder(devices, addresses, bus.error, kMaxBusDevices + 1)) {
        // readable is still false here, and that is what tells the callers to use error instead of
        // the lists.
        bus.error = devices + ": " + bus.error;
        return bus;
    }
    bus.readable = true;
    if (addresses.size() > kMaxBusDevices) {
        bus.cut = true;
        addresses.resize(kMaxBusDevices);
    }
    for (const std::string& address : addresses) {
        const std::string device = devices + "/" + address;
        std::string cls, error;
        // The class is read for every device, and the other files only for display controllers. A
        // device whose class cannot be read is kept as unreadable, since it may be a GPU.
        if (!read_small_file(device + "/class", cls, error, 64)) {
            // denied depends on the error text beginning with the errno's name; bus_group chooses
            // between a permission remedy and a broken-entry remedy by it.
            bus.unreadable.push_back({address, "class: " + error, error.compare(0, 6, "EACCES") == 0});
            continue;
        }
        // Display controllers: class 0x03xxxx.
        if (without_hex_prefix(cls).compare(0, 2, "03") != 0)
            continue;
        PciGpu gpu;
        gpu.address = address;
        // The second read is skipped when the first fails, so error describes the file that
        // failed.
        if (!read_small_file(device + "/vendor", gpu.vendor, error, 64) ||
            !read_small_file(device + "/device", gpu.device, error, 64)) {
            bus.unreadable.push_back({address, "vendor or device: " + error, error.compare(0, 6, "EACCES") == 0});
            continue;
        }
        // Has to come before display_only, whose table holds bare ids, and before the ids are
        // shown.
        gpu.vendor = without_hex_prefix(gpu.vendor);
        gpu.device = without_hex_prefix(gpu.device);
        // A driver link that does not lead to a driver's folder (a loop, a
        // dangling link) is a device that cannot be read, not a driver.
        const std::string driverLink = device + "/driver";
        struct stat info {};
        // lstat looks at the link itself: if it is absent, no driver is bound, driver stays empty
        // and the device is still listed. The stat that follows checks where an existing link
        // leads.
        if (lstat(driverLink.c_str(), &info) == 0) {
            std::string target;
            const bool followed = stat(driverLink.c_str(), &info) == 0;
            if (!followed || !S_ISDIR(info.st_mode)) {
                // errno is still the one stat set, as no other call comes between; a target that
                // exists but is not a folder has no errno to report.
                error = followed ? "not a folder" : errno_text(errno);
                bus.unreadable.push_back({address, "driver: " + error, error.compare(0, 6, "EACCES") == 0});
                continue;
            }
            // A target ending in "/drivers/i915" gives "i915". Without a slash rfind returns npos,
            // and adding 1 wraps to 0, so the whole target is kept.
            if (read_link(driverLink, target, error))
                gpu.driver = target.substr(target.rfind('/') + 1);
        }
        find_render_node(device, gpu);
        (display_only(gpu) ? bus.displays : bus.gpus).push_back(gpu);
    }
    return bus;
}

// An unreadable bus is the only error here; GPU problems, unreadable devices and a cut list are
// warnings, and display devices are information that adds no problem.
json_object* bus_group(const BusFacts& bus, Problems& problems)
{
    json_object* group = json_object_new_object();
    if (!bus.readable) {
        problems.push_back({kError, "the PCI bus", "cannot be read (" + bus.error + ")",
                            "Run where /sys/bus/pci is mounted and readable."});
        JsonNode::AddJsonNode(group, "GPU number", "ERROR", bus.error, "", 0, std::string("The PCI bus cannot be read"));
        return group;
    }
    JsonNode::AddJsonNode(group, "GPU number", "INFO", static_cast<uint64_t>(bus.gpus.size()));
    for (size_t i = 0; i < bus.gpus.size(); ++i) {
        const PciGpu& gpu = bus.gpus[i];
        json_object* node = json_object_new_object();
        add_device_ids(node, gpu);
        add_text(node, "Render node", gpu.renderNode);
        Problem problem = driver_problem(gpu);
        if (problem.what.empty()) {
            add_finding(group, numbered("GPU", i), kInfo, "", node);
            continue;
        }
        // The finding carries the address in its text, while the problem keeps it apart as its
        // subject.
        add_finding(group, numbered("GPU", i), kWarning, gpu.address + " " + problem.what, node, problem.remedy);
        problems.push_back(problem);
    }
    for (size_t i = 0; i < bus.displays.size(); ++i) {
        json_object* node = json_object_new_object();
        add_device_ids(node, bus.displays[i]);
        add_finding(group, numbered("Display device", i), kInfo,
                    bus.displays[i].address + " is a display controller " + display_text(bus.displays[i]) +
                        ", not a GPU: no compute stack drives it",
                    node);
    }
    for (size_t i = 0; i < bus.unreadable.size(); ++i) {
        const UnreadableDevice& device = bus.unreadable[i];
        json_object* node = json_object_new_object();
        add_text(node, "Address", device.address);
        const std::string where = std::string(kDevices) + "/" + device.address;
        std::string what, remedy;
        if (device.denied) {
            what = "cannot be read by user " + bus.reader + " (" + device.reason + ")";
            remedy = "Let user " + bus.reader + " read " + where + " (sysfs is readable by everyone unless something "
                     "restricts it), or run the check as root.";
        } else {
            what = "cannot be read (" + device.reason + ")";
            remedy = "Check the kernel's log for " + device.address + ": its entry in " + kDevices + " is broken.";
        }
        add_finding(group, numbered("Unreadable device", i), kWarning, device.address + " " + what, node, remedy);
        problems.push_back({kWarning, device.address, what, remedy});
    }
    if (bus.cut) {
        // The finding and the problem share this text, each putting the path in front of it or
        // beside it.
        const std::string what = "lists more than " + std::to_string(kMaxBusDevices) + " devices; only the first " +
                                 std::to_string(kMaxBusDevices) + " were read";
        const std::string remedy = "Check why " + std::string(kDevices) + " lists so many devices.";
        add_finding(group, "Devices not read", kWarning, std::string(kDevices) + " " + what, json_object_new_object(),
                    remedy);
        problems.push_back({kWarning, kDevices, what, remedy});
    }
    return group;
}

std::string bus_summary(const BusFacts& bus)
{
    if (!bus.readable)
        return ""; // the problem says it
    if (bus.gpus.empty()) {
        std::vector<std::string> displays;
        for (const PciGpu& display : bus.displays)
            displays.push_back(display_text(display));
        if (displays.empty())
            return "No GPU on the bus";
        // One such device reads "No GPU on the bus, only the display device 1a03:2000 (ast)".
        return "No GPU on the bus, only " + std::string(displays.size() == 1 ? "the display device " : "the display devices ") +
               joined(displays);
    }
    std::vector<std::string> ids, drivers;
    // Counts the GPUs of each driver, while drivers keeps the names in the order they were first
    // met, which the map's sorting would lose.
    std::map<std::string, size_t> bound;
    for (const PciGpu& gpu : bus.gpus) {
        const std::string id = gpu.vendor + ":" + gpu.device;
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
        // The old count is compared, so a name is added on its first sighting only. The test for
        // an empty driver comes first and keeps unbound GPUs out of the map.
        if (!gpu.driver.empty() && bound[gpu.driver]++ == 0)
            drivers.push_back(gpu.driver);
    }
    const size_t count = bus.gpus.size();
    std::string text = std::to_string(count) + (count == 1 ? " GPU" : " GPUs") + " on the bus (";
    for (size_t i = 0; i < ids.size(); ++i)
        text += (i > 0 ? ", " : "") + ids[i];
    text += ")";
    if (drivers.empty())
        return text + ", no kernel driver bound";
    if (drivers.size() == 1 && bound[drivers[0]] == count)
        return text + ", driver " + drivers[0] + (count == 1 ? " bound to it" : count == 2 ? " bound to both" : " bound to all");
    // Each driver with how many it holds, and those that none holds.
    size_t held = 0;
    // Three GPUs of id 8086:56a0, two on i915 and one unbound, give "3 GPUs on the bus
    // (8086:56a0), driver i915 (2), 1 without a driver". held must be added up before the count is
    // appended, because the bare name is the key into bound.
    for (std::string& driver : drivers) {
        held += bound[driver];
        driver += " (" + std::to_string(bound[driver]) + ")";
    }
    text += (drivers.size() == 1 ? ", driver " : ", drivers ") + joined(drivers);
    return held == count ? text : text + ", " + std::to_string(count - held) + " without a driver";
}
