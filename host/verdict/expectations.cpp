/*
 * Judges the rules of the expect files against a GPU inventory and words the finding for each. The
 * order of calls matters: find_contradictions first settles which rules clash, apply_ignores then
 * marks the drivers that the ignore rules still in force leave out, and judge_expectation judges
 * what remains. The state they share is the ignored flag of each driver, which apply_ignores sets
 * and driver_matches reads. Code that must see ignored drivers too, as judge_ignore and
 * find_contradictions do, compares backend and platform itself.
 */
#include "verdict/expectations.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Version.h"
#include "settings/glob.h"

namespace {

const char* backend_word(ExpectBackend backend) { return backend == ExpectBackend::OpenCL ? "opencl" : "level_zero"; }

// A rule without the filter lets everything through, so callers pass the optional fields
// unchecked.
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
        text += " on platforms " + quoted_glob(*rule.platform);
    if (rule.name)
        text += " named " + quoted_glob(*rule.name);
    return text;
}

// "3 OpenCL GPU devices on platforms "Intel*"".
std::string devices_text(const ExpectRule& rule, unsigned long count)
{
    static const struct {
        const char* type;
        const char* word;
    } kTypeWords[] = {{"gpu", " GPU"}, {"cpu", " CPU"}, {"accelerator", " accelerator"}};
    // Stays empty for a rule without a type, which then reads "4 OpenCL devices" instead of "4
    // OpenCL GPU devices".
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

// Drivers marked by apply_ignores drop out here, and with them their devices, versions and listing
// errors, since count_devices, judge_version and unseen_part go through this test.
bool driver_matches(const ExpectRule& rule, const GpuDriver& driver)
{
    return !driver.ignored && std::strcmp(driver.backend, backend_word(rule.backend)) == 0 &&
           matches(rule.platform, driver.platform);
}

unsigned long count_devices(const ExpectRule& rule, const GpuInventory& inventory)
{
    unsigned long count = 0;
    // device.driver is a position in inventory.drivers, so that vector must keep its order. A
    // device that passes adds true, that is 1.
    for (const GpuDevice& device : inventory.devices)
        count += driver_matches(rule, inventory.drivers[device.driver]) &&
                 (rule.type.empty() || device.type == rule.type) && matches(rule.name, device.name);
    return count;
}

void judge_devices(const ExpectRule& rule, unsigned long count, Expectation& found)
{
    found.met = count_meets(count, rule.comparison, rule.count);
    found.seen = std::to_string(count);
    // A met rule names the number seen, an unmet one the number wanted: for "at least 4" with 3
    // seen, devices_text gets 4, and the singular or plural follows that number.
    found.message = found.met ? devices_text(rule, count)
                              : "expected " + std::string(comparison_words(rule.comparison)) +
                                    devices_text(rule, rule.count) + ", saw " + found.seen;
}

// Met when at least one version was found and none falls outside the bound. Versions 23.17.1,
// 23.17.1 and one that could not be read give "23.17.1, unknown" as seen, and the rule is unmet
// whatever the bound.
void judge_version(const ExpectRule& rule, const GpuInventory& inventory, Expectation& found)
{
    std::vector<std::string> seen;
    bool all = true;
    for (const GpuDriver& driver : inventory.drivers) {
        if (!driver_matches(rule, driver))
            continue;
        for (const std::optional<std::string>& version : driver.versions) {
            all = all && version && version_meets(*version, rule.comparison, rule.version);
            const std::string text = version ? escaped_text(*version) : "unknown";
            if (std::find(seen.begin(), seen.end(), text) == seen.end())
                seen.push_back(text);
        }
    }
    // Without a matching driver, or with an OpenCL platform that has no devices and so no
    // versions, all is still true. The empty list is what makes the rule unmet then, and the
    // message ends in "saw none".
    found.met = all && !seen.empty();
    for (const std::string& version : seen)
        found.seen += (found.seen.empty() ? "" : ", ") + version;
    const std::string what = std::string(backend_title(backend_word(rule.backend))) + " driver version";
    found.message = found.met ? what + (seen.size() == 1 ? " " : "s ") + found.seen + filters_text(rule)
                              : "expected " + what + " " + comparison_text(rule.comparison) + " " + version_word(rule.version) +
                                    filters_text(rule) + ", saw " + (seen.empty() ? "none" : found.seen);
}

void judge_ignore(const ExpectRule& rule, const GpuInventory& inventory, Expectation& found)
{
    if (rule.kind == ExpectKind::IgnoreLevelZero) {
        // The path is set as soon as the section has a node, even one that failed, so ignoring a
        // broken Level Zero section counts as a match.
        found.met = !inventory.levelZeroPath.empty();
        found.seen = found.met ? "Level Zero Drivers" : "";
        found.message = found.met ? "ignores the Level Zero section" : "matches nothing here";
    } else {
        // driver_matches cannot be used here: after apply_ignores it rejects the very drivers that
        // this rule has marked.
        for (const GpuDriver& driver : inventory.drivers)
            if (std::strcmp(driver.backend, "opencl") == 0 && matches(rule.platform, driver.platform))
                found.seen += (found.seen.empty() ? "" : ", ") + ("Platform # " + driver.index);
        found.met = !found.seen.empty();
        found.message = found.met ? "ignores " + found.seen : "matches nothing here";
    }
    // An ignore that matches nothing is a WARNING, not the FAIL that judge_expectation gives an
    // unmet count.
    found.status = found.met ? 0 : 1;
}

// The kinds that an ignore rule can contradict, that unreadable devices leave unjudged, and that
// FAIL when unmet.
bool is_count(const ExpectRule& rule) { return rule.kind == ExpectKind::Devices || rule.kind == ExpectKind::DriverVersion; }

// "Platform # 2" of CHECK/GPU/OpenCL Drivers/Platform # 2.
std::string driver_name(const GpuDriver& driver) { return driver.path.substr(driver.path.rfind('/') + 1); }

} // namespace

std::string unseen_part(const ExpectRule& rule, const GpuInventory& inventory)
{
    // The bus rules stand on the stack check, not on the GPU check (verdict/bus_inventory).
    if (rule.kind == ExpectKind::Unreadable || rule.kind == ExpectKind::PciGpus || rule.kind == ExpectKind::JobUser)
        return "";
    // Ignore rules stop here as well: without a GPU group they are not judged, instead of being
    // reported as matching nothing.
    if (inventory.result == nullptr)
        return "no check produced the GPU group";
    // An ignore rule is judged by what it matches, and hides nothing that is not there.
    if (!is_count(rule))
        return "";
    const bool opencl = rule.backend == ExpectBackend::OpenCL;
    const char* title = backend_title(backend_word(rule.backend));
    if (!(opencl ? inventory.openclRead : inventory.levelZeroRead))
        return std::string("the ") + title + " section is not a report: " +
               escaped_text(opencl ? inventory.openclError : inventory.levelZeroError);
    // One matching driver with unlisted devices is enough to leave the rule unjudged, as a count
    // over the others would be incomplete. An ignored driver does not match, so its failure does
    // not hold the rule up.
    for (const GpuDriver& driver : inventory.drivers)
        if (driver_matches(rule, driver) && !driver.devicesError.empty())
            return std::string("the devices of ") + title + " " + driver_name(driver) + " could not be listed: " +
                   escaped_text(driver.devicesError);
    return "";
}

// Goes through the rules in order and remembers, for Level Zero as a whole and for each OpenCL
// platform, the first rule that counts it and the first that ignores it. A contradicting rule is
// not remembered, so later rules are not held against it: when rules 0, 1 and 2 count, ignore and
// again count Level Zero, the result is none, 0, none.
std::vector<uint32_t> find_contradictions(const ExpectRules& rules, const GpuInventory& inventory)
{
    std::vector<uint32_t> found(rules.size(), kNoRule);
    // The first rule in force that counts a part, and the first that ignores it.
    uint32_t levelZeroRule = kNoRule, levelZeroIgnore = kNoRule;
    std::vector<uint32_t> platformRule(inventory.drivers.size(), kNoRule),
        platformIgnore(inventory.drivers.size(), kNoRule);
    rules.each([&](size_t i, const ExpectRule& rule) {
        const bool ignore = rule.kind == ExpectKind::IgnoreLevelZero || rule.kind == ExpectKind::IgnorePlatform;
        if (!ignore && !is_count(rule))
            return;
        const uint32_t index = static_cast<uint32_t>(i);
        if (rule.backend == ExpectBackend::LevelZero) {
            // Both are references to the variables outside the lambda, so what is stored in mine
            // is there for the rules that follow.
            uint32_t& against = ignore ? levelZeroRule : levelZeroIgnore;
            uint32_t& mine = ignore ? levelZeroIgnore : levelZeroRule;
            if (against != kNoRule)
                found[i] = against;
            else if (mine == kNoRule)
                mine = index;
            return;
        }
        // An OpenCL rule for no particular platform neither clashes with an ignored one nor is
        // remembered; it applies to whatever platforms are left.
        if (!rule.platform)
            return;
        std::vector<uint32_t>& against = ignore ? platformRule : platformIgnore;
        std::vector<uint32_t>& mine = ignore ? platformIgnore : platformRule;
        std::vector<size_t> named;
        // Stops at the first driver with a clash, so the rule reported is the one against that
        // driver, not necessarily the earliest that clashes. A glob that fits no driver clashes
        // with nothing.
        for (size_t d = 0; d < inventory.drivers.size() && found[i] == kNoRule; ++d) {
            const GpuDriver& driver = inventory.drivers[d];
            if (std::strcmp(driver.backend, "opencl") != 0 || !matches(rule.platform, driver.platform))
                continue;
            if (against[d] != kNoRule)
                found[i] = against[d];
            named.push_back(d);
        }
        // Marks are held back until the drivers have been checked: a rule that fits drivers 0 and
        // 1 but clashes on 1 is not in force, and must not leave its mark on 0.
        if (found[i] == kNoRule)
            for (size_t d : named)
                if (mine[d] == kNoRule)
                    mine[d] = index;
    });
    return found;
}

std::string contradiction_text(const ExpectRules& rules, uint32_t earlier, size_t later)
{
    // kNoRule is not a valid index, so it has to leave before the file and line are looked up.
    if (earlier == kNoRule)
        return "";
    return "contradicts " + (rules.file(earlier) == rules.file(later) ? std::string() : rules.file(earlier) + " ") +
           "line " + std::to_string(rules.line(earlier));
}

bool version_meets(const std::string& version, Comparison comparison, const std::string& bound)
{
    const size_t seenAt = version_number_start(version), wantedAt = version_number_start(bound);
    if (seenAt == std::string::npos || wantedAt == std::string::npos)
        return false;
    // Built on less-than alone: "at least" means not below the bound, "at most" not above it, and
    // equal means neither.
    const Version seen(version.substr(seenAt)), wanted(bound.substr(wantedAt));
    switch (comparison) {
    case Comparison::AtLeast: return !(seen < wanted);
    case Comparison::AtMost: return !(wanted < seen);
    default: return !(seen < wanted) && !(wanted < seen);
    }
}

std::vector<std::string> apply_ignores(const ExpectRules& rules, GpuInventory& inventory,
                                       const std::vector<uint32_t>& contradictions)
{
    std::vector<std::string> paths;
    // Two globs can fit the same platform; its path is still given once.
    auto ignore = [&](const std::string& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    rules.each([&](size_t i, const ExpectRule& rule) {
        // contradictions must hold an entry for each rule, in the same order, as
        // find_contradictions returns it.
        if (contradictions[i] != kNoRule)
            return;
        if (rule.kind == ExpectKind::IgnoreLevelZero && !inventory.levelZeroPath.empty())
            ignore(inventory.levelZeroPath);
        for (GpuDriver& driver : inventory.drivers) {
            const bool levelZero = std::strcmp(driver.backend, "level_zero") == 0;
            if ((rule.kind == ExpectKind::IgnoreLevelZero && levelZero) ||
                (rule.kind == ExpectKind::IgnorePlatform && !levelZero && matches(rule.platform, driver.platform))) {
                driver.ignored = true;
                // The Level Zero drivers are covered by the path of their section, added above
                // even when no driver was read under it. OpenCL platforms are ignored one by one,
                // so each gives its own path.
                if (!levelZero)
                    ignore(driver.path);
            }
        }
    });
    return paths;
}

Expectation judge_expectation(const ExpectRule& rule, const GpuInventory& inventory, const std::string& contradiction,
                              std::optional<unsigned long> devicesSeen)
{
    Expectation expectation;
    expectation.file = rule.file;
    expectation.line = rule.line;
    expectation.text = rule.text;
    // A contradiction comes before an unseen part: the rule is not in force, so it ends as a
    // WARNING (1) even where the part could not be read, which alone would be an ERROR (3).
    const std::string unseen = contradiction.empty() ? unseen_part(rule, inventory) : "";
    if (!contradiction.empty()) {
        expectation.met = false;
        expectation.status = 1;
        expectation.message = contradiction;
    } else if (!unseen.empty()) {
        expectation.met = false;
        expectation.judged = false;
        expectation.status = 3;
        expectation.message = "not judged: " + unseen;
    } else {
        switch (rule.kind) {
        case ExpectKind::Devices:
            // Tests whether a number was given, not its value, so a given 0 is used and not
            // counted again.
            judge_devices(rule, devicesSeen ? *devicesSeen : count_devices(rule, inventory), expectation);
            break;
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
        // judge_devices and judge_version set met but leave the status at 0, so the FAIL is added
        // here, after the switch.
        if (is_count(rule) && !expectation.met)
            expectation.status = 2;
    }
    // A line that could not be read has no canonical form; its text and error message have to do.
    if (rule.kind != ExpectKind::Unreadable)
        expectation.rule = expect_rule_text(rule);
    return expectation;
}

// rule and seen stay empty and judged stays true, so this counts as a judged finding that is
// unmet.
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
