#include "verdict/expectations.h"

#include <algorithm>
#include <cstring>

#include "Version.h"
#include "settings/glob.h"

namespace {

const char* backend_word(ExpectBackend backend) { return backend == ExpectBackend::OpenCL ? "opencl" : "level_zero"; }

bool matches(const std::optional<std::string>& glob, const std::string& text)
{
    return !glob || glob_match(*glob, text, true);
}

const char* comparison_words(Comparison comparison)
{
    switch (comparison) {
    case Comparison::AtLeast: return "at least ";
    case Comparison::AtMost: return "at most ";
    default: return "";
    }
}

std::string filters_text(const ExpectRule& rule)
{
    std::string text;
    if (rule.platform)
        text += " on platforms \"" + *rule.platform + "\"";
    if (rule.name)
        text += " named \"" + *rule.name + "\"";
    return text;
}

// "3 OpenCL GPU devices on platforms "Intel*"".
std::string devices_text(const ExpectRule& rule, unsigned long count)
{
    static const struct {
        const char* type;
        const char* word;
    } kTypeWords[] = {{"gpu", " GPU"}, {"cpu", " CPU"}, {"accelerator", " accelerator"}};
    std::string type;
    for (const auto& known : kTypeWords)
        if (rule.type == known.type)
            type = known.word;
    return std::to_string(count) + " " + backend_title(backend_word(rule.backend)) + type +
           (count == 1 ? " device" : " devices") + filters_text(rule);
}

bool count_meets(unsigned long count, Comparison comparison, unsigned long bound)
{
    switch (comparison) {
    case Comparison::AtLeast: return count >= bound;
    case Comparison::AtMost: return count <= bound;
    default: return count == bound;
    }
}

bool driver_matches(const ExpectRule& rule, const GpuDriver& driver)
{
    return !driver.ignored && std::strcmp(driver.backend, backend_word(rule.backend)) == 0 &&
           matches(rule.platform, driver.platform);
}

void judge_devices(const ExpectRule& rule, const GpuInventory& inventory, Expectation& found)
{
    unsigned long count = 0;
    for (const GpuDevice& device : inventory.devices)
        count += driver_matches(rule, inventory.drivers[device.driver]) &&
                 (rule.type.empty() || device.type == rule.type) && matches(rule.name, device.name);
    found.met = count_meets(count, rule.comparison, rule.count);
    found.seen = std::to_string(count);
    found.message = found.met ? devices_text(rule, count)
                              : "expected " + std::string(comparison_words(rule.comparison)) +
                                    devices_text(rule, rule.count) + ", saw " + found.seen;
}

void judge_version(const ExpectRule& rule, const GpuInventory& inventory, Expectation& found)
{
    std::vector<std::string> seen;
    bool all = true;
    for (const GpuDriver& driver : inventory.drivers) {
        if (!driver_matches(rule, driver))
            continue;
        for (const std::optional<std::string>& version : driver.versions) {
            all = all && version && version_meets(*version, rule.comparison, rule.version);
            const std::string text = version ? *version : "unknown";
            if (std::find(seen.begin(), seen.end(), text) == seen.end())
                seen.push_back(text);
        }
    }
    found.met = all && !seen.empty();
    for (const std::string& version : seen)
        found.seen += (found.seen.empty() ? "" : ", ") + version;
    const std::string what = std::string(backend_title(backend_word(rule.backend))) + " driver version";
    found.message = found.met ? what + (seen.size() == 1 ? " " : "s ") + found.seen + filters_text(rule)
                              : "expected " + what + " " + comparison_text(rule.comparison) + " " + rule.version +
                                    filters_text(rule) + ", saw " + (seen.empty() ? "none" : found.seen);
}

void judge_ignore(const ExpectRule& rule, const GpuInventory& inventory, Expectation& found)
{
    if (rule.kind == ExpectKind::IgnoreLevelZero) {
        found.met = !inventory.levelZeroPath.empty();
        found.seen = found.met ? "Level Zero Drivers" : "";
        found.message = found.met ? "ignores the Level Zero section" : "matches nothing here";
    } else {
        for (const GpuDriver& driver : inventory.drivers)
            if (std::strcmp(driver.backend, "opencl") == 0 && matches(rule.platform, driver.platform))
                found.seen += (found.seen.empty() ? "" : ", ") + ("Platform # " + driver.index);
        found.met = !found.seen.empty();
        found.message = found.met ? "ignores " + found.seen : "matches nothing here";
    }
    found.status = found.met ? 0 : 1;
}

} // namespace

bool version_meets(const std::string& version, Comparison comparison, const std::string& bound)
{
    const Version seen(version), wanted(bound);
    switch (comparison) {
    case Comparison::AtLeast: return !(seen < wanted);
    case Comparison::AtMost: return !(wanted < seen);
    default: return !(seen < wanted) && !(wanted < seen);
    }
}

std::vector<std::string> apply_ignores(const std::vector<ExpectRule>& rules, GpuInventory& inventory)
{
    std::vector<std::string> paths;
    auto ignore = [&](const std::string& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    for (const ExpectRule& rule : rules) {
        if (rule.kind == ExpectKind::IgnoreLevelZero && !inventory.levelZeroPath.empty())
            ignore(inventory.levelZeroPath);
        for (GpuDriver& driver : inventory.drivers) {
            const bool levelZero = std::strcmp(driver.backend, "level_zero") == 0;
            if ((rule.kind == ExpectKind::IgnoreLevelZero && levelZero) ||
                (rule.kind == ExpectKind::IgnorePlatform && !levelZero && matches(rule.platform, driver.platform))) {
                driver.ignored = true;
                if (!levelZero)
                    ignore(driver.path);
            }
        }
    }
    return paths;
}

std::vector<Expectation> judge_expectations(const std::vector<ExpectRule>& rules, const GpuInventory& inventory)
{
    std::vector<Expectation> found;
    for (const ExpectRule& rule : rules) {
        Expectation expectation;
        expectation.file = rule.file;
        expectation.line = rule.line;
        expectation.text = rule.text;
        switch (rule.kind) {
        case ExpectKind::Devices: judge_devices(rule, inventory, expectation); break;
        case ExpectKind::DriverVersion: judge_version(rule, inventory, expectation); break;
        case ExpectKind::IgnorePlatform:
        case ExpectKind::IgnoreLevelZero: judge_ignore(rule, inventory, expectation); break;
        case ExpectKind::PciGpus:
        case ExpectKind::JobUser: break; // judged from the stack check's facts (verdict/bus_inventory)
        case ExpectKind::Unreadable:
            expectation.met = false;
            expectation.status = 3;
            expectation.message = rule.error;
            break;
        }
        if (rule.kind != ExpectKind::Unreadable)
            expectation.rule = expect_rule_text(rule);
        if ((rule.kind == ExpectKind::Devices || rule.kind == ExpectKind::DriverVersion) && !expectation.met)
            expectation.status = 2;
        found.push_back(std::move(expectation));
    }
    return found;
}

Expectation stale_accept(const std::string& path, const AcceptOrigin& origin)
{
    Expectation expectation;
    expectation.file = origin.file;
    expectation.line = origin.line;
    expectation.text = path;
    expectation.met = false;
    expectation.status = 1;
    expectation.message = "accepted path matches nothing";
    return expectation;
}
