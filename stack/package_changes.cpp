/*
 * Builds a recent history of GPU stack packages from dpkg's logs and reports it as JSON.
 * read_package_changes runs every log through read_log, whose lines parse_line filters by action
 * and package name, then sorts the changes newest first. latest_change and changes_group rely on
 * that order: the first match is the most recent, and a kernel image installed after boot becomes
 * a pending reboot. Times are compared as epoch seconds, while the text dpkg wrote is kept for
 * display.
 */
#include "package_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "JsonNode.h"
#include "dpkg_files.h"
#include "system_files.h"
#include "unique_fd.h"

namespace {

const char kLog[] = "/var/log/dpkg.log";
// logrotate keeps twelve months of dpkg's log on Debian.
constexpr int kRotations = 12;
constexpr long long kWindow = 30LL * 24 * 3600;
// No log is read past this much text, compressed or not.
constexpr size_t kMostText = 64u << 20;
// Applied after sorting, so the changes that are dropped are the oldest ones.
constexpr size_t kMostChanges = 1000;
// Limits only the listed entries: the change count and the search for a pending kernel still use
// the whole list.
constexpr size_t kShownChanges = 100;

// The GPU stack's packages by name: how a name is matched, and its parts.
const struct {
    // Matching stops at the first row that fits, so order matters: mesa-opencl-icd meets the
    // opencl row before the mesa one and counts as kOpenClPart. Put a narrower name above a
    // broader one.
    const char* text;
    bool prefix; // else anywhere in the name
    unsigned parts;
} kPackages[] = {
    {"linux-image-", true, kKernelPart},
    {"firmware-misc-nonfree", true, kKernelPart},
    {"firmware-amd-graphics", true, kKernelPart},
    {"firmware-linux", true, kKernelPart},
    {"firmware-nvidia", true, kKernelPart},
    {"firmware-intel-graphics", true, kKernelPart},
    {"ocl-icd-", true, kOpenClPart},
    {"opencl", false, kOpenClPart},
    {"pocl", false, kOpenClPart},
    {"libigdfcl", true, kOpenClPart},
    {"libigc", true, kOpenClPart | kLevelZeroPart},
    {"libigdgmm", true, kOpenClPart | kLevelZeroPart},
    {"libze", true, kLevelZeroPart},
    {"level-zero", false, kLevelZeroPart},
    {"mesa", false, kOtherPart},
    {"gpu-stack-diagnostics", true, kOtherPart},
};

const struct {
    // The first word after the time in a log line. Lines with other words, such as status or
    // configure, have no row here and are dropped.
    const char* word;
    const char* action;
} kActions[] = {{"install", "installed"}, {"upgrade", "upgraded"}, {"remove", "removed"}, {"purge", "purged"}};

// Reads dpkg's local time; time is set only on success.
bool parse_time(const std::string& text, long long& time)
{
    struct tm local {};
    if (text.size() != 19 || strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local) == nullptr)
        return false;
    // -1 makes mktime work out whether daylight saving applied on that date; the zero from the
    // initializer would claim that it did not.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1))
        return false;
    time = when;
    return true;
}

std::string version(const std::string& word) { return word == "<none>" ? "" : word; }

// "2026-12-17 03:12:44 upgrade intel-opencl-icd:amd64 22.43-1 23.13-1"
bool parse_line(const std::string& line, PackageChange& change)
{
    // Nineteen characters of time, a blank and at least one more: this also keeps the offset of 20
    // below inside the line.
    if (line.size() < 21 || !parse_time(line.substr(0, 19), change.time))
        return false;
    // The widths in the format are one less than these sizes, which leaves room for the closing
    // NUL.
    char action[16], package[256], from[256], to[256];
    if (std::sscanf(line.c_str() + 20, "%15s %255s %255s %255s", action, package, from, to) != 4)
        return false;
    change.action.clear();
    for (const auto& known : kActions)
        if (std::strcmp(action, known.word) == 0)
            change.action = known.action;
    if (change.action.empty())
        return false;
    change.when = line.substr(0, 19);
    change.package = package;
    // Drops the architecture, so intel-opencl-icd:amd64 becomes intel-opencl-icd; without a colon,
    // find gives npos and the whole name stays.
    change.package = change.package.substr(0, change.package.find(':'));
    change.from = version(from);
    change.to = version(to);
    change.parts = package_parts(change.package);
    // A package outside the GPU stack has no parts and is rejected here, so every change that is
    // kept has at least one.
    return change.parts != 0;
}

// Reads one log, plain or gzip-compressed (zlib reads both), line by line.
// False with the reason when it cannot be opened.
bool read_log(const std::string& path, long long since, std::vector<PackageChange>& changes, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO; the check for a regular file
    // then turns it away.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
        error = errno_text(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // gzdopen takes over the descriptor only when it succeeds. Until then fd still owns it and
    // closes it on the early return.
    std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzdopen(fd.get(), "rb"), gzclose);
    if (!file) {
        error = "zlib cannot read it";
        return false;
    }
    fd.release(); // gzclose closes it
    std::string text, line;
    char buffer[65536];
    size_t total = 0;
    bool ended = false;
    // Lines may span two reads: the complete ones in text are parsed in each round, and the
    // unfinished tail waits there for the next chunk.
    while (!ended) {
        const int n = gzread(file.get(), buffer, sizeof buffer);
        if (n <= 0) {
            int code = 0;
            const char* message = gzerror(file.get(), &code);
            if (n < 0 || (code != Z_OK && code != Z_BUF_ERROR))
                error = std::string("read only in part: ") + (message != nullptr ? message : "zlib error");
            ended = true;
            // The tail moves to line, so the newline search below finds nothing and the tail is
            // parsed once, after it.
            line.swap(text); // a last line without its end still counts
            text.clear();
        } else {
            total += static_cast<size_t>(n);
            text.append(buffer, static_cast<size_t>(n));
            // Counts decompressed bytes, so a small .gz cannot grow without bound. Stopping here
            // leaves line empty, and the record cut off at the limit is not parsed.
            if (total >= kMostText) {
                error = "read only in its first " + std::to_string(kMostText >> 20) + " MiB";
                ended = true;
            }
        }
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            PackageChange change;
            if (parse_line(text.substr(start, end - start), change) && change.time >= since)
                changes.push_back(change);
        }
        // Removes the lines already parsed; start is just past the last newline found, or 0 when
        // there was none.
        text.erase(0, start);
        if (ended && !line.empty()) {
            PackageChange change;
            if (parse_line(line, change) && change.time >= since)
                changes.push_back(change);
        }
    }
    // True even when error is set: the log was opened, and the changes found before the trouble
    // are kept.
    return true;
}

std::string day_of(long long time) { return local_time(time, "%Y-%m-%d"); }

std::string versions(const PackageChange& change)
{
    if (change.from.empty())
        return change.to;
    // A removal has no new version, so the one that went away is shown alone.
    if (change.to.empty())
        return change.from;
    return change.from + " → " + change.to;
}

// Whether a kernel image's name holds its release ("linux-image-6.1.0-28-amd64"),
// not a metapackage's ("linux-image-amd64").
bool versioned_image(const std::string& package)
{
    // "linux-image-" is 12 characters long, so index 12 is the first one after it: 6 in the
    // versioned name, a in linux-image-amd64.
    return package.size() > 12 && std::isdigit(static_cast<unsigned char>(package[12]));
}

} // namespace

unsigned package_parts(const std::string& package)
{
    for (const auto& known : kPackages)
        if (known.prefix ? package.compare(0, std::strlen(known.text), known.text) == 0
                         : package.find(known.text) != std::string::npos)
            return known.parts;
    return 0;
}

ChangeFacts read_package_changes()
{
    ChangeFacts facts;
    facts.now = static_cast<long long>(time(nullptr));
    // Zero marks an unknown boot time, which changes_group checks before it compares any change
    // with it.
    if (!read_boot_time(facts.bootTime, facts.bootError))
        facts.bootTime = 0;
    struct utsname names {};
    if (uname(&names) == 0)
        facts.runningKernel = names.release;
    const std::string log = system_path(kLog);
    // The oldest copy first, so that each log's lines follow the last's.
    std::vector<std::string> paths;
    // Both spellings of each rotation are tried, since a copy may be compressed or plain; one that
    // does not exist is passed over below.
    for (int n = kRotations; n >= 1; --n) {
        paths.push_back(log + "." + std::to_string(n) + ".gz");
        paths.push_back(log + "." + std::to_string(n));
    }
    paths.push_back(log);
    for (const std::string& path : paths) {
        std::string error;
        const bool read = read_log(path, facts.now - kWindow, facts.changes, error);
        if (read)
            facts.logs.push_back(path);
        // A missing copy is normal and not reported. A log read in part appears in both lists, as
        // read and with its error.
        if (!error.empty() && (read || error.compare(0, 6, "ENOENT") != 0))
            facts.errors.push_back(path + ": " + error);
    }
    // The logs were appended oldest first. Reversing before a stable sort keeps the later of two
    // lines with the same second in front, which the sort by time alone could not decide.
    std::reverse(facts.changes.begin(), facts.changes.end());
    std::stable_sort(facts.changes.begin(), facts.changes.end(),
                     [](const PackageChange& a, const PackageChange& b) { return a.time > b.time; });
    if (facts.changes.size() > kMostChanges)
        facts.changes.resize(kMostChanges);
    return facts;
}

std::string change_text(const PackageChange& change, long long now)
{
    std::string day = day_of(change.time);
    // Takes 03:12 out of "2026-12-17 03:12:44". when must be in dpkg's format: substr throws if
    // the text is shorter than 11 characters.
    const std::string clock = change.when.substr(11, 5);
    if (day == day_of(now))
        day = "today";
    else if (day == day_of(now - 24 * 3600))
        day = "yesterday";
    else
        day = "on " + day;
    return change.package + " " + change.action + " " + versions(change) + " " + day + " " + clock;
}

const PackageChange* latest_change(const ChangeFacts& facts, unsigned parts, const std::vector<std::string>& files)
{
    // An owner of the given files outranks a newer change that merely shares a part. The returned
    // pointer leads into facts.changes, so facts must outlive it and stay unchanged.
    const std::vector<std::string> owners = owning_packages(files);
    for (const PackageChange& change : facts.changes)
        if (std::find(owners.begin(), owners.end(), change.package) != owners.end())
            return &change;
    // One shared bit is enough: parts 6, OpenCL and Level Zero together, matches a request for 4.
    for (const PackageChange& change : facts.changes)
        if ((change.parts & parts) != 0)
            return &change;
    return nullptr;
}

json_object* changes_group(const ChangeFacts& facts, Problems& problems)
{
    json_object* group = json_object_new_object();
    std::string logs;
    for (const std::string& log : facts.logs)
        logs += (logs.empty() ? "" : ", ") + log;
    add_text(group, "Logs read", logs.empty() ? "none" : logs);
    for (size_t i = 0; i < facts.errors.size(); ++i)
        add_text(group, numbered("Log not read", i), facts.errors[i]);
    add_text(group, "Running kernel", facts.runningKernel);
    add_text(group, "Boot time", facts.bootTime > 0 ? local_time(facts.bootTime) : "unknown: " + facts.bootError);
    JsonNode::AddJsonNode(group, "Change number", "INFO", static_cast<uint64_t>(facts.changes.size()));
    const PackageChange* pending = nullptr;
    for (size_t i = 0; i < facts.changes.size(); ++i) {
        const PackageChange& change = facts.changes[i];
        // Changes come newest first, so the first kernel image with a new version that was logged
        // after boot is taken. A later match replaces it only to give a release for a metapackage:
        // linux-image-6.1.0-28-amd64 over linux-image-amd64.
        if (facts.bootTime > 0 && change.time > facts.bootTime && change.package.compare(0, 12, "linux-image-") == 0 &&
            !change.to.empty() && (pending == nullptr || (versioned_image(change.package) && !versioned_image(pending->package))))
            pending = &change;
        // Goes on instead of ending the loop, because the search above still has to see the older
        // changes.
        if (i >= kShownChanges)
            continue;
        json_object* node = json_object_new_object();
        add_text(node, "Date", change.when);
        add_text(node, "Package", change.package);
        add_text(node, "Action", change.action);
        add_text(node, "From", change.from);
        add_text(node, "To", change.to);
        JsonNode::AddJsonNode(group, numbered("Change", i), "INFO", change.when + " " + change.package + " " +
                              change.action + " " + versions(change), "", 0, node);
    }
    if (pending != nullptr) {
        json_object* node = json_object_new_object();
        add_text(node, "Package", pending->package);
        add_text(node, "Installed", pending->when);
        add_text(node, "Running kernel", facts.runningKernel);
        add_text(node, "Booted", local_time(facts.bootTime));
        // what starts with its verb because the subject is put in front of it, both in the finding
        // below and by explain for the summary sentence.
        Problem problem{kWarning, pending->package,
                        (pending->from.empty() ? "was installed (" + pending->to + ")"
                                               : "was upgraded " + versions(*pending)) +
                            " on " + pending->when + ", after the running kernel " + facts.runningKernel +
                            " booted on " + local_time(facts.bootTime),
                        "Reboot into the new kernel when the node is free: until then a driver module that the "
                        "running kernel cannot load is the usual result."};
        add_finding(group, "Pending reboot", kWarning, problem.subject + " " + problem.what, node, problem.remedy);
        problems.push_back(problem);
    }
    return group;
}
