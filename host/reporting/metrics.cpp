/*
 * Renders a finished run report as metrics in the Prometheus text format, with gauges throughout.
 * The add_ functions walk the report once and append samples to several families at a time;
 * family_text then writes each family as one block, because the format wants a family's lines
 * together. write_metrics sets the order and hands the text to the caller's sink in pieces, and
 * render_metrics is the same run collected into a string. Samples of single expect rules go out as
 * text while they are made, bounded in number. Results and verdicts are read side by side by
 * index, as are rules and judgements, so those lists must stay in step.
 */
#include "reporting/metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "settings/host_config.h"
#include "reporting/render.h"
#include "reporting/terminal_text.h"
#include "verdict/stack_explains.h"

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Within a family the label set identifies the series, so two samples with equal labels would be
// the same series given twice.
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

// Makes text fit between the quotes of a label. terminal_text runs first, so any backslash it puts
// in is escaped here as well and reads back as a literal one; a quote becomes a backslash and a
// quote.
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
    // Below 2 to the 53rd a double holds each whole number exactly, so it is printed in full:
    // 2100000000, not 2.1e+09. Fractions such as 0.25, larger values, infinities and NaN take the
    // general form. At most 16 digits and a sign come from the first form, well within the buffer.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

std::string sample_text(const char* name, const Sample& sample)
{
    std::string out = name;
    // A sample without labels is written as the bare name and value, with no empty braces.
    if (!sample.labels.empty()) {
        out += "{";
        for (size_t i = 0; i < sample.labels.size(); ++i)
            out += (i ? "," : "") + sample.labels[i].first + "=\"" + label_value(sample.labels[i].second) + "\"";
        out += "}";
    }
    return out + " " + number_text(sample.value) + "\n";
}

// The family's HELP and TYPE lines, then its samples.
std::string family_text(const Family& family)
{
    // The header is written even when there are no samples. Callers that want an empty family left
    // out have to test for that themselves.
    std::string out = std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name + " gauge\n";
    for (const Sample& sample : family.samples)
        out += sample_text(family.name, sample);
    return out;
}

// One pass over the devices feeds these families together, and they are kept apart until the end
// so that each can be written as one block.
struct GpuFamilies {
    Family devices{"checkhost_gpu_devices",
                   "Compute devices that each GPU backend sees, by type, devices on ignored parts left out.", {}};
    Family info{"checkhost_gpu_device_info",
                "A device that a backend sees (driver: the Level Zero driver or OpenCL platform index; platform: "
                "the OpenCL platform's name).",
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

constexpr double kMegahertz = 1e6;
constexpr double kGibibyte = 1073741824.0; // the GPU check's "GB" is 2 to the 30th bytes

// The devices of both backends by type, each with its info sample and its
// sysman gauges; devices on ignored parts are left out.
void add_gpu(const GpuInventory& inventory, GpuFamilies& gpu)
{
    // Ties each gauge family to the name of the report node that holds its number and to the
    // factor that turns the node's unit into the base unit. A node of 2100 MHz becomes 2100000000
    // hertz, and 32 GB/s becomes 34359738368 bytes per second. The node texts must match the GPU
    // check's report, or the gauge has no samples.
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
    for (const char* backend : {"level_zero", "opencl"}) {
        // Every type is there, at 0 if need be, so that an alert on too few
        // GPUs sees the count fall.
        std::vector<std::pair<std::string, size_t>> byType = {{"gpu", 0}, {"cpu", 0}, {"accelerator", 0}, {"unknown", 0}};
        for (const GpuDevice& device : inventory.devices) {
            if (std::strcmp(device.backend, backend) != 0 || inventory.ignored(device))
                continue;
            for (auto& [type, count] : byType)
                count += device.type == type;
            const GpuDriver& driver = inventory.drivers[device.driver];
            // These three labels identify a device and are shared by its info sample and its
            // gauges, so a query can join a frequency to the device's name. The descriptive labels
            // are added to the info sample alone, which carries the constant 1.
            const Labels where = {{"backend", backend}, {"driver", driver.index}, {"device", device.device}};
            Labels info = where;
            info.insert(info.end(), {{"name", device.name}, {"type", device.type}, {"platform", driver.platform}});
            gpu.info.samples.push_back({info, 1});
            for (const auto& gauge : kGauges) {
                double number = 0;
                // A device that does not give this number gets no sample for it, since a 0 would
                // read as a measured value.
                if (device_number(inventory, device, gauge.node, number))
                    (gpu.*gauge.family).samples.push_back({where, number * gauge.scale});
            }
        }
        // Written after the device loop, so a backend without devices still yields four samples of
        // 0.
        for (const auto& [type, count] : byType)
            gpu.devices.samples.push_back({{{"backend", backend}, {"type", type}}, static_cast<double>(count)});
    }
}

struct ExpectationFamilies {
    Family met{"checkhost_expectation_met", "Whether the node meets the rule of its expect file (1) or not (0).", {}};
    Family errors{"checkhost_expectation_errors", "Expect files and lines of them that could not be read.", {}};
    Family warnings{"checkhost_expectation_warnings",
                    "Ignore rules and accepted paths that match nothing on this node.", {}};
};

// Sums up problems with the expect files themselves, apart from rules the node does not meet. Both
// samples are added whatever the counts are, so a clean run shows 0 and not a missing series.
void add_expectation_counts(const RunReport& report, ExpectationFamilies& families)
{
    size_t errors = 0, warnings = 0;
    for (const RunError& error : report.errors)
        errors += error.kind == "expect";
    for (const RuleJudgement& judgement : report.judgements) {
        // An ERROR on a rule that was judged is counted as a problem with that line. A rule that
        // was not judged is left out here, and expectation_samples reports it as such.
        errors += judgement.status == 3 && judgement.judged;
        warnings += judgement.status == 1;
    }
    for (const Expectation& stale : report.staleAccepts)
        warnings += stale.status == 1;
    families.errors.samples.push_back({{}, static_cast<double>(errors)});
    families.warnings.samples.push_back({{}, static_cast<double>(warnings)});
}

// What a rule's checkhost_expectation_met sample says, from the least to
// the most telling: of a rule written twice, the more telling one stands.
enum class RuleSample : uint8_t { None, Met, Explained, NotJudged, Unmet };

// One sample per rule text, at the rule that first has it: a rule written
// twice is met when each is. The rule's canonical text holds no control byte
// and nothing that is not UTF-8, so distinct rules keep distinct labels.
// Ignore rules, the job user and rules that contradict others are warnings
// at most: they get no sample that could read as an unmet rule. A rule that
// was not judged reads 0, never met, and says so (judged="false": its
// part's check tells why); so does one whose failure the stack check's Cause
// explains (explained_by: the Cause is their one finding). Rules are
// grouped by a hash of their text and compared in full within a group, so
// that many rules take a few bytes each, not their texts.
std::vector<RuleSample> expectation_samples(const RunReport& report)
{
    // Runs parallel to report.judgements, and None marks a rule that gets no series, either by its
    // kind or because an earlier rule with the same text speaks for it.
    std::vector<RuleSample> samples(report.judgements.size(), RuleSample::None);
    std::vector<std::pair<size_t, uint32_t>> byText; // the hash of the rule's text, the rule
    byText.reserve(report.judgements.size());
    for (size_t i = 0; i < report.judgements.size(); ++i) {
        const RuleJudgement& judgement = report.judgements[i];
        const ExpectRule rule = report.rules.at(i);
        if (rule.kind == ExpectKind::Unreadable || rule.kind == ExpectKind::IgnorePlatform ||
            rule.kind == ExpectKind::IgnoreLevelZero || rule.kind == ExpectKind::JobUser || judgement.status == 1)
            continue;
        // The order of the tests matters: met and explained are looked at only once the rule is
        // known to be judged, and an explained failure is taken out before met could make it a
        // plain unmet one.
        samples[i] = !judgement.judged ? RuleSample::NotJudged
                     : judgement.explained ? RuleSample::Explained
                     : judgement.met       ? RuleSample::Met
                                           : RuleSample::Unmet;
        byText.emplace_back(std::hash<std::string>()(expect_rule_text(rule)), static_cast<uint32_t>(i));
    }
    // Sorting by hash puts equal texts next to each other, and the index as second key puts the
    // earliest rule first in its group. That is why the merge below keeps the sample at the rule
    // that comes first in the files.
    std::sort(byText.begin(), byText.end());
    for (size_t start = 0; start < byText.size();) {
        size_t end = start + 1;
        while (end < byText.size() && byText[end].first == byText[start].first)
            ++end;
        // Groups of one are passed over without building the rule's text again, which is the usual
        // case. In a larger group each entry not yet merged is compared with those after it, as
        // equal hashes may still belong to different texts.
        for (size_t first = start; end - start > 1 && first < end; ++first) {
            const uint32_t rule = byText[first].second;
            if (samples[rule] == RuleSample::None)
                continue;
            const std::string text = expect_rule_text(report.rules.at(rule));
            for (size_t other = first + 1; other < end; ++other) {
                const uint32_t same = byText[other].second;
                if (samples[same] == RuleSample::None || expect_rule_text(report.rules.at(same)) != text)
                    continue;
                // The larger enum value wins, so the order of RuleSample decides the result. If
                // rule 3 is Met and rule 7 with the same text is Unmet, sample 3 becomes Unmet and
                // sample 7 None, leaving one series that reads 0.
                samples[rule] = std::max(samples[rule], samples[same]);
                samples[same] = RuleSample::None;
            }
        }
        start = end;
    }
    return samples;
}

// At most this many rules get a checkhost_expectation_met sample, the unmet
// ones first, as checkhost_finding holds only what sets a check's status:
// a node with many thousand rules is scraped in no time, and
// checkhost_expectation_rules counts them all.
constexpr size_t kRuleSeries = 50;

void write_expectation_samples(const RunReport& report, const TextOut& out)
{
    // The counts by result are taken from the merged samples, so a rule written twice counts once,
    // and they are complete before the bound on single series applies.
    const std::vector<RuleSample> samples = expectation_samples(report);
    Family rules{"checkhost_expectation_rules",
                 "Rules of the expect files by result: met, unmet, explained (unmet, and the stack check's Cause "
                 "says why) or not_judged; every rule, also those beyond the bound on the series of each rule.",
                 {}};
    const std::pair<const char*, RuleSample> kResults[] = {{"met", RuleSample::Met},
                                                           {"unmet", RuleSample::Unmet},
                                                           {"explained", RuleSample::Explained},
                                                           {"not_judged", RuleSample::NotJudged}};
    for (const auto& [word, kind] : kResults)
        rules.samples.push_back(
            {{{"result", word}}, static_cast<double>(std::count(samples.begin(), samples.end(), kind))});
    out(family_text(rules));
    // With no rule to show, the two families below are left out, headers included; the counts
    // above have already gone out as zeros.
    if (std::none_of(samples.begin(), samples.end(), [](RuleSample sample) { return sample != RuleSample::None; }))
        return;
    // Borrowed for its name and help text. It stays without samples, so family_text gives just the
    // header and the sample lines are appended to the text by hand.
    Family sample = ExpectationFamilies().met;
    Family seen{"checkhost_expectation_seen", "What an unmet rule saw instead (seen), beside its checkhost_expectation_met.",
                {}};
    // Two texts are built side by side because the loop makes samples of both families in turn,
    // while each family has to come out in one block. The seen lines wait until the met family is
    // finished.
    std::string text = family_text(sample), seenText = family_text(seen);
    // Counts across the four passes, so the bound is shared. With 10 unmet and 100 met rules and
    // none of the other kinds, the series are the 10 unmet ones and the first 40 met ones.
    size_t written = 0;
    bool anySeen = false;
    // The rules that page first, then those that say why not, then the met ones.
    for (const RuleSample wanted : {RuleSample::Unmet, RuleSample::NotJudged, RuleSample::Explained, RuleSample::Met})
        for (size_t i = 0; i < samples.size() && written < kRuleSeries; ++i) {
            if (samples[i] != wanted)
                continue;
            ++written;
            const std::string rule = expect_rule_text(report.rules.at(i));
            Labels labels{{"rule", rule}};
            if (wanted == RuleSample::NotJudged)
                labels.emplace_back("judged", "false");
            else if (wanted == RuleSample::Explained)
                labels.emplace_back("explained_by", kStackCheck);
            // Unmet, explained and not judged rules share the value 0, and the extra label tells
            // the last two from a plain unmet rule.
            text += sample_text(sample.name, {labels, wanted == RuleSample::Met ? 1.0 : 0.0});
            if (wanted == RuleSample::Unmet) {
                const Expectation found = expectation_at(report, i);
                seenText += sample_text(seen.name, {{{"rule", rule}, {"seen", found.seen.empty() ? "none" : found.seen}}, 1});
                anySeen = true;
            }
            // Passes on the text at 64 KiB so that long rules do not pile up in memory. The header
            // left with the first piece, so later pieces are sample lines of the same family and
            // nothing else may be sent in between.
            if (text.size() >= (1 << 16)) {
                out(text);
                text.clear();
            }
        }
    out(text);
    // seenText holds its header from the start, so its being non-empty does not tell whether a
    // sample was added.
    if (anySeen)
        out(seenText);
}

// What an alert says: the findings that set each check's status, the
// errors of the run, and the checks whose status only follows from another's.
struct CauseFamilies {
    Family finding{"checkhost_finding",
                   "A finding that sets the check's status (at most 5 a check, in document order; path empty "
                   "for the check itself), with its message.",
                   {}};
    Family runError{"checkhost_run_error",
                    "Something the run needed and could not use (kind: module, accept, expect, compat or run), "
                    "with the reason.",
                    {}};
    Family missingInput{"checkhost_check_missing_input",
                        "Whether the check ran without a group it needs while the check that makes it failed or a "
                        "module was not loaded (1): its status then follows from that failure.",
                        {}};
    Family compatErrors{"checkhost_compatibility_database_errors",
                        "Whether the compatibility database is there, or named, and cannot be read (1).", {}};
};

constexpr size_t kFindingsPerCheck = 5;
// Long enough for any message checkhost or the modules write; a label is
// no place for a document.
constexpr size_t kMessageBytes = 300;

// Cut before a character, not inside one.
std::string label_message(const std::string& message)
{
    // The limit is in bytes and is for the message alone: a cut one can reach 303 bytes with its
    // dots, and the escaping in label_value may lengthen it further.
    if (message.size() <= kMessageBytes)
        return message;
    size_t cut = kMessageBytes;
    // In UTF-8 the bytes after a character's first have 10 as their top bits. If a three-byte
    // character starts at byte 299, byte 300 is such a byte, so cut steps back to 299, where the
    // character starts, and the whole character is dropped.
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80)
        --cut;
    return message.substr(0, cut) + "...";
}

void add_causes(const RunReport& report, CauseFamilies& families)
{
    size_t compat = 0;
    bool upstreamFailed = false;
    for (const RunError& error : report.errors) {
        families.runError.samples.push_back(
            {{{"kind", error.kind}, {"path", error.path}, {"message", label_message(error.reason)}}, 1});
        compat += error.kind == "compat";
        // A module that could not be loaded counts as a failure upstream of each check, as it may
        // have been the one to make a missing group.
        upstreamFailed |= error.kind == "module";
    }
    families.compatErrors.samples.push_back({{}, static_cast<double>(compat)});
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& result = report.results[i];
        const Verdict& verdict = report.verdicts[i];
        // Counts the samples added for this check. It serves both as the limit and as the size of
        // the stretch at the end of the list that is searched for duplicates.
        size_t shown = 0;
        // The stack check's Cause tells what its layers found, in one finding.
        const Finding* cause = &result == report.bus.result ? standing_cause(report) : nullptr;
        // The Cause may stand alone only when it has the status of the whole check. If the check
        // is at ERROR and its Cause at FAIL, keeping it would drop the ERROR findings for not
        // being the Cause, and the Cause for its status, and nothing would be shown.
        if (cause != nullptr && cause->status != verdict.status)
            cause = nullptr;
        for (const Finding& finding : verdict.findings) {
            // Accepted findings and those with a note do not set the status, so they are passed
            // over. The Cause is recognised by address, which means standing_cause has to point
            // into this verdict's own findings.
            if (finding.accepted || !finding.note.empty() || finding.status != verdict.status ||
                shown == kFindingsPerCheck || (cause != nullptr && &finding != cause))
                continue;
            // A check that gave no answer has one node named after itself.
            const bool itself = finding.path == result.check->name && !result.returned;
            Sample sample{{{"check", result.check->name},
                           {"path", itself ? "" : finding.path},
                           {"status", status_word(finding.status)},
                           {"message", label_message(finding.message)}},
                          1};
            // A node written twice in a document would be one series twice,
            // which the node exporter refuses.
            const auto same = [&](const Sample& other) { return other.labels == sample.labels; };
            // The check's name is one of the labels, so a duplicate can come only from the same
            // check, and its samples are the last ones in the list. Comparing just those avoids a
            // search of the whole family, and a duplicate does not use up one of the five places.
            if (std::none_of(families.finding.samples.end() - static_cast<long>(shown), families.finding.samples.end(), same)) {
                families.finding.samples.push_back(std::move(sample));
                ++shown;
            }
        }
    }
    // A second pass, as a check may depend on one that comes later in the list.
    for (size_t i = 0; i < report.results.size(); ++i) {
        bool otherFailed = upstreamFailed;
        // A failing check counts as a source only if it had its own groups; one that went without
        // may itself just be following another. If A fails with its input complete while B and C
        // lack groups, B and C read 1 and A reads 0.
        for (size_t j = 0; j < report.results.size(); ++j)
            otherFailed |= j != i && report.verdicts[j].status >= 2 && report.results[j].missingGroups.empty();
        const bool missing = !report.results[i].missingGroups.empty() && otherFailed;
        families.missingInput.samples.push_back({{{"check", report.results[i].check->name}}, missing ? 1.0 : 0.0});
    }
}

// Counts of each word, in the order first seen.
std::vector<std::pair<std::string, size_t>> counted_words(const std::vector<std::string>& words)
{
    std::vector<std::pair<std::string, size_t>> counts;
    for (const std::string& word : words) {
        // A linear search keeps the order of first appearance, which a map would lose. The words
        // opens, denied, opens give opens 2 and denied 1.
        auto same = std::find_if(counts.begin(), counts.end(), [&](const auto& count) { return count.first == word; });
        if (same == counts.end())
            counts.emplace_back(word, 1);
        else
            ++same->second;
    }
    return counts;
}

// The stack check's facts: GPUs on the bus by vendor and driver, render
// nodes by access result, ICD files by load result, and the cause while
// something is wrong.
std::string stack_metrics(const RunReport& report)
{
    const BusInventory& bus = report.bus;
    Family read{"checkhost_pci_bus_read", "Whether the stack check could read the PCI bus (1) or not (0).", {}};
    Family gpus{"checkhost_pci_gpus",
                "Display-class PCI devices on the bus by vendor ID and bound kernel driver (none: no driver).", {}};
    Family nodes{"checkhost_render_nodes",
                 "Render nodes by access result: opens, denied, blocked, missing, not_given, gone, wrong_device, "
                 "not_a_device or error.", {}};
    Family icds{"checkhost_icd_files",
                "OpenCL ICD files by load result: loads, no_platform, fails, no_entry_point, unreadable, "
                "passed_over, blocks, crashes, hangs or not_probed.",
                {}};
    Family cause{"checkhost_gpu_stack_cause",
                 "Why a GPU, platform or driver is missing, while something is wrong and not accepted, with the "
                 "status the verdict gives it (the worst of the failures it explains).",
                 {}};
    // Always present, so a bus that could not be read shows as 0, while the families below may
    // simply be missing.
    read.samples.push_back({{}, bus.read ? 1.0 : 0.0});
    std::vector<std::string> keys;
    // Vendor and driver are joined by a newline so that counted_words can count the pair as one
    // word; the loop below splits at the first newline to get both labels back. A GPU with no
    // driver is named here, so its label is not empty.
    for (const BusGpu& gpu : bus.gpus)
        keys.push_back(gpu.vendor + "\n" + (gpu.driver.empty() ? "none" : gpu.driver));
    for (const auto& [key, count] : counted_words(keys)) {
        const size_t cut = key.find('\n');
        gpus.samples.push_back({{{"vendor", key.substr(0, cut)}, {"driver", key.substr(cut + 1)}},
                                static_cast<double>(count)});
    }
    for (const auto& [result, count] : counted_words(bus.renderNodes))
        nodes.samples.push_back({{{"access", result}}, static_cast<double>(count)});
    for (const auto& [result, count] : counted_words(bus.icdFiles))
        icds.samples.push_back({{{"result", result}}, static_cast<double>(count)});
    // Without a standing Cause there is no sample, and the family vanishes from the output instead
    // of reading 0. The status comes from the finding and the text from the bus inventory.
    if (const Finding* standing = standing_cause(report))
        cause.samples.push_back({{{"status", status_word(standing->status)}, {"cause", bus.cause}}, 1});
    Family kernel{"checkhost_gpu_kernel_log_causes",
                  "Causes the kernel's log names for a GPU: firmware, force_probe, probe_failure, hangs or wedged.", {}};
    Family changes{"checkhost_gpu_stack_changes",
                   "The GPU stack's packages installed, upgraded, removed or purged in the last 30 days.", {}};
    Family pending{"checkhost_pending_reboot",
                   "Whether a kernel image was installed after the running kernel booted (1) or not (0).", {}};
    // These words arrive already joined, with the address before the newline and the cause after
    // it, and repeats of a pair are summed into its value.
    for (const auto& [key, count] : counted_words(bus.kernelCauses)) {
        const size_t cut = key.find('\n');
        kernel.samples.push_back({{{"address", key.substr(0, cut)}, {"cause", key.substr(cut + 1)}},
                                  static_cast<double>(count)});
    }
    for (const auto& [action, count] : counted_words(bus.changes))
        changes.samples.push_back({{{"action", action}}, static_cast<double>(count)});
    // If the changes could not be read, it is not known whether a reboot is pending, so the series
    // is left out; a 0 would claim that none is.
    if (bus.changesRead)
        pending.samples.push_back({{}, bus.pendingReboot ? 1.0 : 0.0});
    std::string out;
    for (const Family* family : {&read, &gpus, &nodes, &icds, &cause, &kernel, &changes, &pending})
        if (!family->samples.empty())
            out += family_text(*family);
    return out;
}

} // namespace

std::string render_metrics(const RunReport& report)
{
    std::string text;
    // Appending copies each piece, which is needed because a piece may view a temporary string
    // that is gone once the call returns.
    write_metrics(report, [&](std::string_view piece) { text += piece; });
    return text;
}

void write_metrics(const RunReport& report, const TextOut& out)
{
    // The families are declared up front and filled in the loops below, then written in a fixed
    // order. The sink gets pieces that form one document when joined in the order of the calls, so
    // it must not reorder or drop any.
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
    Family findings{"checkhost_findings",
                    "Findings of the check by status, accepted findings and those the host holds at INFO not counted.",
                    {}};
    Family accepted{"checkhost_accepted_findings", "Findings of the check that the operator accepted.", {}};
    Family replayed{"checkhost_gpu_replayed",
                    "1 when the GPU check's findings were replayed from a capture (its name in the label), not this "
                    "machine's.",
                    {}};

    lastRun.samples.push_back({{}, static_cast<double>(report.time)});
    status.samples.push_back({{}, static_cast<double>(report.status)});
    size_t modules = 0, acceptFiles = 0;
    // Module and accept errors are counted here, expect errors in add_expectation_counts and
    // compat errors in add_causes, which also lists each error with its reason.
    for (const RunError& error : report.errors) {
        modules += error.kind == "module";
        acceptFiles += error.kind == "accept";
    }
    loadErrors.samples.push_back({{}, static_cast<double>(modules)});
    acceptErrors.samples.push_back({{}, static_cast<double>(acceptFiles)});
    compat.samples.push_back({{{"path", report.compat.path}}, report.compat.hasRows ? 1.0 : 0.0});
    info.samples.push_back({{{"version", CHECKHOST_VERSION}}, 1});

    GpuFamilies gpu;
    ExpectationFamilies expectations;
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& result = report.results[i];
        const Verdict& verdict = report.verdicts[i];
        const std::string& name = result.check->name;
        checkInfo.samples.push_back({{{"check", name}, {"version", result.check->version}, {"module", result.check->modulePath}}, 1});
        checkStatus.samples.push_back({{{"check", name}}, static_cast<double>(verdict.status)});
        duration.samples.push_back({{{"check", name}}, result.seconds});
        // Counts are given for WARNING, FAIL and ERROR, including zeros, so the series of a check
        // does not disappear when its last failure is gone. INFO findings are not counted.
        for (int level = 1; level <= 3; ++level) {
            size_t count = 0;
            for (const Finding& finding : verdict.findings)
                count += !finding.accepted && finding.note.empty() && finding.status == level;
            findings.samples.push_back({{{"check", name}, {"status", status_word(level)}}, static_cast<double>(count)});
        }
        accepted.samples.push_back({{{"check", name}}, static_cast<double>(verdict.acceptedCount())});
    }
    // Without a GPU check in the run there is no inventory to speak of, and the device counts are
    // left out; zeros would look like a node that lost its GPUs.
    const bool gpuSeen = report.inventory.result != nullptr;
    if (gpuSeen)
        add_gpu(report.inventory, gpu);
    add_expectation_counts(report, expectations);

    // These families are written even without samples, as header lines alone; for a run without
    // checks that is the case for the ones filled per check.
    for (const Family* family : {&lastRun, &status, &loadErrors, &acceptErrors, &compat, &info, &checkInfo,
                                 &checkStatus, &duration, &findings, &accepted, &expectations.errors,
                                 &expectations.warnings})
        out(family_text(*family));
    write_expectation_samples(report, out);
    CauseFamilies causes;
    add_causes(report, causes);
    // Unlike the block above, families without samples are skipped, so a run without errors has no
    // run error header. The compat count always has its one sample.
    for (const Family* family : {&causes.finding, &causes.runError, &causes.missingInput, &causes.compatErrors})
        if (!family->samples.empty())
            out(family_text(*family));
    if (!report.replayedFrom.empty()) {
        replayed.samples.push_back({{{"capture", report.replayedFrom}}, 1});
        out(family_text(replayed));
    }
    // The device counts always have samples here, four for each backend, so the emptiness test
    // matters for the info family and for gauges that no device supplied.
    if (gpuSeen)
        for (const Family* family : {&gpu.devices, &gpu.info, &gpu.maxFrequency, &gpu.minFrequency,
                                     &gpu.currentFrequency, &gpu.memoryBandwidth, &gpu.pciBandwidth})
            if (!family->samples.empty())
                out(family_text(*family));
    // The stack families describe what the stack check found, so they depend on that check having
    // run; a bus it could not read is still reported, through the read gauge.
    if (report.bus.result != nullptr)
        out(stack_metrics(report));
}
