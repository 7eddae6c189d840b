#include "reporting/metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "settings/host_config.h"
#include "reporting/render.h"
#include "reporting/terminal_text.h"

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
    Labels labels;
    double value;
};

// One metric family: its samples in the order added.
struct Family {
    const char* name;
    const char* help;
    std::vector<Sample> samples;
};

std::string label_value(const std::string& text)
{
    std::string escaped;
    for (char c : terminal_text(text)) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string number_text(double value)
{
    char buffer[40];
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

std::string family_text(const Family& family)
{
    std::string out = std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name + " gauge\n";
    for (const Sample& sample : family.samples) {
        out += family.name;
        if (!sample.labels.empty()) {
            out += "{";
            for (size_t i = 0; i < sample.labels.size(); ++i)
                out += (i ? "," : "") + sample.labels[i].first + "=\"" + label_value(sample.labels[i].second) + "\"";
            out += "}";
        }
        out += " " + number_text(sample.value) + "\n";
    }
    return out;
}

json_object* member(json_object* object, const std::string& name)
{
    json_object* value = nullptr;
    return json_object_is_type(object, json_type_object) && json_object_object_get_ex(object, name.c_str(), &value)
               ? value
               : nullptr;
}

// The Value of the node name inside the object.
json_object* node_value(json_object* object, const std::string& name) { return member(member(object, name), "Value"); }

bool is_info(json_object* object, const std::string& name)
{
    json_object* retVal = member(member(object, name), "RetVal");
    return retVal != nullptr && std::string(json_object_get_string(retVal)) == "INFO";
}

// The node's value as a number: a JSON number, or a text that is one
// ("500.000000"); false for anything else, a failed node included.
bool node_number(json_object* object, const std::string& name, double& number)
{
    json_object* value = node_value(object, name);
    if (!is_info(object, name) || value == nullptr)
        return false;
    if (json_object_is_type(value, json_type_int) || json_object_is_type(value, json_type_double)) {
        number = json_object_get_double(value);
        return std::isfinite(number);
    }
    if (!json_object_is_type(value, json_type_string))
        return false;
    const char* text = json_object_get_string(value);
    char* end = nullptr;
    number = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(number);
}

// The enumerated children "LABEL # N" of an object, with N.
std::vector<std::pair<std::string, json_object*>> numbered(json_object* object, const std::string& label)
{
    std::vector<std::pair<std::string, json_object*>> found;
    if (!json_object_is_type(object, json_type_object))
        return found;
    const std::string prefix = label + " # ";
    json_object_object_foreach(object, name, value)
    {
        const std::string key = name;
        if (key.rfind(prefix, 0) == 0)
            found.emplace_back(key.substr(prefix.size()), member(value, "Value"));
    }
    return found;
}

struct GpuFamilies {
    Family devices{"checkhost_gpu_devices", "Compute devices that each GPU backend sees.", {}};
    Family info{"checkhost_gpu_device_info",
                "A device that a backend sees (driver: the Level Zero driver or OpenCL platform index).",
                {}};
    Family maxFrequency{"checkhost_gpu_frequency_max_hertz", "Highest clock frequency of the device (Level Zero sysman).",
                        {}};
    Family minFrequency{"checkhost_gpu_frequency_min_hertz", "Lowest clock frequency of the device (Level Zero sysman).",
                        {}};
    Family currentFrequency{"checkhost_gpu_frequency_current_hertz", "Current clock frequency of the device.", {}};
    Family memoryBandwidth{"checkhost_gpu_memory_bandwidth_bytes_per_second",
                           "Highest memory bandwidth of the device (Level Zero sysman).",
                           {}};
    Family pciBandwidth{"checkhost_gpu_pcie_bandwidth_bytes_per_second",
                        "Highest PCIe bandwidth of the device (Level Zero sysman).",
                        {}};
};

// The backends, how their drivers and devices are keyed, and the name node.
const struct {
    const char* backend;
    const char* section;
    const char* driverLabel;
    const char* nameNode;
} kBackends[] = {
    {"level_zero", "Level Zero Drivers", "Driver", "Device name"},
    {"opencl", "OpenCL Drivers", "Platform", "Name"},
};

constexpr double kMegahertz = 1e6;
constexpr double kGibibyte = 1073741824.0; // the GPU check's "GB" is 2 to the 30th bytes

void add_gpu(json_object* gpuSections, GpuFamilies& gpu)
{
    const struct {
        Family GpuFamilies::*family;
        const char* node;
        double scale;
    } kGauges[] = {
        {&GpuFamilies::maxFrequency, "Device maximum frequency, MHz", kMegahertz},
        {&GpuFamilies::minFrequency, "Device minimum frequency, MHz", kMegahertz},
        {&GpuFamilies::currentFrequency, "Device current frequency, MHz", kMegahertz},
        {&GpuFamilies::memoryBandwidth, "Memory bandwidth, GB/s", kGibibyte},
        {&GpuFamilies::pciBandwidth, "PCIe bandwidth, GB/s", kGibibyte},
    };
    for (const auto& backend : kBackends) {
        size_t count = 0;
        for (const auto& [driver, driverValue] : numbered(node_value(gpuSections, backend.section), backend.driverLabel))
            for (const auto& [device, deviceValue] : numbered(node_value(driverValue, "Devices"), "Device")) {
                ++count;
                json_object* name = node_value(deviceValue, backend.nameNode);
                gpu.info.samples.push_back({{{"backend", backend.backend},
                                             {"driver", driver},
                                             {"device", device},
                                             {"name", json_object_is_type(name, json_type_string)
                                                          ? json_object_get_string(name)
                                                          : ""}},
                                            1});
                for (const auto& gauge : kGauges) {
                    double number = 0;
                    if (node_number(deviceValue, gauge.node, number))
                        (gpu.*gauge.family)
                            .samples.push_back(
                                {{{"backend", backend.backend}, {"driver", driver}, {"device", device}},
                                 number * gauge.scale});
                }
            }
        gpu.devices.samples.push_back({{{"backend", backend.backend}}, static_cast<double>(count)});
    }
}

// The document's "GPU" group node: from its text as written where the
// document is the check's own (its group texts are complete), else from
// checkhost's small error document.
JsonPtr gpu_node(const CheckResult& result)
{
    if (result.returned) {
        const auto group = group_text(result, "GPU");
        return group ? parse_json(std::string(*group)) : nullptr;
    }
    JsonPtr document = parsed_document(result);
    json_object* node = member(member(document.get(), "Value"), "GPU");
    return JsonPtr(node == nullptr ? nullptr : json_object_get(node));
}

} // namespace

std::string render_metrics(const RunReport& report)
{
    Family lastRun{"checkhost_last_run_timestamp_seconds", "When checkhost last ran, in seconds since the epoch.", {}};
    Family status{"checkhost_status",
                  "Worst status of the run after accepted findings: 0 INFO, 1 WARNING, 2 FAIL, 3 ERROR.", {}};
    Family loadErrors{"checkhost_module_load_errors", "Check modules that were asked for and could not be loaded.", {}};
    Family acceptErrors{"checkhost_accept_file_errors", "Accept files that could not be read.", {}};
    Family compat{"checkhost_compatibility_database_has_rows",
                  "Whether the compatibility database that the product check reads holds any rows (1) or not (0).",
                  {}};
    Family info{"checkhost_info", "The checkhost that wrote these metrics.", {}};
    Family checkInfo{"checkhost_check_info", "A check that ran, with its version and module.", {}};
    Family checkStatus{"checkhost_check_status",
                       "Status of the check after accepted findings: 0 INFO, 1 WARNING, 2 FAIL, 3 ERROR.", {}};
    Family duration{"checkhost_check_duration_seconds", "How long the check ran.", {}};
    Family findings{"checkhost_findings", "Findings of the check by status, accepted findings not counted.", {}};
    Family accepted{"checkhost_accepted_findings", "Findings of the check that the operator accepted.", {}};

    lastRun.samples.push_back({{}, static_cast<double>(report.time)});
    status.samples.push_back({{}, static_cast<double>(report.status)});
    size_t modules = 0, acceptFiles = 0;
    for (const RunError& error : report.errors) {
        modules += error.kind == "module";
        acceptFiles += error.kind == "accept";
    }
    loadErrors.samples.push_back({{}, static_cast<double>(modules)});
    acceptErrors.samples.push_back({{}, static_cast<double>(acceptFiles)});
    compat.samples.push_back({{{"path", report.compat.path}}, report.compat.hasRows ? 1.0 : 0.0});
    info.samples.push_back({{{"version", CHECKHOST_VERSION}}, 1});

    GpuFamilies gpu;
    bool gpuSeen = false;
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& result = report.results[i];
        const Verdict& verdict = report.verdicts[i];
        const std::string& name = result.check->name;
        checkInfo.samples.push_back({{{"check", name}, {"version", result.check->version}, {"module", result.check->modulePath}}, 1});
        checkStatus.samples.push_back({{{"check", name}}, static_cast<double>(verdict.status)});
        duration.samples.push_back({{{"check", name}}, result.seconds});
        for (int level = 1; level <= 3; ++level) {
            size_t count = 0;
            for (const Finding& finding : verdict.findings)
                count += !finding.accepted && finding.status == level;
            findings.samples.push_back({{{"check", name}, {"status", status_word(level)}}, static_cast<double>(count)});
        }
        accepted.samples.push_back({{{"check", name}}, static_cast<double>(verdict.acceptedCount())});
        if (gpuSeen)
            continue;
        JsonPtr gpuNode = gpu_node(result);
        json_object* sections = member(gpuNode.get(), "Value");
        if (json_object_is_type(sections, json_type_object)) {
            gpuSeen = true;
            add_gpu(sections, gpu);
        }
    }

    std::string out;
    for (const Family* family : {&lastRun, &status, &loadErrors, &acceptErrors, &compat, &info, &checkInfo,
                                 &checkStatus, &duration, &findings, &accepted})
        out += family_text(*family);
    if (gpuSeen)
        for (const Family* family : {&gpu.devices, &gpu.info, &gpu.maxFrequency, &gpu.minFrequency,
                                     &gpu.currentFrequency, &gpu.memoryBandwidth, &gpu.pciBandwidth})
            if (!family->samples.empty())
                out += family_text(*family);
    return out;
}
