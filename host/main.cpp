// checkhost: loads check modules, runs their checks, shows their findings.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "program_answers.h"
#include "settings/accept.h"
#include "reporting/brief.h"
#include "running/check_order.h"
#include "settings/compat_database.h"
#include "settings/default_layout.h"
#include "reporting/envelope.h"
#include "settings/host_config.h"
#include "reporting/metrics.h"
#include "running/module_loader.h"
#include "settings/options.h"
#include "atomic_file.h"
#include "driver_journal.h"
#include "reporting/render.h"
#include "standard_output.h"
#include "reporting/terminal_text.h"
#include "running/started_processes.h"
#include "reporting/expect_writer.h"
#include "settings/expect_file.h"
#include "verdict/judge_run.h"

namespace {

constexpr const char* kCompatDbName = "compatibility_map.db";

void note(const std::string& text) { std::fprintf(stderr, "checkhost: %s\n", terminal_text(text).c_str()); }

int usage_error(const std::string& text)
{
    note(text);
    std::fputs("Try 'checkhost --help'.\n", stderr);
    return kUsageError;
}

bool use_color(ColorMode mode)
{
    if (mode != ColorMode::Auto)
        return mode == ColorMode::Always;
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && (noColor == nullptr || *noColor == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

std::string config_dir()
{
    const char* given = std::getenv("CHECKHOST_CONFIG_DIR");
    return given != nullptr && *given != '\0' ? given : CHECKHOST_CONFIG_DIR;
}

// The folder the checks work in: the product check opens the compatibility
// database there by its fixed name. --compat-db wins, then the operator's
// copy, then the one installed beside the modules. False with the reason
// for a bad --compat-db.
bool working_directory(const std::string& given, const std::string& installed, std::string& folder,
                       std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (given.empty()) {
        const fs::path operatorCopy = fs::path(config_dir()) / kCompatDbName;
        fs::path beside = fs::is_regular_file(operatorCopy, ignored) ? operatorCopy.parent_path()
                                                                      : fs::path(installed).parent_path();
        folder = !beside.empty() && fs::is_directory(beside, ignored) ? beside.string() : "";
        return true;
    }
    if (fs::is_directory(given, ignored)) {
        folder = given;
        return true;
    }
    if (!fs::exists(given, ignored)) {
        error = "--compat-db: there is no " + given;
        return false;
    }
    if (fs::path(given).filename() != kCompatDbName) {
        error = std::string("--compat-db: the product check opens ") + kCompatDbName +
                " in its working directory; name that file or its folder, not " + given;
        return false;
    }
    fs::path parent = fs::path(given).parent_path();
    folder = parent.empty() ? "." : parent.string();
    return true;
}

// A database that is there, or that --compat-db names, and cannot be read
// would let the product check judge nothing and read as sound: it is an
// error of the run, like an unreadable expect file.
void add_compat_error(const CompatDatabase& compat, bool named, std::vector<RunError>& errors)
{
    std::error_code ignored;
    if (!compat.error.empty() && (named || std::filesystem::exists(compat.path, ignored)))
        errors.push_back({"compat", compat.path, "the compatibility database cannot be read: " + compat.error});
}

std::string host_name()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

// The whole output goes in one write, checked to its close.
int finish(const char* what, const std::string& text, int status)
{
    return write_standard_output("checkhost", what, text) ? status : kOutputFailureStatus;
}

int run(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error))
        return usage_error(error);
    const RunDeadline deadline = RunDeadline::from_now(options.runTimeoutSeconds);
    if (options.help)
        return finish("the help", usage_text(), 0);
    if (options.version)
        return finish("the version", std::string("checkhost ") + CHECKHOST_VERSION + " (check module interface 0.1)\n", 0);

    if (!options.replay.empty()) {
        // Checked here, so that a bad capture is one line, not an error in
        // the GPU check's document; the module replays what the variable names.
        Capture capture;
        if (!read_capture(options.replay, capture, error, [](const std::string&) { return false; })) {
            note("cannot replay " + options.replay + ": " + error);
            return kBadCaptureStatus;
        }
        std::error_code ignored;
        setenv(kReplayCaptureVariable, std::filesystem::absolute(options.replay, ignored).c_str(), 1);
        setenv(kReplayHostVariable, std::to_string(getpid()).c_str(), 1);
    } else {
        // Inherited from a shell or a unit file, it would make a live run
        // report the captured machine: a live run never replays.
        unsetenv(kReplayCaptureVariable);
        unsetenv(kReplayHostVariable);
    }

    RunReport report;
    report.replayedFrom = options.replay;
    report.time = std::time(nullptr);
    report.host = host_name();
    DefaultLayout layout = default_layout();
    RunSettings settings;
    settings.timeoutSeconds = options.timeoutSeconds;
    settings.run = deadline;
    if (!working_directory(options.compatDb, layout.compatDb, settings.workingDirectory, error))
        return usage_error(error);

    const std::vector<std::string>& paths = options.modules.empty() ? layout.modules : options.modules;
    LoadedModules modules;
    for (const std::string& path : paths)
        if (!load_module(path, options.timeoutSeconds, modules, error, deadline))
            report.errors.push_back({"module", path, error});
    if (options.list) {
        return finish("the list",
                      options.json ? render_list_json(modules.checks, report.errors)
                                   : render_list(modules.checks, report.errors),
                      report.errors.empty() ? 0 : 3);
    }

    // A check asked for may be missing because its module failed to load:
    // then the run reports that error and runs nothing else.
    const Check* target = nullptr;
    bool runNothing = false;
    if (!options.check.empty()) {
        auto found = std::find_if(modules.checks.begin(), modules.checks.end(),
                                  [&](const Check& check) { return check.name == options.check; });
        if (found == modules.checks.end() && report.errors.empty())
            return usage_error("no loaded module has a check named " + options.check);
        runNothing = found == modules.checks.end();
        target = runNothing ? nullptr : &*found;
    }

    const std::string acceptFile = config_dir() + "/accept";
    if (!read_accept_file(acceptFile, report.accepted, report.acceptOrigins, error))
        report.errors.push_back({"accept", acceptFile, error});
    for (const std::string& path : options.accept) {
        report.accepted.push_back(path);
        report.acceptOrigins.push_back({"--accept", 0});
    }
    // --write-expect writes the rules anew: the ones in force play no part.
    // Every file given counts; without one, the configuration folder's may be missing.
    ExpectRules rules;
    const std::vector<std::string> expectFiles =
        options.expect.empty() ? std::vector<std::string>{config_dir() + "/expect"} : options.expect;
    for (size_t i = 0; i < expectFiles.size() && !options.writeExpect; ++i) {
        const std::string& expectFile = expectFiles[i];
        std::string text;
        if (read_expect_file(expectFile, !options.expect.empty(), text, error))
            rules.add(expectFile, std::move(text));
        else
            report.errors.push_back({"expect", expectFile, error});
    }
    // The stack check judges the render nodes for the user that jobs run as.
    if (const std::string user = job_user(options.jobUser, rules); !user.empty())
        setenv("GPUWHY_JOB_USER", user.c_str(), 1);
    // The stack check probes each driver library within its own time-out,
    // and reads the loaders' relative paths from where checkhost was
    // started, not from the folder the checks work in.
    setenv("GPUWHY_TIMEOUT", std::to_string(options.timeoutSeconds).c_str(), 1);
    std::error_code noFolder;
    const std::filesystem::path started = std::filesystem::current_path(noFolder);
    if (!noFolder)
        setenv("GPUWHY_START_FOLDER", started.c_str(), 1);
    report.compat = inspect_compat_database(
        (std::filesystem::path(settings.workingDirectory.empty() ? "." : settings.workingDirectory) / kCompatDbName)
            .string(),
        deadline);
    add_compat_error(report.compat, !options.compatDb.empty(), report.errors);

    // Memory that runs out anywhere in the run ends the run, not checkhost:
    // it is the run's error, and what was found so far is still reported.
    try {
        if (!runNothing)
            report.results = run_in_order(modules.checks, target, settings);
        if (target != nullptr && report.results.size() < modules.checks.size())
            report.narrowedTo = target->name;
        judge_run(report, std::move(rules));
    } catch (const std::bad_alloc& failure) {
        // A check not judged is no check found sound.
        for (size_t i = report.verdicts.size(); i < report.results.size(); ++i) {
            report.verdicts.emplace_back();
            report.verdicts.back().checkName = report.results[i].check->name;
            report.verdicts.back().status = 3;
        }
        report.errors.push_back({"run", "", std::string("checkhost ran out of memory (") + failure.what() + ")"});
    }
    if (!report.errors.empty())
        report.status = 3;
    report.exitStatus = report.status;
    if (options.writeExpect) {
        for (const RunError& runError : report.errors)
            note(runError.kind + " " + runError.path + ": " + runError.reason);
        if (report.inventory.result == nullptr) {
            note("--write-expect: no check produced the GPU group to write the rules from");
            return 3;
        }
        // The node judged by the rules written: what fails with them in
        // force is a failure that no rule may hide, and the node is not the
        // healthy one to write the rules from.
        const std::string written = render_expect_file(report);
        ExpectRules writtenRules;
        writtenRules.add("--write-expect", written);
        judge_run_again(report, std::move(writtenRules));
        for (const std::string& finding : standing_failures(report))
            note("--write-expect: " + finding + " stands in the way: no rule is written to hide it");
        return finish("the expect file", written, report.status);
    }

    // The metrics first: a fleet watches them, and they need the least memory.
    try {
        if (!options.prometheus.empty() &&
            !replace_file(options.prometheus, [&](const FilePieces& put) { write_metrics(report, put); }, error)) {
            note("--prometheus: " + error);
            report.exitStatus = kOutputFailureStatus;
        }
    } catch (const std::bad_alloc& failure) {
        note(std::string("--prometheus: out of memory (") + failure.what() + ")");
        report.exitStatus = kOutputFailureStatus;
    }
    // The forms below read the documents' scans, not their texts: a large
    // document's text is let go before its report is put together.
    for (CheckResult& result : report.results) {
        std::string().swap(result.text);
        std::string().swap(result.groupCopies);
        result.groups.clear();
    }
    try {
        if (options.json) {
            // The documents' megabytes go out where they stand, not copied into one line.
            StandardOutput out("checkhost", "the report");
            write_json(report, out);
            return out.Close() ? report.exitStatus : kOutputFailureStatus;
        }
        if (options.brief)
            return finish("the report", render_brief(report), report.exitStatus);
        // A tree of many rules goes out in pieces, not as one text.
        StandardOutput out("checkhost", "the report");
        write_tree(report, TreeStyle{use_color(options.color), options.verbosity},
                   [&](std::string_view piece) { out.Write(piece.data(), piece.size()); });
        return out.Close() ? report.exitStatus : kOutputFailureStatus;
    } catch (const std::bad_alloc& failure) {
        note(std::string("the report cannot be written: out of memory (") + failure.what() + ")");
        return kOutputFailureStatus;
    }
}

} // namespace

int main(int argc, char** argv)
{
    stop_checks_on_ending_signals();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc& failure) {
        // Before the run or after its report: one line, and the run's ERROR.
        std::fprintf(stderr, "checkhost: out of memory (%s)\n", failure.what());
        return 3;
    }
}
