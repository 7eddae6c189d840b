/*
 * Looks for the package change that best explains a problem. The layer chooses which parts of the
 * stack to search, the problem's subject and text choose the files involved, and latest_change
 * receives both to pick one change.
 */
#include "change_cause.h"

namespace {

// Takes only firmware of the problem's own GPU that its text mentions; each such file can stand
// for several paths.
std::vector<std::string> kernel_files(const Problem& problem, const KernelLogFacts& facts)
{
    std::vector<std::string> files;
    for (const GpuKernelLog& gpu : facts.gpus)
        if (gpu.address == problem.subject)
            for (const MissingFirmware& firmware : gpu.firmware)
                if (problem.what.find(firmware.file) != std::string::npos)
                    for (const std::string& path : firmware_paths(firmware.file))
                        files.push_back(path);
    return files;
}

// The subject may be either the library or the path of the ICD file, and a match on one adds both.
std::vector<std::string> icd_files(const Problem& problem, const IcdFacts& icds)
{
    std::vector<std::string> files;
    for (const IcdFile& file : icds.files)
        if (file.library == problem.subject || file.path == problem.subject) {
            if (!file.path.empty())
                files.push_back(file.path);
            files.push_back(file.library);
        }
    return files;
}

// A subject that names no driver falls back to all known drivers, so the search still has files to
// go by.
std::vector<std::string> level_zero_files(const Problem& problem, const LevelZeroFacts& facts)
{
    std::vector<std::string> files;
    for (const LevelZeroDriver& driver : facts.drivers)
        if (driver.name == problem.subject)
            files.push_back(driver.name);
    if (files.empty())
        for (const LevelZeroDriver& driver : facts.drivers)
            files.push_back(driver.name);
    return files;
}

} // namespace

std::string change_behind(StackLayer layer, const Problem& problem, const LayerFacts& facts)
{
    // Bus problems set the part but leave files empty, as no particular file is at fault.
    unsigned parts = 0;
    std::vector<std::string> files;
    switch (layer) {
    case StackLayer::kBus:
        parts = kKernelPart;
        break;
    case StackLayer::kKernelLog:
        parts = kKernelPart;
        files = kernel_files(problem, facts.kernelLog);
        break;
    case StackLayer::kOpenCl:
        parts = kOpenClPart;
        files = icd_files(problem, facts.icds);
        break;
    case StackLayer::kLevelZero:
        parts = kLevelZeroPart;
        files = level_zero_files(problem, facts.levelZero);
        break;
    case StackLayer::kChanges: // the change is the problem
    case StackLayer::kAccess:
        return "";
    }
    const PackageChange* change = latest_change(facts.changes, parts, files);
    return change == nullptr ? "" : change_text(*change, facts.changes.now);
}
