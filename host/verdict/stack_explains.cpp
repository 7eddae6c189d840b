#include "verdict/stack_explains.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "verdict/bus_inventory.h"

namespace {

constexpr const char* kLevelZeroSection = "GPU/Level Zero Drivers";
constexpr const char* kOpenclSection = "GPU/OpenCL Drivers";
// The only vendor whose GPUs Debian's Level Zero drivers drive.
constexpr const char* kLevelZeroVendor = "8086";
constexpr const char* kGpuCheck = "gpu_backend_check";

// The stack check's layer that a lower one is not: a layer of a loader
// explains only what that loader finds; the bus, the kernel and the access
// to the render nodes explain both loaders.
const struct {
    const char* layer;
    const char* section; // the GPU check's section it explains
    ExpectBackend backend;
} kLoaderLayers[] = {
    {"OpenCL ICDs", kOpenclSection, ExpectBackend::OpenCL},
    {"Level Zero Drivers", kLevelZeroSection, ExpectBackend::LevelZero},
};

const std::string kCausePath = std::string(kStackGroup) + "/Cause";

long index_of(const RunReport& report, const CheckResult* result)
{
    for (size_t i = 0; i < report.results.size(); ++i)
        if (&report.results[i] == result)
            return static_cast<long>(i);
    return -1;
}

Finding* cause_of(Verdict& verdict)
{
    for (Finding& finding : verdict.findings)
        if (finding.path == kCausePath)
            return &finding;
    return nullptr;
}

// The layer the Cause comes from: the first (lowest) layer with a finding
// as bad as the Cause.
std::string cause_layer(const Verdict& stack, int status)
{
    const std::string prefix = std::string(kStackGroup) + "/";
    for (const Finding& finding : stack.findings) {
        if (finding.path == kCausePath || finding.status != status || finding.path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t end = finding.path.find('/', prefix.size());
        return finding.path.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    }
    return "";
}

// The section (or the whole check, for a check that gave no answer) that a
// failure of the GPU check stands in, and whether the layer explains it.
bool layer_explains(const std::string& layer, const std::string& section)
{
    for (const auto& loader : kLoaderLayers)
        if (layer == loader.layer)
            return section == loader.section || section.empty();
    return !section.empty();
}

bool layer_explains(const std::string& layer, const ExpectRule& rule)
{
    if (rule.kind == ExpectKind::PciGpus)
        return layer == "Bus and Kernel";
    if (rule.kind != ExpectKind::Devices && rule.kind != ExpectKind::DriverVersion)
        return false;
    for (const auto& loader : kLoaderLayers)
        if (layer == loader.layer)
            return rule.backend == loader.backend;
    return true;
}

// Held at INFO where the bus has no GPU for the loader: Level Zero without
// an Intel GPU, OpenCL without any GPU.
void hold_what_the_bus_settles(RunReport& report, size_t gpu)
{
    const BusInventory& bus = report.bus;
    if (!bus.read)
        return;
    Verdict& verdict = report.verdicts[gpu];
    const DocumentScan& scan = report.results[gpu].scan;
    const bool levelZeroGpu = std::any_of(bus.gpus.begin(), bus.gpus.end(), [](const BusGpu& busGpu) {
        return strcasecmp(busGpu.vendor.c_str(), kLevelZeroVendor) == 0;
    });
    if (report.inventory.levelZeroAbsent && !levelZeroGpu)
        hold_findings(scan, verdict, kLevelZeroSection,
                      "INFO for this host: no GPU that Level Zero drives is on the PCI bus (" +
                          std::string(kStackCheck) + ")");
    if (!report.inventory.openclRead && bus.gpus.empty())
        hold_findings(scan, verdict, kOpenclSection,
                      "INFO for this host: no GPU is on the PCI bus (" + std::string(kStackCheck) + ")");
}

} // namespace

void settle_by_stack(RunReport& report)
{
    const long stack = index_of(report, report.bus.result);
    if (stack < 0)
        return;
    const long gpu = index_of(report, report.inventory.result);
    if (gpu >= 0)
        hold_what_the_bus_settles(report, static_cast<size_t>(gpu));

    Verdict& stackVerdict = report.verdicts[static_cast<size_t>(stack)];
    Finding* cause = cause_of(stackVerdict);
    // Even a warning of the layers (a vendor folder that is not there, a
    // library that does not load) can be why a loader finds nothing.
    if (cause == nullptr || cause->accepted || cause->status == 0)
        return;
    const std::string layer = cause_layer(stackVerdict, cause->status);
    // The render nodes judged for the jobs' user say nothing of what the
    // checks, run as this process's user, could open.
    if (layer == "Access" && report.bus.judgedForJobUser)
        return;
    const std::string note = "explained by " + std::string(kStackCheck) + "/" + kCausePath;
    // The GPU check that gave no document has none of its own: a check
    // whose GPU group is missing is read by name.
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& result = report.results[i];
        const bool gpuCheck = static_cast<long>(i) == gpu || (!result.returned && result.check->name == kGpuCheck);
        if (!gpuCheck)
            continue;
        Verdict& verdict = report.verdicts[i];
        for (const std::string section : {kLevelZeroSection, kOpenclSection, ""}) {
            const std::string path = section.empty() ? result.check->name : section;
            if (!layer_explains(layer, section) || (section.empty() && result.returned))
                continue;
            const bool fails = std::any_of(verdict.findings.begin(), verdict.findings.end(), [&](const Finding& f) {
                return f.path.compare(0, path.size(), path) == 0 && f.status >= 2 && !f.accepted && f.note.empty();
            });
            if (fails)
                cause->status = std::max(cause->status, hold_findings(result.scan, verdict, path, note));
        }
    }
    stackVerdict.status = std::max(stackVerdict.status, cause->status);
    report.rules.each([&](size_t i, const ExpectRule& rule) {
        RuleJudgement& judgement = report.judgements[i];
        if (judgement.judged && judgement.status == 2 && layer_explains(layer, rule))
            judgement.explained = true;
    });
}

const Finding* standing_cause(const RunReport& report)
{
    for (size_t i = 0; i < report.results.size(); ++i)
        if (&report.results[i] == report.bus.result)
            for (const Finding& finding : report.verdicts[i].findings)
                if (finding.path == kCausePath)
                    return finding.accepted || finding.status == 0 ? nullptr : &finding;
    return nullptr;
}
