/*
 * Works out which Level Zero driver libraries the loader would try, has each one loaded in a child
 * process, and turns the answers into JSON findings and problems. read_level_zero builds the list
 * from the environment or from fixed names and probes it in order against one shared clock.
 * level_zero_group then loads nothing itself: it judges those facts together with what the lower
 * layers found. Child and parent share a small text format, four numbers on a line and then an
 * error text, so probe_driver and the parsing in probe have to change together.
 */
#include "level_zero_layer.h"

#include <dlfcn.h>

#include <level_zero/ze_api.h>
#include <level_zero/ze_ddi.h>

#include <cstdio>
#include <cstdlib>

#include "JsonNode.h"
#include "system_files.h"

namespace {

// The names the loader tries by itself, in its order.
const char* const kLoaderDrivers[] = {"libze_intel_gpu.so.1", "libze_intel_vpu.so.1"};
// Bounds the names taken from ZE_ENABLE_ALT_DRIVERS: the split stops once 64 are listed. Empty
// entries are counted apart and do not use up this bound.
constexpr size_t kMaxDrivers = 64;

std::string hex(uint32_t value)
{
    // The longest result is "0xffffffff", ten characters and the terminator, so 16 bytes hold any
    // 32-bit value.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

LevelZeroDriver driver_named(const std::string& name, bool named)
{
    LevelZeroDriver driver;
    driver.name = name;
    driver.named = named;
    return driver;
}

// In the probe child: the driver loaded and its zeInit called, as the
// loader reaches it. Answers "loaded isLoader entryPoint initResult\nerror".
std::string probe_driver(const std::string& name, const ProbeReport& report)
{
    // Each step is announced before its call: if a constructor in the library crashes or hangs,
    // "dlopen" is the last thing the parent hears and so the place it names.
    probe_step(report, "dlopen");
    std::string error;
    void* library = load_driver_library(name, error);
    // The four numbers are sent even on failure, so that the parent parses one format. The error
    // may hold new lines of its own, because the parent takes everything after the first one.
    if (library == nullptr)
        return "0 0 0 0\n" + error;
    // The loader itself answers to every driver entry point: named as a
    // driver, it loads itself, and its zeInit never ends well.
    if (dlsym(library, "zelLoaderGetVersions") != nullptr)
        return "1 1 0 0\n";
    ze_pfnInit_t init = nullptr;
    if (auto getTable = reinterpret_cast<ze_pfnGetGlobalProcAddrTable_t>(dlsym(library, "zeGetGlobalProcAddrTable"))) {
        probe_step(report, "zeGetGlobalProcAddrTable");
        // Zeroed first, so that an entry the driver does not fill in stays null and leads to the
        // lookup by name below.
        ze_global_dditable_t table{};
        if (getTable(ZE_API_VERSION_CURRENT, &table) == ZE_RESULT_SUCCESS)
            init = table.pfnInit;
    }
    // Reached with null when the library has no table function, when that function fails, or when
    // the table it filled has no init entry.
    if (init == nullptr)
        init = reinterpret_cast<ze_pfnInit_t>(dlsym(library, "zeInit"));
    if (init == nullptr)
        return "1 0 0 0\n";
    // Without this step, a crash in zeInit would be blamed on the call announced before it.
    probe_step(report, "zeInit");
    // The result travels as an unsigned decimal: 0x78000001 is sent as "1 0 1 2013265921", and
    // hex() turns it back into the familiar form for the report.
    return "1 0 1 " + std::to_string(static_cast<uint32_t>(init(0))) + "\n";
}

void probe(LevelZeroDriver& driver, const ProbeClock& clock)
{
    const std::string name = driver.name;
    ProbeOutcome outcome;
    // When no time is left nothing runs and the other fields keep their defaults, which look just
    // like a library that failed to load. Readers must therefore test notProbed before loaded.
    driver.notProbed = !probe_in_time(
        clock, [&](const ProbeReport& report) { return probe_driver(name, report); }, outcome);
    if (driver.notProbed)
        return;
    int loaded = 0, isLoader = 0, entryPoint = 0;
    unsigned long result = 0;
    const size_t line = outcome.answer.find('\n');
    // The outcome is tested before the text, since a child that crashed has no answer to parse. An
    // answer of "0 0 0 0\nno such file" passes: loaded becomes false and loadError "no such file".
    if (outcome.ending != ProbeOutcome::kAnswered || line == std::string::npos ||
        std::sscanf(outcome.answer.c_str(), "%d %d %d %lu", &loaded, &isLoader, &entryPoint, &result) != 4) {
        // probeEnding must not stay empty on this path, because level_zero_group recognises a
        // failed probe by it. probe_ending_text gives an empty string for kAnswered, hence the
        // separate wording.
        driver.probeEnding = outcome.ending == ProbeOutcome::kAnswered ? "answers what the check cannot read"
                                                                         : probe_ending_text(outcome);
        driver.probeHung = outcome.ending == ProbeOutcome::kTimedOut;
        // Separates a probe that went wrong on the check's side from a library that exits, crashes
        // or hangs: only the latter is held against the library.
        driver.probeFailed = outcome.ending == ProbeOutcome::kAnswered || outcome.ending == ProbeOutcome::kNotRun;
        return;
    }
    driver.loaded = loaded != 0;
    driver.isLoader = isLoader != 0;
    driver.entryPoint = entryPoint != 0;
    driver.initResult = static_cast<uint32_t>(result);
    driver.loadError = outcome.answer.substr(line + 1);
}

} // namespace

// A variable with text replaces the fixed names entirely, an unset one leaves them in force, and
// one set to nothing gives an empty list, so that no probe runs.
LevelZeroFacts read_level_zero(const ProbeClock& clock)
{
    LevelZeroFacts facts;
    const char* alt = std::getenv("ZE_ENABLE_ALT_DRIVERS");
    facts.altSet = alt != nullptr;
    facts.altEmpty = alt != nullptr && *alt == '\0';
    if (facts.altSet && !facts.altEmpty) {
        facts.altDrivers = alt;
        size_t start = 0;
        // The comparison includes the size itself so that a trailing comma yields a last empty
        // entry: "a,,b," gives the names a and b and two empty entries, at positions 2 and 5.
        while (start <= facts.altDrivers.size() && facts.drivers.size() < kMaxDrivers) {
            size_t end = facts.altDrivers.find(',', start);
            if (end == std::string::npos)
                end = facts.altDrivers.size();
            const std::string name = facts.altDrivers.substr(start, end - start);
            if (name.empty())
                ++facts.emptyEntries;
            else
                facts.drivers.push_back(driver_named(name, true));
            start = end + 1;
        }
    } else if (!facts.altSet) {
        for (const char* name : kLoaderDrivers)
            facts.drivers.push_back(driver_named(name, false));
        // The presence of the variable is enough here; its value is not looked at.
        if (std::getenv("ZE_ENABLE_NULL_DRIVER") != nullptr)
            facts.drivers.push_back(driver_named("libze_null.so.1", false));
    }
    // One after another, in list order: a library that hangs uses up time from the shared clock,
    // and those behind it may end as notProbed.
    for (LevelZeroDriver& driver : facts.drivers)
        probe(driver, clock);
    return facts;
}

namespace {

// What a driver that loads but whose zeInit fails is told.
void judge_init(const LevelZeroDriver& driver, const LowerLayers& lower, Problem& problem)
{
    problem.what = "loads but its zeInit answers " + hex(driver.initResult);
    // With no device ready below, a failing zeInit is no evidence against the driver, so the
    // remedy points to the kernel driver and the render node instead.
    if (lower.ready.empty()) {
        problem.remedy = "Bind the GPU to its kernel driver and let this user open its render node.";
        return;
    }
    problem.what += ", although " + joined(lower.ready) + (lower.ready.size() == 1 ? " is" : " are") +
                    " bound and open: the driver does not take " +
                    (lower.ready.size() == 1 ? "this device" : "these devices");
    problem.remedy = "Check that " + driver.name + " supports " + joined(lower.readyIds) +
                     ", and read the kernel's log (dmesg) for what " + joined(lower.readyDrivers) + " says about it.";
}

std::string no_driver_remedy()
{
    return debian_12() ? "Install intel-opencl-icd: on Debian 12 it ships Intel's Level Zero driver "
                         "(libze_intel_gpu.so.1)."
                       : "Install the package that ships Intel's Level Zero driver (libze_intel_gpu.so.1).";
}

} // namespace

// The caller owns the returned object. Findings go into it for the document, while problems
// collects what is to be reported beyond this group, so most cases are written to both.
json_object* level_zero_group(const LevelZeroFacts& facts, const LowerLayers& lower, Problems& problems)
{
    json_object* group = json_object_new_object();
    if (facts.altSet)
        add_text(group, "ZE_ENABLE_ALT_DRIVERS", facts.altDrivers);
    if (facts.altEmpty) {
        // The loader then tries not even its own names.
        const std::string remedy = "Unset ZE_ENABLE_ALT_DRIVERS, or name the driver's library in it.";
        const std::string what = "is set but empty: the loader tries no driver at all, so no Level Zero program "
                                 "on this node finds one";
        add_finding(group, "Empty variable", kWarning, "ZE_ENABLE_ALT_DRIVERS " + what, json_object_new_object(),
                    remedy);
        problems.push_back({kWarning, "ZE_ENABLE_ALT_DRIVERS", what, remedy});
    }
    // One finding covers them however many there are; the number itself is not reported.
    if (facts.emptyEntries > 0) {
        const std::string remedy = "Remove the empty entries from ZE_ENABLE_ALT_DRIVERS.";
        add_finding(group, "Empty entries", kWarning,
                    "ZE_ENABLE_ALT_DRIVERS holds an empty entry: the loader loads the program itself as a driver",
                    json_object_new_object(), remedy);
        problems.push_back({kWarning, "ZE_ENABLE_ALT_DRIVERS", "holds an empty entry", remedy});
    }
    JsonNode::AddJsonNode(group, "Driver library number", "INFO", static_cast<uint64_t>(facts.drivers.size()));
    size_t loaded = 0;
    for (size_t i = 0; i < facts.drivers.size(); ++i) {
        const LevelZeroDriver& driver = facts.drivers[i];
        json_object* node = json_object_new_object();
        add_text(node, "Library", driver.name);
        // An empty what means that nothing is wrong: the branches below fill it in only for a
        // problem, and the message after them depends on it.
        Problem problem{kWarning, driver.name, "", ""};
        const std::string from = driver.named ? "ZE_ENABLE_ALT_DRIVERS" : "the loader's own list";
        // The order of these branches matters. The first three cover probes without a usable
        // answer, where loaded is still false by default; tested later, they would be reported as
        // libraries that do not load, with an empty reason.
        if (driver.notProbed) {
            problem.what = "was not probed: the probes' time ran out on the libraries before it";
            problem.remedy = "Remove the driver libraries that hang, or give the check a longer --timeout.";
        } else if (driver.probeFailed) {
            problem.status = kError;
            problem.what = driver.probeEnding;
            problem.remedy = "Run the check again once the system can start processes.";
        } else if (!driver.probeEnding.empty()) {
            add_text(node, "Probe", driver.probeEnding);
            problem.status = kFail;
            problem.subject = driver.name + " (named by " + from + ")";
            problem.what = driver.probeEnding + (driver.probeHung
                                                     ? ": every Level Zero program on this node will hang in it"
                                                     : ": every Level Zero program on this node will end in it");
            problem.remedy = driver.named ? "Remove " + driver.name + " from ZE_ENABLE_ALT_DRIVERS."
                                          : "Replace " + driver.name + " with a build of the driver that loads, or remove it.";
        } else if (!driver.loaded) {
            add_text(node, "Loads", "no: " + driver.loadError);
            // The loader's own names are tried whether installed or not.
            if (driver.named) {
                // Only a library the user named is a problem when it does not load. For the
                // loader's own names what stays empty, and the finding reads "not installed".
                problem.what = "cannot be loaded: " + driver.loadError;
                problem.remedy = "Install what the library needs (the message names it), or correct ZE_ENABLE_ALT_DRIVERS.";
            }
        } else if (driver.isLoader) {
            add_text(node, "Loads", "yes");
            problem.status = kFail;
            problem.what = "is the Level Zero loader itself, not a driver: the loader loads itself as its driver, "
                           "and zeInit crashes in every Level Zero program on this node";
            problem.remedy = "Name the driver's library (such as libze_intel_gpu.so.1) in ZE_ENABLE_ALT_DRIVERS, "
                             "not the loader.";
        } else {
            // Counts what could be loaded, whether or not its zeInit exists or succeeds. The
            // loader named as a driver is left out by the branch above.
            ++loaded;
            add_text(node, "Loads", "yes");
            if (!driver.entryPoint) {
                problem.what = "is no Level Zero driver: it has no zeInit";
                problem.remedy = "Name the driver's library in ZE_ENABLE_ALT_DRIVERS.";
            } else {
                JsonNode::AddJsonNode(node, "zeInit", "INFO", "", "zeInit(0)", 0, hex(driver.initResult));
                if (driver.initResult != ZE_RESULT_SUCCESS) {
                    judge_init(driver, lower, problem);
                    // When the lower layers say there is nothing here for Level Zero, a failing
                    // zeInit is expected: it is noted as information, and the continue keeps it
                    // from being handled as a problem below.
                    if (!lower.nothingForLevelZero.empty()) {
                        add_finding(group, numbered("Driver", i), kInfo, problem.what + ": " + lower.nothingForLevelZero, node);
                        continue;
                    }
                }
            }
        }
        // Three outcomes share this text: a problem gives "libze_intel_gpu.so.1 loads but its
        // zeInit answers 0x78000001", a library that loaded without one gives nothing, and an
        // absent one "not installed".
        add_item_finding(group, numbered("Driver", i), problem,
                         !problem.what.empty() ? problem.subject + " " + problem.what
                         : driver.loaded       ? ""
                                               : "not installed",
                         node, problems);
    }
    // Stays silent where the cause is already told: the empty variable has its own finding above,
    // and without anything for Level Zero a missing driver is no fault.
    if (loaded == 0 && lower.nothingForLevelZero.empty() && !facts.altEmpty) {
        const std::string remedy = facts.altSet ? "Name the driver's library in ZE_ENABLE_ALT_DRIVERS, or unset it."
                                                : no_driver_remedy();
        add_finding(group, "Loadable drivers", kWarning, "No Level Zero driver library can be loaded",
                    json_object_new_object(), remedy);
        problems.push_back({kWarning, "the Level Zero loader", "finds no driver library it can load", remedy});
    }
    return group;
}
