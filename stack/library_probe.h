#pragma once
// Loading a driver library runs its code: a constructor that exits, a
// crash in its first call or a wait that never ends would take the whole
// check down with it and leave the culprit unnamed. Each library is
// therefore loaded and asked in a forked child of its own, bounded in time,
// and how that child ended is the library's own finding.
#include <chrono>
#include <functional>
#include <string>

// The probe child's side of its pipe.
struct ProbeReport {
    int fd = -1;
};

// In the probe child: the call it is about to make ("dlopen", "zeInit"),
// which names where it stopped if it never comes back.
void probe_step(const ProbeReport& report, const std::string& call);

struct ProbeOutcome {
    enum Ending { kAnswered, kExited, kSignalled, kTimedOut, kNotRun };
    Ending ending = kNotRun;
    std::string answer; // what the work returned (kAnswered)
    std::string step;   // the last call the child announced
    int code = 0;       // the exit status or the signal
    double seconds = 0; // the bound it ran under
    std::string why;    // kNotRun: why no child ran
};

// "exits with status 0 in dlopen", "is killed by signal 11 (SIGSEGV) in
// zeInit", "does not return from dlopen within 15 s", "could not be probed:
// ..."; empty when the child answered.
std::string probe_ending_text(const ProbeOutcome& outcome);

// The time the probes of one check run may take: a quarter of the check's
// own time-out each, and together three quarters of it, so that the check
// still writes its document within its time-out when libraries hang.
struct ProbeClock {
    double checkSeconds = 60;
    double each = 15;
    std::chrono::steady_clock::time_point end;
};

// checkhost hands a check its --timeout in GPUWHY_TIMEOUT; without it (gpuwhy
// run by hand) the check's time is checkhost's default, 60 s.
ProbeClock probe_clock();

// The bound of the next probe; 0 once the probes' time is spent.
double next_probe_bound(const ProbeClock& clock);

// Runs work in a forked child that has entered folder (when not empty) and
// whose standard output goes to standard error, so that nothing a library
// prints enters the document. The child is killed after seconds, and always
// reaped; no descriptor of it stays open.
ProbeOutcome run_probe(const std::function<std::string(const ProbeReport&)>& work, const std::string& folder,
                       double seconds);

// run_probe under the clock's next bound, in the folder the loaders' relative
// paths are read from; false, with nothing run, once the probes' time is spent.
bool probe_in_time(const ProbeClock& clock, const std::function<std::string(const ProbeReport&)>& work,
                   ProbeOutcome& outcome);
