/*
 * Turns a run's GPU and PCI inventory into the text of an expect file, and lists the failures that
 * still stand in that run. The three section builders each return finished lines, either rules or
 * "#" comments saying why there is no rule, and render_expect_file joins them under a heading
 * each. version_rule is shared by the OpenCL and Level Zero sections, which pass it a filter that
 * picks their drivers. standing_failures is separate from the rules: it reads the judged verdicts
 * and expectations rather than the inventory.
 */
#include "reporting/expect_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "reporting/envelope.h"
#include "reporting/render.h"
#include "settings/expect_file.h"
#include "verdict/expectations.h"

namespace {

bool is_backend(const GpuDriver& driver, const char* backend) { return std::strcmp(driver.backend, backend) == 0; }

// ">= LOWEST" over the versions of the drivers that pass, or a comment
// where one of them cannot be read.
template <typename Pass> std::string version_rule(const RunReport& report, const std::string& head, const std::string& tail, Pass pass)
{
    // Holds a value once any is true, so the return below can dereference it when any is set.
    // Drivers that pass but list no versions leave both untouched, and the result is then empty
    // text, not a comment.
    std::optional<std::string> lowest;
    bool any = false;
    for (const GpuDriver& driver : report.inventory.drivers) {
        if (!pass(driver))
            continue;
        for (const std::optional<std::string>& version : driver.versions) {
            // One unreadable version gives up the whole rule: a minimum taken from the others
            // could be higher than the version that was not read, and the node would then fail its
            // own file.
            if (!version || version_number_start(*version) == std::string::npos)
                return "# " + head + tail + ": a driver version cannot be read or holds no number, so no rule\n";
            any = true;
            // "Not at least the lowest so far" means lower. With 24.1 held and 23.4 next, 23.4 is
            // not at least 24.1 and replaces it, so the rule ends as ">= 23.4".
            if (!lowest || !version_meets(*version, Comparison::AtLeast, *lowest))
                lowest = *version;
        }
    }
    return any ? head + " >= " + version_word(*lowest) + tail + "\n" : "";
}

std::string opencl_rules(const RunReport& report)
{
    const GpuInventory& inventory = report.inventory;
    if (!inventory.openclRead)
        return "# OpenCL: the section is not a report (no platform, or no loader), so no rule for it; accept\n"
               "# " + inventory.result->check->name + "/GPU/OpenCL Drivers if that is how this node is meant to be.\n";
    std::string out;
    // Drivers that share a platform name are merged into one entry, since the rules select by
    // name; two platforms of the same name therefore get one set of counts and one lowest version.
    std::vector<std::string> names; // in the order the platforms come
    for (const GpuDriver& driver : inventory.drivers)
        if (is_backend(driver, "opencl") && std::find(names.begin(), names.end(), driver.platform) == names.end())
            names.push_back(driver.platform);
    for (const std::string& name : names) {
        const std::string platform = " platform " + quoted_name(name);
        // total counts each device of the platform and unknown those whose type is not in byType,
        // so total is the sum of the typed counts plus unknown.
        size_t total = 0, unknown = 0;
        std::vector<std::pair<std::string, size_t>> byType = {{"gpu", 0}, {"cpu", 0}, {"accelerator", 0}};
        for (const GpuDevice& device : inventory.devices) {
            // device.driver is an index into inventory.drivers, so the two lists must come from
            // the same inventory and keep their order.
            const GpuDriver& driver = inventory.drivers[device.driver];
            if (!is_backend(driver, "opencl") || driver.platform != name)
                continue;
            ++total;
            bool known = false;
            for (auto& [type, count] : byType)
                if (device.type == type) {
                    ++count;
                    known = true;
                }
            unknown += !known;
        }
        if (total == 0) {
            // Only a platform that answers it has no devices is left out;
            // one whose devices cannot be listed is a failure to see.
            std::string failure;
            // The failure.empty() test keeps the first error found among the drivers of this name;
            // a single one is enough to turn the ignore rule into a comment.
            for (const GpuDriver& driver : inventory.drivers)
                if (is_backend(driver, "opencl") && driver.platform == name && failure.empty())
                    failure = driver.devicesError;
            out += failure.empty() ? "ignore opencl" + platform + "\n"
                                   : "# opencl" + platform + ": its devices cannot be listed (" + escaped_text(failure) +
                                         "), so no rule\n";
            continue;
        }
        // Types with no devices get no line. Two GPUs and one CPU give "= 2 type gpu" and "= 1
        // type cpu". With two GPUs and one device of an unlisted type, the lines are "= 2 type
        // gpu" and, from the step below, "= 3" for the platform without a type.
        for (const auto& [type, count] : byType)
            if (count > 0)
                out += "opencl devices = " + std::to_string(count) + " type " + type + platform + "\n";
        if (unknown > 0) // a type the rules cannot name: the platform's whole count
            out += "opencl devices = " + std::to_string(total) + platform + "\n";
        out += version_rule(report, "opencl driver version", platform, [&](const GpuDriver& driver) {
            return is_backend(driver, "opencl") && driver.platform == name;
        });
    }
    return out;
}

std::string level_zero_rules(const RunReport& report)
{
    const GpuInventory& inventory = report.inventory;
    if (inventory.levelZeroPath.empty())
        return "# no Level Zero section, so no rule for it\n";
    // An absent Level Zero and one that failed to report are kept apart here: the first is a state
    // the node may keep, so it is ignored, while the second stays visible as a comment with its
    // error.
    if (!inventory.levelZeroRead)
        return inventory.levelZeroAbsent ? "ignore level_zero\n"
                                         : "# Level Zero: the section is not a report (" +
                                               escaped_text(inventory.levelZeroError) + "), so no rule\n";
    size_t devices = 0;
    for (const GpuDevice& device : inventory.devices)
        devices += std::strcmp(device.backend, "level_zero") == 0;
    return "level_zero devices = " + std::to_string(devices) + "\n" +
           version_rule(report, "level_zero driver version", "",
                        [](const GpuDriver& driver) { return is_backend(driver, "level_zero"); });
}

// The bus as it is: all its GPUs, then those of each vendor and driver.
std::string bus_rules(const RunReport& report)
{
    const BusInventory& bus = report.bus;
    if (bus.result == nullptr || !bus.read)
        return "# no rule for the PCI bus: " + bus.why + "\n";
    std::string out = "pci gpus = " + std::to_string(bus.gpus.size()) + "\n";
    // Distinct vendor and driver pairs in the order first met on the bus, which keeps the output
    // in a stable order for the same inventory. Each GPU falls under exactly one pair, so the
    // counts written for the pairs add up to the total above: three GPUs, two of them alike, give
    // 3, then 2 and 1.
    std::vector<std::pair<std::string, std::string>> kinds;
    for (const BusGpu& gpu : bus.gpus)
        if (std::find(kinds.begin(), kinds.end(), std::make_pair(gpu.vendor, gpu.driver)) == kinds.end())
            kinds.emplace_back(gpu.vendor, gpu.driver);
    for (const auto& [vendor, driver] : kinds) {
        size_t count = 0;
        for (const BusGpu& gpu : bus.gpus)
            count += gpu.vendor == vendor && gpu.driver == driver;
        out += "pci gpus = " + std::to_string(count) + " vendor " + quoted_name(vendor) + " driver " +
               quoted_name(driver) + "\n";
    }
    return out;
}

} // namespace

std::string render_expect_file(const RunReport& report)
{
    // Each builder's text ends in a newline or is empty, so the "\n" before the next heading
    // leaves a blank line between sections.
    return "# What " + (report.host.empty() ? std::string("this node") : report.host) +
           " has, written by checkhost --write-expect at " + utc_time_text(report.time) +
           ".\n# Review it, then install it as /etc/gpu-stack-diagnostics/expect (see checkhost(1)).\n\n"
           "# OpenCL\n" +
           opencl_rules(report) + "\n# Level Zero\n" + level_zero_rules(report) + "\n# PCI bus\n" + bus_rules(report);
}

std::vector<std::string> standing_failures(const RunReport& report)
{
    std::vector<std::string> found;
    for (const Verdict& verdict : report.verdicts)
        for (const Finding& finding : verdict.findings)
            // A finding held at INFO, or that the Cause stands for, is not in the way.
            if (!finding.accepted && finding.note.empty() && finding.status >= 2)
                found.push_back(verdict.checkName + (finding.path.empty() ? "" : "/" + finding.path) + ": " +
                                status_word(finding.status) + " " + finding.message);
    // The status is asked for first, so the full expectation with its message is built just for
    // those at FAIL or ERROR.
    for (size_t i = 0; i < expectation_count(report); ++i)
        if (expectation_status(report, i) >= 2) {
            const Expectation expectation = expectation_at(report, i);
            found.push_back(expectation_place(expectation) + ": " + status_word(expectation.status) + " " +
                            expectation.message);
        }
    return found;
}
