// checkhost-slurm: checkhost for Slurm. As the HealthCheckProgram it drains
// this node with the cause when the run reaches the operator's threshold and
// resumes only a drain it made itself; as the Prolog it fails a job's start
// with the reason. It also holds gres.conf to the GPUs on the bus.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/host_config.h"
#include "slurm/gres_conf.h"
#include "slurm/gres_judge.h"
#include "slurm/job_access.h"
#include "slurm/node_state.h"
#include "slurm/program_run.h"
#include "slurm/run_summary.h"
#include "slurm/slurm_options.h"
#include "slurm/slurm_site.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void say(const std::string& text) { std::printf("%s\n", text.c_str()); }
void note(const std::string& text) { std::fprintf(stderr, "checkhost-slurm: %s\n", text.c_str()); }

std::string config_dir()
{
    const std::string given = variable("CHECKHOST_CONFIG_DIR");
    return given.empty() ? CHECKHOST_CONFIG_DIR : given;
}

// The checkhost installed (or built) in this program's own folder.
std::string checkhost_beside()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "/usr/bin/checkhost";
    const std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "checkhost";
}

// The worst of the run and gres.conf with the sentence that says it, and
// the first FAIL: a run whose worst is a check that could not look may
// still have found a fault, and that drains the node by default.
struct Judgement {
    int status = 0;
    std::string cause;
    std::string failCause;
    void add(int findingStatus, const std::string& sentence)
    {
        if (findingStatus > status || (findingStatus == status && cause.empty())) {
            status = findingStatus;
            cause = sentence;
        }
        if (findingStatus == 2 && failCause.empty())
            failCause = sentence;
    }
    // The line behind a drain at this threshold (2 FAIL, 3 ERROR); empty
    // when the node is not to be drained.
    std::string drain_line(int drainAt) const
    {
        if (status == 3 && drainAt == 3)
            return std::string("ERROR ") + cause;
        return failCause.empty() ? "" : "FAIL " + failCause;
    }
    std::string line() const
    {
        static const char* const kWords[] = {"OK", "WARNING", "FAIL", "ERROR"};
        return std::string(kWords[status]) + (cause.empty() ? "" : " " + cause);
    }
};

// checkhost's run, within the bound left for it: the stack check's bus
// comes with it.
RunSummary run_checkhost(const SlurmOptions& options, const std::string& jobUser, Clock::time_point end)
{
    std::vector<std::string> argv = {options.checkhost.empty() ? checkhost_beside() : options.checkhost, "--json",
                                     "--run-timeout",
                                     std::to_string(options.runTimeoutSeconds - 2 * kScontrolSeconds - 3)};
    if (!jobUser.empty())
        argv.insert(argv.end(), {"--job-user", jobUser});
    argv.insert(argv.end(), options.checkhostOptions.begin(), options.checkhostOptions.end());
    ProgramOutcome outcome = ProgramRun::run(argv, ProgramRun::environment_with({}), end);
    RunSummary summary;
    if (!outcome.started)
        summary.brief = "ERROR checkhost cannot be run: " + outcome.failure;
    else if (outcome.timedOut)
        summary.brief = "ERROR checkhost did not finish within its time and was stopped";
    else if (!RunSummaryReader::read(outcome.out, summary) || outcome.status > 3) {
        summary = RunSummary();
        summary.brief = "ERROR checkhost gave no report (exit status " + std::to_string(outcome.status) +
                        "): " + outcome.err.substr(0, outcome.err.find('\n'));
    }
    if (!summary.bus.read && summary.bus.why.empty())
        summary.bus.why = "checkhost gave no report";
    return summary;
}

int prolog(const SlurmOptions& options, const Judgement& judged, const GresConf& gres, const std::string& jobUser)
{
    Judgement job = judged;
    // The job's own GPUs, opened as its user by the kernel.
    // A gres.conf without File= (Count only, or AutoDetect) names no files to open.
    const std::string gpus = variable("SLURM_JOB_GPUS");
    std::vector<std::string> files, picked;
    for (const GresGpuLine& line : gres.gpus)
        files.insert(files.end(), line.files.begin(), line.files.end());
    if (!jobUser.empty() && !gpus.empty() && !files.empty()) {
        std::string error;
        if (!JobAccess::job_files(gpus, files, picked, error))
            job.add(3, error);
        for (const std::string& file : picked)
            if (const std::string why = JobAccess::open_as(jobUser, file); !why.empty())
                job.add(2, "job " + variable("SLURM_JOB_ID") + ": user " + jobUser + " cannot open its GPU " +
                               file + " (" + why + ")");
    }
    const std::string drain = job.drain_line(options.drainAt);
    if (drain.empty()) {
        say(job.line());
        return 0;
    }
    // slurmd fails the job's start, logs what the prolog printed and
    // drains the node itself.
    say(NodeStateRules::reason(drain));
    return 1;
}

int health_check(const SlurmOptions& options, const SlurmSite& site, const Judgement& judged, Clock::time_point end)
{
    const std::vector<std::string> env = ProgramRun::environment_with({"SLURM_CONF=" + site.config});
    auto scontrol = [&](std::vector<std::string> args) {
        args.insert(args.begin(), options.scontrol);
        return ProgramRun::run(args, env, std::min(end, Clock::now() + std::chrono::seconds(kScontrolSeconds)));
    };
    const std::string line = judged.line();
    ProgramOutcome shown = scontrol({"show", "node", "-o", site.nodeName});
    NodeState node;
    if (shown.status != 0 || !NodeStateRules::parse(shown.out, node)) {
        note("cannot read the state of node " + site.nodeName + " (named by " + site.nodeNameFrom + ", " +
             site.config + "): " + (shown.started ? shown.err + shown.out : shown.failure));
        say(line);
        return 2;
    }
    const std::string drain = judged.drain_line(options.drainAt);
    const std::string reason = NodeStateRules::reason(drain);
    const NodeAction action = NodeStateRules::decide(node, !drain.empty(), judged.status <= 1, reason);
    // slurmd logs a health check that exits other than 0 as failed.
    const int status = drain.empty() ? 0 : 1;
    if (action == NodeAction::LeaveAlone) {
        say(line + " (node " + site.nodeName + " left as it is: " + node.state +
            (node.reason.empty() ? "" : ", " + node.reason) + ")");
        return status;
    }
    if (action == NodeAction::None) {
        say(line);
        return status;
    }
    std::vector<std::string> update = {"update", "NodeName=" + site.nodeName};
    if (action == NodeAction::Drain)
        update.insert(update.end(), {"State=DRAIN", "Reason=" + reason});
    else
        update.push_back("State=RESUME");
    ProgramOutcome done = scontrol(update);
    const char* verb = action == NodeAction::Drain ? "drain" : "resume";
    if (done.status != 0) {
        note(std::string("cannot ") + verb + " node " + site.nodeName + ": " +
             (done.started ? done.err + done.out : done.failure));
        say(line);
        return 2;
    }
    say(line + " (node " + site.nodeName + (action == NodeAction::Drain ? " drained)" : " resumed)"));
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    std::string error;
    if (!SlurmOptionsParser::read_file(config_dir() + "/slurm", words, error)) {
        note(error);
        return 4;
    }
    // The file's "--" ends the file's own options, not the command line's.
    SlurmOptions options;
    if (!SlurmOptionsParser::parse(words, options, error) ||
        !SlurmOptionsParser::parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        note(error);
        std::fputs("Try 'checkhost-slurm --help'.\n", stderr);
        return 4;
    }
    if (options.help) {
        std::fputs(SlurmOptionsParser::usage().c_str(), stdout);
        return 0;
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.runTimeoutSeconds);
    const bool inProlog = options.prolog || variable("SLURM_SCRIPT_CONTEXT") == "prolog_slurmd";
    const std::string jobUser = inProlog ? variable("SLURM_JOB_USER") : "";
    const SlurmSite site = SlurmSiteFinder::find(options.slurmConf, options.gresConf, options.nodeName, options.slurmd);

    // checkhost may take all but the scontrol calls' share of the time.
    const RunSummary run =
        run_checkhost(options, jobUser, end - std::chrono::seconds(2 * kScontrolSeconds + 1));
    Judgement judged;
    judged.add(run.status, run.brief.substr(run.brief.find(' ') + 1));
    if (!run.firstFail.empty())
        judged.add(2, run.firstFail);
    const GresConf gres = GresConfReader::read(site.gresConf, site.nodeName);
    for (const GresFinding& finding : GresJudge::judge(gres, run.bus, site.nodeName))
        judged.add(finding.status, finding.sentence);
    return inProlog ? prolog(options, judged, gres, jobUser) : health_check(options, site, judged, end);
}
