#include "bus_layer.h"

#include <algorithm>
#include <map>

#include "JsonNode.h"
#include "system_files.h"

namespace {

const char kDevices[] = "/sys/bus/pci/devices";

// Kernel drivers that the OpenCL and Level Zero drivers of GPUs work through.
const char* const kComputeDrivers[] = {"i915", "xe", "amdgpu", "nvidia", "radeon"};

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

std::string without_hex_prefix(const std::string& text)
{
    return text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
}

// The GPU's render node, from the drm folder of its device.
std::string render_node_of(const std::string& device)
{
    std::vector<std::string> names;
    std::string ignored;
    if (!list_folder(device + "/drm", names, ignored))
        return "";
    for (const std::string& name : names)
        if (name.compare(0, 7, "renderD") == 0)
            return name;
    return "";
}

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
    } else {
        problem.what = "is bound to " + gpu.driver + ", which no compute stack uses";
        problem.remedy = "Bind " + gpu.address + " to " + drivers_for(gpu.vendor) + " instead of " + gpu.driver + ".";
    }
    return problem;
}

} // namespace

bool compute_driver(const std::string& driver)
{
    return std::find(std::begin(kComputeDrivers), std::end(kComputeDrivers), driver) != std::end(kComputeDrivers);
}

BusFacts read_bus()
{
    BusFacts bus;
    const std::string devices = system_path(kDevices);
    std::vector<std::string> addresses;
    if (!list_folder(devices, addresses, bus.error)) {
        bus.error = devices + ": " + bus.error;
        return bus;
    }
    bus.readable = true;
    for (const std::string& address : addresses) {
        const std::string device = devices + "/" + address;
        std::string cls, error;
        if (!read_small_file(device + "/class", cls, error, 64)) {
            bus.unreadable.push_back({address, "class: " + error});
            continue;
        }
        // Display controllers: class 0x03xxxx.
        if (without_hex_prefix(cls).compare(0, 2, "03") != 0)
            continue;
        PciGpu gpu;
        gpu.address = address;
        if (!read_small_file(device + "/vendor", gpu.vendor, error, 64) ||
            !read_small_file(device + "/device", gpu.device, error, 64)) {
            bus.unreadable.push_back({address, "vendor or device: " + error});
            continue;
        }
        gpu.vendor = without_hex_prefix(gpu.vendor);
        gpu.device = without_hex_prefix(gpu.device);
        std::string target;
        if (read_link(device + "/driver", target, error))
            gpu.driver = target.substr(target.rfind('/') + 1);
        gpu.renderNode = render_node_of(device);
        bus.gpus.push_back(gpu);
    }
    return bus;
}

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
        add_text(node, "Address", gpu.address);
        add_text(node, "Vendor ID", gpu.vendor);
        add_text(node, "Device ID", gpu.device);
        add_text(node, "Kernel driver", gpu.driver);
        add_text(node, "Render node", gpu.renderNode);
        if (compute_driver(gpu.driver)) {
            add_finding(group, numbered("GPU", i), kInfo, "", node);
            continue;
        }
        Problem problem = driver_problem(gpu);
        add_finding(group, numbered("GPU", i), kWarning, gpu.address + " " + problem.what, node, problem.remedy);
        problems.push_back(problem);
    }
    for (size_t i = 0; i < bus.unreadable.size(); ++i) {
        const UnreadableDevice& device = bus.unreadable[i];
        json_object* node = json_object_new_object();
        add_text(node, "Address", device.address);
        const std::string what = "cannot be read (" + device.reason + ")";
        add_finding(group, numbered("Unreadable device", i), kWarning, device.address + " " + what, node,
                    "Check the kernel's log for " + device.address + ": it may be a GPU that the bus lost.");
        problems.push_back({kWarning, device.address, what, "Check the kernel's log for " + device.address + "."});
    }
    return group;
}

std::string bus_summary(const BusFacts& bus)
{
    if (!bus.readable)
        return ""; // the problem says it
    if (bus.gpus.empty())
        return "No GPU on the bus";
    std::vector<std::string> ids, drivers;
    std::map<std::string, size_t> bound;
    for (const PciGpu& gpu : bus.gpus) {
        const std::string id = gpu.vendor + ":" + gpu.device;
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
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
    for (std::string& driver : drivers) {
        held += bound[driver];
        driver += " (" + std::to_string(bound[driver]) + ")";
    }
    text += (drivers.size() == 1 ? ", driver " : ", drivers ") + joined(drivers);
    return held == count ? text : text + ", " + std::to_string(count - held) + " without a driver";
}
