#pragma once
// The GPU check's dealings with the outside, captured or replayed. The
// backends hand every entry point they bind to Wrap, and ask through here
// for the loader package look-up and the one setting the report shows. A
// capture run records each call with its answer; a replay run puts the
// replay drivers behind the real loaders for this process and answers from
// the capture what the loaders keep to themselves. Otherwise nothing changes.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "capture_file.h"

class DriverJournal {
public:
    virtual ~DriverJournal();

    // Records every call from now on.
    static void StartCapture();
    static const Capture& Captured();

    // What a replay cannot do without.
    enum class ReplayProblem { None, Capture, Machine };
    // Replays the capture at path in this process: the replay drivers stand
    // behind the loaders from now on. On failure the problem and one line.
    static ReplayProblem StartReplay(const std::string& path, std::string& error);

    // Called by a backend for each entry point it bound into slot (a
    // function pointer of the entry point's type).
    static void Wrap(const char* name, void* slot);
    // Before a loader is opened: true when the capture says its binding
    // failed, with the captured text.
    static bool ReplayedBindingFailure(const char* api, std::string& text);
    // After a binding: the library opened, or the error text.
    static void NoteBinding(const char* api, bool bound, const std::string& text);
    // A command whose output the report shows, run, recorded or replayed.
    static int RunCommand(const char* command, std::string& output, int (*run)(const char*, std::string&));
    // An environment setting the report shows; null when unset.
    static const char* Setting(const char* name);
};

// The variable that names the capture to the replay drivers, and to the
// module run by a host that replays.
constexpr const char kReplayCaptureVariable[] = "GRAVIK_REPLAY_CAPTURE";
// The process number of the host that replays; the module obeys the
// capture variable only in that host or a check process it started, never
// when the variable is inherited by some other run.
constexpr const char kReplayHostVariable[] = "GRAVIK_REPLAY_HOST";

// The capture a host that replays names to the modules it runs; null when
// none, or when the variables were inherited from some other run.
inline const char* capture_the_host_replays()
{
    const char* host = std::getenv(kReplayHostVariable);
    const char* capture = std::getenv(kReplayCaptureVariable);
    if (host == nullptr || capture == nullptr || *capture == '\0')
        return nullptr;
    return std::to_string(getpid()) == host || std::to_string(getppid()) == host ? capture : nullptr;
}
