/*
 * Condenses the bus and access facts into what later layers need: a reason why finding no device
 * is normal here, or the GPUs that are ready for use. A GPU counts as ready when it is bound to a
 * compute driver and its render node is in the access facts without an open error. A vendor ID
 * also maps to its OpenCL package, but yields a name only after /etc/os-release has shown Debian
 * 12.
 */
#include "lower_layers.h"

#include <algorithm>

#include "system_files.h"

namespace {

void add_once(std::vector<std::string>& items, const std::string& item)
{
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(item);
}

} // namespace

LowerLayers lower_layers(const BusFacts& bus, const AccessFacts& access)
{
    LowerLayers lower;
    // An unreadable bus proves nothing, so it leaves the reason empty, just as a GPU that was
    // found does.
    lower.nothingToFind = !bus.readable || !bus.gpus.empty() ? ""
                          : access.nodes.empty()             ? "no GPU on the bus and no render node"
                                                             : "no GPU on the bus";
    const bool intelGpu =
        std::any_of(bus.gpus.begin(), bus.gpus.end(), [](const PciGpu& gpu) { return gpu.vendor == "8086"; });
    // With a single GPU of vendor 1002 on a readable bus, nothingToFind is empty and intelGpu is
    // false, so Level Zero alone gets a reason.
    lower.nothingForLevelZero = !lower.nothingToFind.empty() || !bus.readable || intelGpu
                                    ? lower.nothingToFind
                                    : "no GPU that Level Zero drives (Intel) on the bus";
    lower.gpus = bus.gpus.size();
    for (const PciGpu& gpu : bus.gpus) {
        add_once(lower.gpuVendors, gpu.vendor);
        if (!compute_driver(gpu.driver) || gpu.renderNode.empty())
            continue;
        const auto node = std::find_if(access.nodes.begin(), access.nodes.end(),
                                       [&](const DeviceNode& n) { return n.render && n.name == gpu.renderNode; });
        if (node == access.nodes.end() || node->openError != 0)
            continue;
        lower.ready.push_back(gpu.vendor + ":" + gpu.device + " on " + gpu.driver + " (" + gpu.renderNode + ")");
        add_once(lower.readyIds, gpu.vendor + ":" + gpu.device);
        add_once(lower.readyDrivers, gpu.driver);
    }
    return lower;
}

bool debian_12()
{
    std::string text, error;
    if (!read_small_file("/etc/os-release", text, error, 16384))
        return false;
    const auto has = [&](const std::string& line) {
        // The added newlines make this match whole lines, the first and last included.
        return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
    };
    return has("ID=debian") && has("VERSION_ID=\"12\"");
}

std::string opencl_package(const std::string& vendor)
{
    static const struct {
        const char* vendor;
        const char* package;
    } kPackages[] = {{"8086", "intel-opencl-icd"}, {"1002", "mesa-opencl-icd"}, {"10de", "nvidia-opencl-icd"}};
    if (!debian_12())
        return "";
    for (const auto& row : kPackages)
        if (vendor == row.vendor)
            return row.package;
    return "";
}
