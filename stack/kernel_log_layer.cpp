/*
 * Turns the records of /dev/kmsg into a diagnosis of each GPU on the bus, in two steps.
 * read_kernel_log runs first: it passes each kernel record to the GPUs it concerns, by PCI address
 * or else by driver name, and judge folds the record into that GPU's running facts. Once the log
 * is read, the firmware files that failed to load are matched to Debian packages. kernel_log_group
 * then turns those facts into JSON nodes and problems with remedies. The two steps share the order
 * of the bus's GPUs: entry i of facts.gpus belongs to bus.gpus[i], so both calls need the same
 * BusFacts.
 */
#include "kernel_log_layer.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "JsonNode.h"
#include "dpkg_files.h"
#include "system_files.h"

namespace {

const char kKmsg[] = "/dev/kmsg";
// The most recent records kept a GPU; the causes are judged on all of them.
constexpr size_t kKeptLines = 200;

// The GPU drivers whose records without a PCI address can still be told by
// the driver's name.
const char* const kDrivers[] = {"i915", "xe", "amdgpu", "radeon", "nouveau", "nvidia"};

// The drivers that may write about a GPU that none holds, by its vendor.
std::vector<std::string> drivers_of(const PciGpu& gpu)
{
    // A bound driver is the sole candidate, so an Intel GPU held by xe is not charged with i915's
    // lines that lack an address. The vendor table serves only a GPU that no driver holds.
    if (!gpu.driver.empty())
        return {gpu.driver};
    static const struct {
        const char* vendor;
        std::vector<std::string> drivers;
    } kVendors[] = {{"8086", {"i915", "xe"}}, {"1002", {"amdgpu", "radeon"}}, {"10de", {"nvidia", "nouveau"}}};
    for (const auto& known : kVendors)
        if (gpu.vendor == known.vendor)
            return known.drivers;
    // With another vendor and no driver the list is empty, and such a GPU gets only the records
    // that carry its address.
    return {};
}

// Debian's package of a driver's firmware folder.
const struct {
    // A prefix of the firmware file's name. The slash belongs to it, so that a folder whose name
    // merely begins alike does not match.
    const char* folder;
    const char* package;
} kFirmwarePackages[] = {{"i915/", "firmware-misc-nonfree"},  {"xe/", "firmware-misc-nonfree"},
                         {"nvidia/", "firmware-misc-nonfree"}, {"amdgpu/", "firmware-amd-graphics"},
                         {"radeon/", "firmware-amd-graphics"}};

// compare clamps to the text's length, so a text shorter than prefix compares unequal and needs no
// check of its own.
bool starts(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether a record without an address names driver as its writer.
bool written_by(const std::string& text, const std::string& driver)
{
    // Four forms count, for i915: "i915: ..." and "i915 ..." at the start, "[i915]]" as the DRM
    // macros close their function tag, and "[drm:i915_..." where the function's own name begins
    // with the driver's. The space or colon after the name keeps "xe" from matching a longer word
    // that begins with it.
    return starts(text, driver + ": ") || starts(text, driver + " ") || has(text, ("[" + driver + "]]").c_str()) ||
           has(text, ("[drm:" + driver + "_").c_str());
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        // After the last space find gives npos, which min turns into the text's end; at then
        // passes the size and the loop stops. A run of spaces gives end == at, so no empty word is
        // stored.
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string trimmed(std::string word)
{
    // Strips the punctuation of a sentence around a word: "(i915/dg2_guc_70.bin)," becomes
    // "i915/dg2_guc_70.bin". Fewer characters are stripped at the front, so a leading dot stays.
    while (!word.empty() && std::strchr("\"'.,:;()", word.back()) != nullptr)
        word.pop_back();
    while (!word.empty() && std::strchr("\"'(", word.front()) != nullptr)
        word.erase(0, 1);
    return word;
}

int error_after(const std::string& text, const char* marker)
{
    const size_t at = text.find(marker);
    // Gives 0 both when the marker is absent and when no number follows it, so callers treat 0 as
    // "no error given". For "failed with error -2" and the marker "failed with error " the result
    // is -2.
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::strlen(marker));
}

// "ENOENT: No such file or directory" from -2.
std::string error_name(int error) { return error == 0 ? "no error number" : errno_text(-error); }

// "ENOENT" from -2.
std::string code_of(int error)
{
    // A text without a colon, such as "no error number", comes back whole, since find then gives
    // npos.
    const std::string text = error_name(error);
    return text.substr(0, text.find(':'));
}

// Tells whether a record reports firmware that did not load and, if so, fills in firmware. A
// record that names no .bin file is turned down even when it speaks of a failure, because the
// file's name is what later records are merged by and what the package is looked up with.
bool firmware_failure(const std::string& text, MissingFirmware& firmware)
{
    const std::string low = lower(text);
    if (!has(low, "firmware") || !(has(low, "fail") || has(low, "error -")))
        return false;
    for (const std::string& word : words(text)) {
        const std::string file = trimmed(word);
        // The length test comes before compare because size() - 4 would wrap round on a shorter
        // word and make compare throw.
        if (file.find('/') != std::string::npos && file.size() > 4 && file.compare(file.size() - 4, 4, ".bin") == 0) {
            firmware.file = file;
            break;
        }
    }
    if (firmware.file.empty())
        return false;
    // The first kind that matches stays, and the line's wording goes before the file's name.
    // "i915/dg2_huc_gsc.bin" holds both "_huc" and "_gsc"; by name alone it is HuC, as that stands
    // earlier in this list.
    static const char* const kKinds[] = {"GuC", "HuC", "DMC", "GSC"};
    // What the line calls it ("HuC firmware i915/dg2_huc_gsc.bin"), else what the file's name says.
    for (const char* kind : kKinds)
        if (firmware.kind.empty() && has(text, (std::string(kind) + " firmware").c_str()))
            firmware.kind = kind;
    for (const char* kind : kKinds)
        if (firmware.kind.empty() && has(lower(firmware.file), ("_" + lower(kind)).c_str()))
            firmware.kind = kind;
    // The error comes either as a number, "error -2", or as a symbol, "-ENOENT". The number is
    // tried first, and only a negative one counts, as the kernel returns errors negated. Both
    // forms end up as "ENOENT"; with neither, error stays empty.
    const int number = error_after(text, "error ");
    if (number < 0)
        firmware.error = code_of(number);
    for (const std::string& word : words(text))
        if (firmware.error.empty() && word.size() > 2 && word.compare(0, 2, "-E") == 0)
            firmware.error = trimmed(word.substr(1));
    return true;
}

// "i915.force_probe=7d55" and the like, as the kernel advises them.
std::vector<std::string> force_parameters(const std::string& text)
{
    std::vector<std::string> parameters;
    for (const std::string& word : words(text)) {
        const size_t at = word.find(".force_probe=");
        if (at == std::string::npos)
            continue;
        // 13 is the length of ".force_probe=". The two halves are trimmed apart, so quotes around
        // the whole parameter vanish: "'i915.force_probe=7d55'" gives "i915.force_probe=7d55". A
        // parameter with no value is dropped, and a repeated one is kept once.
        std::string value = trimmed(word.substr(at + 13));
        std::string parameter = trimmed(word.substr(0, at)) + ".force_probe=" + value;
        if (!value.empty() && std::find(parameters.begin(), parameters.end(), parameter) == parameters.end())
            parameters.push_back(parameter);
    }
    return parameters;
}

// "gnome-shell [1234]" from "... in gnome-shell [1234]" or amdgpu's
// "Process information: process Xorg pid 1234 thread ...".
std::string process_of(const std::string& text)
{
    // The search runs on a lower-case copy but the name is cut from the original, which works
    // because lower changes bytes in place and keeps offsets. 29 is the length of the phrase
    // sought. "process Xorg pid 1234" gives "Xorg [1234]"; without "pid" only the name is
    // returned.
    const size_t amd = lower(text).find("process information: process ");
    if (amd != std::string::npos) {
        const std::vector<std::string> rest = words(text.substr(amd + 29));
        if (rest.size() >= 3 && rest[1] == "pid")
            return rest[0] + " [" + rest[2] + "]";
        return rest.empty() ? "" : rest[0];
    }
    // The last " in " is used, since the sentence before it may hold others. The text must also
    // end in "]" with " [" after that point; otherwise the tail is ordinary prose and not a
    // process with its pid.
    const size_t in = text.rfind(" in ");
    if (in == std::string::npos || text.back() != ']' || text.find(" [", in) == std::string::npos)
        return "";
    return text.substr(in + 4);
}

// Expects text already in lower case.
bool wedging(const std::string& low)
{
    if (has(low, "wedged") && !has(low, "unwedged"))
        return true;
    // Failure is looked for on both sides of the word: "failed to reset" before it, and "fail"
    // anywhere after the first "reset", as in "gpu reset failed". A plain "reset" without failure
    // is left to reset() to count.
    const size_t reset = low.find("reset");
    return has(low, "failed to reset") || (reset != std::string::npos && low.find("fail", reset) != std::string::npos);
}

// Each driver words a hang its own way: i915 writes "GPU HANG", amdgpu "ring ... timeout" and xe
// "Timedout job". The ring test uses the lower-case text, the other two the exact spelling.
bool hang(const std::string& text, const std::string& low)
{
    return has(text, "GPU HANG") || (has(low, "ring ") && has(low, " timeout")) || has(text, "Timedout job");
}

// Matches lines that announce a reset. A line such as "GPU reset succeeded" matches none of these
// forms, so a reset reported at its start and at its end counts once.
bool reset(const std::string& text) { return (has(text, "Resetting ") && has(text, " for ")) || has(text, "GPU reset begin") || has(text, "Engine reset"); }

// The kernel's words as the document shows them. Its status words are read
// from the document's text wherever they stand, so the kernel's own
// ("*ERROR*", "WARNING: CPU: 3 PID: ...") are shown in lower case: only the
// findings say how bad a record is.
std::string shown(std::string text)
{
    // The inner loop moves at past the word while lowering it, so the next search goes on from
    // there. Only these letters change and the length stays: "*ERROR*" becomes "*error*", and
    // "FAILED" becomes "failED".
    static const char* const kWords[] = {"ERROR", "FAIL", "WARNING"};
    for (const char* word : kWords)
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at))
            for (const char* c = word; *c != '\0'; ++c, ++at)
                text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return text;
}

// Adds what one record says to the GPU's log. The tests are independent, so one record can feed
// several findings, for instance a firmware failure and a wedged GPU. They read the record's own
// text; only what is kept for display goes through shown.
void judge(const KernelRecord& record, const PciGpu& gpu, GpuKernelLog& log)
{
    const std::string& text = record.text;
    const std::string low = lower(text);
    // A driver may report the same file more than once. The file is listed once, and a later
    // record can only supply the error that the earlier ones lacked.
    MissingFirmware firmware;
    if (firmware_failure(text, firmware)) {
        if (std::none_of(log.firmware.begin(), log.firmware.end(),
                         [&](const MissingFirmware& known) { return known.file == firmware.file; }))
            log.firmware.push_back(firmware);
        else if (!firmware.error.empty())
            for (MissingFirmware& known : log.firmware)
                if (known.file == firmware.file && known.error.empty())
                    known.error = firmware.error;
    }
    const std::vector<std::string> parameters = force_parameters(text);
    if (!parameters.empty()) {
        // A later record with parameters replaces the earlier ones. The driver is the part before
        // the first dot, so "i915.force_probe=7d55" gives "i915".
        log.forceParameters = parameters;
        log.forceDriver = parameters[0].substr(0, parameters[0].find('.'));
        // 16 is the length of the phrase; the word after it is the device id as the driver wrote
        // it. Without the phrase, the id read from the bus stands in.
        const size_t device = text.find("graphics device ");
        const std::vector<std::string> after = device != std::string::npos ? words(text.substr(device + 16))
                                                                           : std::vector<std::string>{};
        log.forceDevice = after.empty() ? gpu.device : trimmed(after.front());
    }
    if ((has(text, "probe of ") || has(text, "probe with driver ")) && has(text, "failed with error ")) {
        // The kernel has two wordings. "probe with driver i915 failed with error -2" names the
        // driver after the phrase, which is 18 characters long; "i915: probe of 0000:03:00.0
        // failed with error -2" names it before the colon. A probeError of 0 means no failure to
        // kernel_log_group.
        log.probeError = error_after(text, "failed with error ");
        const size_t with = text.find("probe with driver ");
        const std::vector<std::string> after =
            with != std::string::npos ? words(text.substr(with + 18)) : std::vector<std::string>{};
        if (!after.empty())
            log.probeDriver = after.front();
        else if (text.find(": probe of ") != std::string::npos)
            log.probeDriver = text.substr(0, text.find(": probe of "));
        else
            log.probeDriver = "its driver";
    }
    if (wedging(low)) {
        log.wedged = true;
        log.wedgedAt = record.microseconds;
        log.wedgedLine = shown(text);
    }
    // Hangs and resets are counted apart, and a record that matches both raises both counts.
    // lastEvent takes the time of the latest matching record read.
    const bool hung = hang(text, low), wasReset = reset(text);
    log.hangs += hung ? 1 : 0;
    log.resets += wasReset ? 1 : 0;
    if (hung || wasReset)
        log.lastEvent = record.microseconds;
    // The process is kept only from a hang, a reset or amdgpu's process line, because an unrelated
    // record can also end in "in name [number]". amdgpu's line counts by itself, as it is a record
    // separate from the timeout it explains.
    const std::string process = process_of(text);
    if (!process.empty() && (hung || wasReset || has(low, "process information")))
        log.lastProcess = shown(process);
}

std::string time_of(const KernelLogFacts& facts, uint64_t microseconds)
{
    char text[64];
    // Without a boot time no clock time can be worked out, so the record's own time is shown:
    // 12345678 gives "12.345678 s after boot". With one, whole seconds are added to it and the
    // fraction is dropped.
    if (facts.bootTime <= 0) {
        std::snprintf(text, sizeof text, "%llu.%06llu s after boot",
                      static_cast<unsigned long long>(microseconds / 1000000),
                      static_cast<unsigned long long>(microseconds % 1000000));
        return text;
    }
    return local_time(facts.bootTime + static_cast<long long>(microseconds / 1000000));
}

std::string reader_name()
{
    // The effective user is the one whose rights decide whether the log opens. A uid without a
    // passwd entry, as is common in containers, gives "uid (uid 1000)".
    const uid_t uid = geteuid();
    const passwd* entry = getpwuid(uid);
    return (entry != nullptr ? std::string(entry->pw_name) : "uid") + " (uid " + std::to_string(uid) + ")";
}

// The package that ships a firmware file: the one dpkg's lists name, else
// Debian's usual one for the driver's folder.
void find_package(MissingFirmware& firmware)
{
    // A package found in dpkg's lists is taken as installed too. Only when no list names the file
    // does the driver's folder decide; then packageInstalled tells whether that usual package is
    // present without the file. An unknown folder leaves package empty, which firmware_remedy
    // handles.
    const std::vector<std::string> owners = owning_packages(firmware_paths(firmware.file));
    if (!owners.empty()) {
        firmware.package = owners.front();
        firmware.packageListed = true;
        firmware.packageInstalled = true;
        return;
    }
    for (const auto& known : kFirmwarePackages)
        if (starts(firmware.file, known.folder)) {
            firmware.package = known.package;
            firmware.packageInstalled = package_listed(known.package);
        }
}

// The order of the tests matters, since find_package sets packageInstalled for a listed package as
// well. A listed file that still failed to load points at a missing copy on disk or in the
// initramfs; an installed package that does not list it points at one too old; otherwise the
// package has to be installed.
std::string firmware_remedy(const MissingFirmware& firmware)
{
    const std::string& file = firmware.file;
    if (firmware.packageListed)
        return firmware.package + " ships " + file + ": check that /lib/firmware/" + file + " is there (else reinstall " +
               firmware.package + "), run update-initramfs -u and reboot.";
    if (firmware.package.empty())
        return "Install the package that ships " + file + " into /lib/firmware and reboot.";
    if (firmware.packageInstalled)
        return "Install a newer " + firmware.package + " (Debian's non-free-firmware component) that ships " + file +
               ", as the installed one does not, and reboot.";
    return "Install " + firmware.package + " from Debian's non-free-firmware component (it ships " + file +
           ") and reboot.";
}

// Adds a cause of one GPU: to its node, and to problems when it is one.
void add_cause(json_object* node, const std::string& name, const Problem& problem, json_object* children,
               Problems& problems, int& worst, std::string& worstMessage)
{
    const std::string message = problem.subject + " " + problem.what;
    add_finding(node, name, problem.status, message, children, problem.remedy);
    if (problem.status > kInfo)
        problems.push_back(problem);
    // Keeps the message of the worst cause for the GPU's own line. The first cause sets it even at
    // kInfo; after that only a strictly worse one replaces it, so among equals the first one added
    // wins and the order of the calls matters.
    if (problem.status > worst || worstMessage.empty()) {
        worst = std::max(worst, problem.status);
        worstMessage = message;
    }
}

} // namespace

std::vector<std::string> firmware_paths(const std::string& file)
{
    // Where /lib is a link into /usr both paths reach the same file, but dpkg's lists hold the
    // path as the package shipped it, so both have to be looked up.
    return {"/lib/firmware/" + file, "/usr/lib/firmware/" + file};
}

KernelLogFacts read_kernel_log(const BusFacts& bus)
{
    KernelLogFacts facts;
    facts.path = system_path(kKmsg);
    facts.reader = reader_name();
    std::string ignored;
    // A failure here is not reported: time_of falls back to seconds since boot.
    if (!read_boot_time(facts.bootTime, ignored))
        facts.bootTime = 0;
    std::string restrict;
    if (read_small_file(system_path("/proc/sys/kernel/dmesg_restrict"), restrict, ignored, 16) && restrict == "1")
        facts.restrictNote = "kernel.dmesg_restrict is 1: only root and processes with CAP_SYSLOG may read it";
    // One entry for each GPU is made before the reading, in the bus's order, so that the callback
    // can index facts.gpus with the position in bus.gpus.
    for (const PciGpu& gpu : bus.gpus)
        facts.gpus.emplace_back().address = gpu.address;
    // The log is read even with no GPU, so that the group can still say whether it was readable
    // and how many records it held.
    if (facts.gpus.empty()) {
        facts.reading = read_kernel_records(facts.path, [](const KernelRecord&) {});
        return facts;
    }
    // Worked out once for each GPU, as the callback needs them for many records.
    std::vector<std::vector<std::string>> drivers;
    for (const PciGpu& gpu : bus.gpus)
        drivers.push_back(drivers_of(gpu));
    facts.reading = read_kernel_records(facts.path, [&](const KernelRecord& record) {
        // Lines written into /dev/kmsg by a process are not the kernel's words.
        if (record.facility != 0)
            return;
        // The address may stand in the text or in the record's device field, which the kernel
        // writes as "+pci:0000:03:00.0". A record that names several GPUs goes to each of them.
        std::vector<size_t> about;
        for (size_t i = 0; i < bus.gpus.size(); ++i)
            if (has(record.text, bus.gpus[i].address.c_str()) || record.device == "+pci:" + bus.gpus[i].address)
                about.push_back(i);
        // The driver's name is a fallback only: a record that has an address is never spread to
        // other GPUs. Without one, two GPUs held by i915 both get i915's record, as nothing tells
        // them apart. The search in about keeps a GPU from being added twice when the text matches
        // two of its candidate drivers.
        if (about.empty()) {
            for (const char* driver : kDrivers)
                if (written_by(record.text, driver))
                    for (size_t i = 0; i < bus.gpus.size(); ++i)
                        if (std::find(drivers[i].begin(), drivers[i].end(), driver) != drivers[i].end() &&
                            std::find(about.begin(), about.end(), i) == about.end())
                            about.push_back(i);
        }
        for (size_t i : about) {
            // records counts what lines no longer holds: after 250 records it is 250, while the
            // oldest 50 lines have been dropped.
            GpuKernelLog& log = facts.gpus[i];
            ++log.records;
            if (log.lines.size() == kKeptLines)
                log.lines.erase(log.lines.begin());
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "[%5llu.%06llu] ",
                          static_cast<unsigned long long>(record.microseconds / 1000000),
                          static_cast<unsigned long long>(record.microseconds % 1000000));
            log.lines.push_back(stamp + shown(record.text));
            judge(record, bus.gpus[i], log);
        }
    });
    // Done after the reading, so dpkg's lists are searched once for each distinct file of a GPU
    // and not for each record that repeats it.
    for (GpuKernelLog& log : facts.gpus)
        for (MissingFirmware& firmware : log.firmware)
            find_package(firmware);
    return facts;
}

// Causes are added in a fixed order, firmware first and wedged last, which settles whose message
// the GPU's line shows when two are equally bad.
json_object* kernel_log_group(const KernelLogFacts& facts, const BusFacts& bus, Problems& problems)
{
    json_object* group = json_object_new_object();
    add_text(group, "Source", facts.path);
    add_text(group, "Reader", facts.reader);
    // An unreadable log is stated in the group but adds no problem, as it says nothing about the
    // GPUs themselves. The GPU nodes are then left out.
    if (!facts.reading.opened) {
        std::string why = "cannot be read by " + facts.reader + ": " + facts.reading.error;
        if (!facts.restrictNote.empty())
            why += " (" + facts.restrictNote + ")";
        add_text(group, "Readable", "no, " + why);
        return group;
    }
    // An error after opening does not stop the report: the records read before it are still
    // judged.
    add_text(group, "Readable", facts.reading.error.empty() ? "yes" : "yes, but " + facts.reading.error);
    JsonNode::AddJsonNode(group, "Records read", "INFO", static_cast<uint64_t>(facts.reading.records));
    const char* skipped = facts.reading.skipped == 0 ? ""
                          : "lines cut short, not in the kernel's format or not UTF-8, and records the kernel "
                            "overwrote before they were read";
    JsonNode::AddJsonNode(group, "Lines skipped", "INFO", skipped, "", 0,
                          static_cast<uint64_t>(facts.reading.skipped));
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (size_t i = 0; i < facts.gpus.size() && i < bus.gpus.size(); ++i) {
        const GpuKernelLog& log = facts.gpus[i];
        const PciGpu& gpu = bus.gpus[i];
        // A cause is a problem while no compute driver holds the GPU.
        const bool driven = compute_driver(gpu.driver);
        json_object* node = json_object_new_object();
        add_text(node, "Address", log.address);
        JsonNode::AddJsonNode(node, "Records", "INFO", static_cast<uint64_t>(log.records));
        int worst = kInfo;
        std::string message;
        for (size_t k = 0; k < log.firmware.size(); ++k) {
            const MissingFirmware& firmware = log.firmware[k];
            json_object* children = json_object_new_object();
            add_text(children, "File", firmware.file);
            add_text(children, "Kind", firmware.kind);
            add_text(children, "Package", firmware.package);
            const std::string what = "could not load " + (firmware.kind.empty() ? "" : firmware.kind + " ") +
                                     "firmware " + firmware.file +
                                     (firmware.error.empty() ? "" : " (" + firmware.error + ")");
            // Held by its driver and not wedged, the GPU works without it, if not in full.
            const int status = driven && !log.wedged ? kWarning : kFail;
            add_cause(node, numbered("Firmware", k), {status, log.address, what, firmware_remedy(firmware)},
                      children, problems, worst, message);
        }
        if (!log.forceParameters.empty()) {
            json_object* children = json_object_new_object();
            add_text(children, "Driver", log.forceDriver);
            std::string parameters;
            for (const std::string& parameter : log.forceParameters)
                parameters += (parameters.empty() ? "" : " ") + parameter;
            add_text(children, "Kernel parameter", parameters);
            const std::string id = gpu.vendor + ":" + log.forceDevice;
            // When a compute driver holds the GPU, the refusal is history: it is shown at kInfo
            // with that driver's name and stays out of problems. The same rule serves the probe
            // failure below.
            Problem problem{driven ? kInfo : kFail, log.address,
                            "is a device (" + id + ") that " + log.forceDriver +
                                " takes on this kernel only when forced (" + parameters + ")",
                            "Install a kernel that supports " + id + " (the kernel's own advice), or add " + parameters +
                                " to the kernel's command line (GRUB_CMDLINE_LINUX in /etc/default/grub, then "
                                "update-grub) and reboot."};
            if (driven)
                problem.what += "; " + gpu.driver + " drives it";
            add_cause(node, "Force probe", problem, children, problems, worst, message);
        }
        if (log.probeError != 0) {
            json_object* children = json_object_new_object();
            add_text(children, "Driver", log.probeDriver);
            add_text(children, "Error", std::to_string(log.probeError) + ", " + error_name(log.probeError));
            Problem problem{driven ? kInfo : kFail, log.address,
                            "failed " + log.probeDriver + "'s probe with error " + std::to_string(log.probeError) + " (" +
                                code_of(log.probeError) + ")",
                            "Read the kernel's lines before the failure (under Kernel Log) for why " + log.probeDriver +
                                " gave up: missing firmware and an unsupported device are the usual reasons."};
            if (driven)
                problem.what += "; " + gpu.driver + " drives it now";
            add_cause(node, "Probe failure", problem, children, problems, worst, message);
        }
        // One event of either kind is enough, and lastEvent is then set. The status is a warning
        // whether or not a driver holds the GPU.
        if (log.hangs + log.resets > 0) {
            json_object* children = json_object_new_object();
            JsonNode::AddJsonNode(children, "Hangs", "INFO", static_cast<uint64_t>(log.hangs));
            JsonNode::AddJsonNode(children, "Resets", "INFO", static_cast<uint64_t>(log.resets));
            add_text(children, "Last", time_of(facts, log.lastEvent));
            add_text(children, "Last process", log.lastProcess);
            const std::string what = "hung " + std::to_string(log.hangs) + (log.hangs == 1 ? " time" : " times") +
                                     " and was reset " + std::to_string(log.resets) +
                                     (log.resets == 1 ? " time" : " times") + " since boot, the last at " +
                                     time_of(facts, log.lastEvent) +
                                     (log.lastProcess.empty() ? "" : " in " + log.lastProcess);
            add_cause(node, "Hangs and resets", {kWarning, log.address, what,
                      "See what " + (log.lastProcess.empty() ? std::string("the GPU") : log.lastProcess) +
                          " ran then; hangs that recur across jobs point at the GPU's firmware, its kernel driver or "
                          "the hardware."},
                      children, problems, worst, message);
        }
        if (log.wedged) {
            json_object* children = json_object_new_object();
            add_text(children, "Since", time_of(facts, log.wedgedAt));
            add_text(children, "Line", log.wedgedLine);
            // A reboot alone would meet the same missing file again, so firmware that failed to
            // load changes the advice to installing it first.
            const std::string remedy = log.firmware.empty()
                ? "Reboot the machine (or unbind and bind its driver again): nothing runs on " + log.address + " until then."
                : "Install the firmware it could not load (above) and reboot: nothing runs on " + log.address + " until then.";
            add_cause(node, "Wedged", {kFail, log.address, "is wedged since " + time_of(facts, log.wedgedAt), remedy},
                      children, problems, worst, message);
        }
        json_object* lines = json_object_new_object();
        for (size_t k = 0; k < log.lines.size(); ++k)
            add_text(lines, numbered("Line", k), log.lines[k]);
        JsonNode::AddJsonNode(node, "Lines", "INFO", lines);
        // At kInfo the GPU's line carries no message; a cause that is only informative can still
        // be read in its own node beneath.
        add_finding(group, numbered("GPU", i), worst, worst == kInfo ? "" : message, node);
    }
    return group;
}
