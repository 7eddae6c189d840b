#pragma once
// Runs one check's entry function in a child process of its own, so that a
// crash or a hang inside a vendor loader or driver costs only that check.
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

#include "check_module.h"
#include "settings/run_deadline.h"

// A child process that has done its part and is being stopped: reaped when
// this goes, by which time its ending (unmapping all a check loaded) has
// run beside checkhost's own work (the next checks, the report) instead of
// before it.
class EndingChild {
public:
    EndingChild() = default;
    explicit EndingChild(pid_t pid) : pid_(pid) {}
    ~EndingChild();
    EndingChild(EndingChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    EndingChild& operator=(EndingChild&& other) noexcept;

private:
    pid_t pid_ = -1;
};

struct ChildOutcome {
    bool ok = false;
    std::string document; // the text the check returned (or the part that arrived)
    std::string failure;  // what happened when !ok
    std::string errors;   // what the check and its commands wrote on standard error and output
    size_t errorsDropped = 0; // bytes of it beyond the bound, not kept
    EndingChild ending; // the child, when it was left to end on its own
};

// The child works in workingDirectory (when not empty). What the check and
// the commands it runs print on standard error or output is captured into
// errors (bounded), not shown. A child still running after timeoutSeconds,
// or at the run's end, is killed with its process group.
ChildOutcome run_in_child(check_entry_function entry, const std::string& input,
                          const std::string& workingDirectory, int timeoutSeconds, const RunDeadline& run = {});

// A check's process started before its input exists: it enters its working
// directory, runs the module's prepare_check for the check (where there is
// one) while the checks that supply its input run, then waits for the input.
// Dropped without finish_check, the process is stopped with its group.
class StartedCheck {
public:
    StartedCheck();
    ~StartedCheck();
    StartedCheck(StartedCheck&&) noexcept;
    StartedCheck& operator=(StartedCheck&&) noexcept;

    // False where no process could be started: the check then runs whole,
    // through run_in_child.
    bool Started() const { return process_ != nullptr; }

    struct Process;

private:
    friend StartedCheck start_check(check_entry_function, check_prepare_function, const std::string&,
                                    const std::string&);
    friend ChildOutcome finish_check(StartedCheck&, const std::string&, int, const RunDeadline&);
    std::unique_ptr<Process> process_;
};

StartedCheck start_check(check_entry_function entry, check_prepare_function prepare, const std::string& name,
                         const std::string& workingDirectory);

// Hands the started check its input, then waits for its document as
// run_in_child does, the time-out counted from now.
ChildOutcome finish_check(StartedCheck& started, const std::string& input, int timeoutSeconds,
                          const RunDeadline& run = {});
