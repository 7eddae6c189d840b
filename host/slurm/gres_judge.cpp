/*
 * Compares the GPU lines of gres.conf with the GPUs seen on the PCI bus and returns a sentence for
 * each disagreement. judge first passes on a read error, stops when there are no GPU lines or the
 * bus was not seen, then compares the total count and finally runs file_fault over the File=
 * entries. bus_side words the bus for both kinds of FAIL. Apart from stat on the listed files, the
 * result depends on the arguments alone.
 */
#include "slurm/gres_judge.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "2 (0000:03:00.0 renderD128, 0000:04:00.0 renderD129)"
std::string bus_side(const SeenBus& bus)
{
    std::string text = std::to_string(bus.gpus.size());
    for (size_t i = 0; i < bus.gpus.size(); ++i) {
        text += i == 0 ? " (" : ", ";
        text += bus.gpus[i].address + " " + (bus.gpus[i].renderNode.empty() ? "no render node" : bus.gpus[i].renderNode);
    }
    return bus.gpus.empty() ? text : text + ")";
}

bool on_bus(const SeenBus& bus, const std::string& node)
{
    for (const SeenGpu& gpu : bus.gpus)
        if (!gpu.renderNode.empty() && gpu.renderNode == node)
            return true;
    return false;
}

// What is wrong with one File=, empty when nothing is.
std::string file_fault(const std::string& file, const SeenBus& bus)
{
    // stat follows symbolic links, so a link to a character device passes, while the name test
    // below sees the link's own name.
    struct stat seen {};
    if (stat(file.c_str(), &seen) != 0)
        return errno == ENOENT ? "does not exist" : std::string("cannot be looked at (") + std::strerror(errno) + ")";
    if (!S_ISCHR(seen.st_mode))
        return S_ISDIR(seen.st_mode) ? "is a folder, not a character device"
                                     : "is not a character device";
    // Only a DRM render node is held to the bus' render nodes; other
    // device files (a vendor's own) are only required to be there.
    const std::string name = base_name(file);
    if (name.rfind("renderD", 0) == 0 && !on_bus(bus, name))
        return "is not the render node of a GPU on the bus";
    return "";
}

} // namespace

std::vector<GresFinding> GresJudge::judge(const GresConf& conf, const SeenBus& bus, const std::string& nodeName)
{
    std::vector<GresFinding> found;
    // An error does not end the judging: the lines that could be read are still compared.
    if (!conf.error.empty())
        found.push_back({3, "gres.conf: " + conf.error});
    if (conf.gpus.empty())
        return found;
    // Tested after the empty case, so a node without GPU lines gets no ERROR for an unseen bus.
    if (!bus.read) {
        found.push_back({3, "gres.conf (" + conf.path + ") not judged: " + bus.why});
        return found;
    }
    long count = 0;
    std::string lines;
    for (const GresGpuLine& gpu : conf.gpus) {
        count += gpu.count;
        lines += (lines.empty() ? "" : ",") + std::to_string(gpu.line);
    }
    // Only an excess is a finding: two lines with Count=2 each against three GPUs give 4 > 3 and a
    // FAIL, while a total below the bus' number passes.
    if (count > static_cast<long>(bus.gpus.size()))
        found.push_back({2, "gres.conf gives " + nodeName + " " + std::to_string(count) + " GPU" +
                                (count == 1 ? "" : "s") + " (" + conf.path + ":" + lines +
                                "), the PCI bus has " + bus_side(bus)});
    for (const GresGpuLine& gpu : conf.gpus)
        for (const std::string& file : gpu.files)
            if (const std::string fault = file_fault(file, bus); !fault.empty())
                found.push_back({2, "gres.conf File=" + file + " (" + conf.path + ":" + std::to_string(gpu.line) +
                                        ") " + fault + "; the PCI bus has " + bus_side(bus)});
    return found;
}
