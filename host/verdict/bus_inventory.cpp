/*
 * Reads the stack check's scanned document into a BusInventory and judges the operator's
 * expectations against it. take_bus_inventory finds the first result with the stack group and
 * copies out GPUs, render nodes, ICDs, kernel log causes and changes, using each_numbered for the
 * numbered lists. judge_bus_expectation then works from that inventory alone. The read flag ties
 * the two together: it separates a bus with no GPUs from a bus that could not be looked at, and
 * why holds the reason for the second.
 */
#include "verdict/bus_inventory.h"

#include <cstring>

#include "documents/scan_reader.h"
#include "settings/glob.h"

namespace {

// The values of the children named "LABEL # N" of a group, each read by one().
template <typename One>
void each_numbered(const ScanReader& read, const ScannedMember* group, const char* label, One one)
{
    if (!read.is_object(group))
        return;
    const size_t length = std::strlen(label);
    for (uint32_t at = group->firstChild; at != ScannedMember::kNone; at = read.scan.members[at].next) {
        const ScannedMember& member = read.scan.members[at];
        if (!read.is_object(&member) || read.name_text(member).compare(0, length, label) != 0)
            continue;
        const ScannedMember* value = read.find(member.firstChild, "Value");
        // An entry without a Value object still calls one(), with kNone, so it keeps its place in
        // the list and is counted.
        one(read.is_object(value) ? value->firstChild : ScannedMember::kNone);
    }
}

// Starts with a blank so that it can follow other text: a rule with only driver "xe" gives ' with
// driver "xe"', and with a vendor too the driver is joined by "and".
std::string filters_text(const ExpectRule& rule)
{
    std::string text;
    if (rule.vendor)
        text += " with vendor \"" + *rule.vendor + "\"";
    if (rule.driver)
        text += std::string(rule.vendor ? " and" : " with") + " driver \"" + *rule.driver + "\"";
    return text;
}

std::string gpus_text(unsigned long count, const ExpectRule& rule)
{
    return std::to_string(count) + (count == 1 ? " GPU" : " GPUs") + " on the PCI bus" + filters_text(rule);
}

// A rule without this filter matches every GPU.
bool matches(const std::optional<std::string>& glob, const std::string& text)
{
    return !glob || glob_match(*glob, text, true);
}

void judge_pci_gpus(const ExpectRule& rule, const BusInventory& bus, Expectation& found)
{
    if (!bus.read) {
        // Nothing seen is no GPU missing: the rule could not be judged.
        found.met = false;
        found.judged = false;
        found.status = 3;
        found.message = "not judged: " + bus.why;
        return;
    }
    // A GPU counts only when both filters match it; each true adds 1.
    unsigned long count = 0;
    for (const BusGpu& gpu : bus.gpus)
        count += matches(rule.vendor, gpu.vendor) && matches(rule.driver, gpu.driver);
    switch (rule.comparison) {
    case Comparison::AtLeast: found.met = count >= rule.count; break;
    case Comparison::AtMost: found.met = count <= rule.count; break;
    default: found.met = count == rule.count; break;
    }
    found.seen = std::to_string(count);
    if (found.met) {
        found.message = gpus_text(count, rule);
        return;
    }
    // Indexed by the value of Comparison, so the words must keep the enum's order. A rule for
    // exactly 8 GPUs with 7 on the bus reads "expected 8 GPUs on the PCI bus, saw 7", followed by
    // the stack check's cause if it gave one.
    static const char* const kWords[] = {"", "at least ", "at most "};
    found.status = 2;
    found.message = "expected " + std::string(kWords[static_cast<int>(rule.comparison)]) +
                    gpus_text(rule.count, rule) + ", saw " + found.seen +
                    (bus.cause.empty() ? "" : ": " + bus.cause);
}

} // namespace

BusInventory take_bus_inventory(const std::vector<CheckResult>& results)
{
    BusInventory bus;
    // Holds when no result has the group and the stack check is not among them; the branches below
    // replace it with a closer reason.
    bus.why = std::string("no check gave the ") + kStackGroup + " group (" + kStackCheck + " did not run)";
    for (const CheckResult& result : results) {
        const ScanReader read{result.scan};
        const ScannedMember* layers = read.node_value(read.groups(), kStackGroup);
        if (!read.is_object(layers)) {
            if (result.check != nullptr && result.check->name == kStackCheck)
                bus.why = std::string(kStackCheck) + " gave no " + kStackGroup + " group (see its ERROR)";
            continue;
        }
        // Points into results, so the caller must keep that vector alive and unchanged while the
        // inventory is in use.
        bus.result = &result;
        bus.cause = read.scalar_text(read.node_value(layers->firstChild, "Cause"));
        bus.causeStatus = read.node_status(layers->firstChild, "Cause");
        const ScannedMember* busGroup = read.node_value(layers->firstChild, "Bus and Kernel");
        const uint32_t busMembers = read.is_object(busGroup) ? busGroup->firstChild : ScannedMember::kNone;
        // Only an INFO on the count means the bus was read. Any other status, or no such node,
        // leaves read false, and a rule on GPUs is then reported as not judged instead of as
        // failed.
        bus.read = read.node_status(busMembers, "GPU number") == "INFO";
        if (!bus.read) {
            const ScannedMember* number = read.find(busMembers, "GPU number");
            const ScannedMember* message = read.is_object(number) ? read.find(number->firstChild, "Message") : nullptr;
            bus.why = "the PCI bus could not be read" + (message != nullptr ? " (" + read.scalar_text(message) + ")" : "");
        }
        each_numbered(read, busGroup, "GPU # ", [&](uint32_t members) {
            bus.gpus.push_back({read.scalar_text(read.node_value(members, "Address")),
                                read.scalar_text(read.node_value(members, "Vendor ID")),
                                read.scalar_text(read.node_value(members, "Kernel driver"))});
        });
        const ScannedMember* access = read.node_value(layers->firstChild, "Access");
        // The node's presence is what counts here, not its value.
        bus.judgedForJobUser = read.is_object(access) && read.find(access->firstChild, "Job user") != nullptr;
        each_numbered(read, access, "Render node # ", [&](uint32_t members) {
            bus.renderNodes.push_back(read.scalar_text(read.node_value(members, "Access result")));
        });
        each_numbered(read, read.node_value(layers->firstChild, "OpenCL ICDs"), "ICD # ", [&](uint32_t members) {
            bus.icdFiles.push_back(read.scalar_text(read.node_value(members, "Load result")));
        });
        each_numbered(read, read.node_value(layers->firstChild, "Kernel Log"), "GPU # ", [&](uint32_t members) {
            static const struct {
                const char* node; // its name, or the start of it
                const char* cause;
            } kCauses[] = {{"Firmware # ", "firmware"}, {"Force probe", "force_probe"},
                           {"Probe failure", "probe_failure"}, {"Hangs and resets", "hangs"}, {"Wedged", "wedged"}};
            const std::string address = read.scalar_text(read.node_value(members, "Address"));
            for (uint32_t at = members; at != ScannedMember::kNone; at = read.scan.members[at].next) {
                const std::string name = read.name_text(read.scan.members[at]);
                // Matching the start of the name lets "Firmware # " cover "Firmware # 1",
                // "Firmware # 2" and so on. Each node that is not INFO adds an entry of address,
                // line break and cause, such as "0000:03:00.0\nhangs", so two bad firmware nodes
                // on one GPU add the same entry twice.
                for (const auto& known : kCauses)
                    if (name.compare(0, std::strlen(known.node), known.node) == 0 &&
                        read.node_status(members, name.c_str()) != "INFO")
                        bus.kernelCauses.push_back(address + "\n" + known.cause);
            }
        });
        const ScannedMember* changes = read.node_value(layers->firstChild, "What Changed");
        bus.changesRead = read.is_object(changes);
        each_numbered(read, changes, "Change # ", [&](uint32_t members) {
            bus.changes.push_back(read.scalar_text(read.node_value(members, "Action")));
        });
        // changesRead must be tested first: it guards the use of changes, which may not be an
        // object.
        bus.pendingReboot = bus.changesRead && read.node_status(changes->firstChild, "Pending reboot") == "WARNING";
        // The first result with the group decides; later ones are not looked at.
        break;
    }
    return bus;
}

// Rules of other kinds leave found untouched. A job user rule is met in any case, since it states
// whom to judge for and not what must be seen.
void judge_bus_expectation(const ExpectRule& rule, const BusInventory& bus, Expectation& found)
{
    if (rule.kind == ExpectKind::PciGpus) {
        judge_pci_gpus(rule, bus, found);
    } else if (rule.kind == ExpectKind::JobUser) {
        found.met = true;
        found.seen = rule.user;
        found.message = "render nodes judged for user " + rule.user;
    }
}

// The option wins over the rules. Without it each JobUser rule overwrites the one before, so the
// last visited holds, and with none the result is empty.
std::string job_user(const std::string& option, const ExpectRules& rules)
{
    std::string user = option;
    if (option.empty())
        rules.each([&](size_t, const ExpectRule& rule) {
            if (rule.kind == ExpectKind::JobUser)
                user = rule.user;
        });
    return user;
}
