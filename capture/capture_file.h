#pragma once
// A capture: everything the GPU check learnt from outside the program in one
// run (each OpenCL and Level Zero call with its answer, what the loaders did,
// the loader package look-up and the one setting the report shows), and its
// file form. gravik writes it; the replay drivers and gravik read it back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The kinds of handle a call names or lists; a capture holds each handle as
// its index among the handles of its kind, in the order they were first seen.
enum class HandleKind { None, Platform, ClDevice, Driver, Device, Frequency, Memory, Count };

// What one call asked.
struct CallQuestion {
    std::string entry;     // the API function's name
    int64_t object = -1;   // index of the handle asked about; -1: none or null
    uint64_t param = 0;    // info parameter, device type or init flags
    uint64_t size = 0;     // buffer bytes, or list entries / the count given
    bool buffer = false;   // a buffer or list was given
    bool wantsSize = false; // a size or count return was given

    // The text two equal questions share.
    std::string Key() const;
};

// What the driver (or loader) answered.
struct CallAnswer {
    int64_t result = 0;
    std::optional<uint64_t> size;       // the size or count returned
    std::optional<std::string> bytes;   // what was written into the buffer
    std::optional<std::vector<int64_t>> handles; // the handles listed, as indexes; -1: null
};

struct Capture {
    struct Loader {
        std::string api; // "OpenCL" or "Level Zero"
        bool bound = false;
        std::string text; // the library that was opened, or the error text
    };
    struct Command {
        std::string command;
        int status = 0;
        std::string output;
    };
    std::vector<Loader> loaders;
    std::vector<Command> commands;
    // The settings the report shows, by name; no value: not set.
    std::map<std::string, std::optional<std::string>> settings;
    std::vector<std::pair<CallQuestion, CallAnswer>> calls;
    // The stack check's STACK group as compact JSON text (stack_replay.h);
    // none in a capture written without it.
    std::optional<std::string> stack;
};

// Limits of a capture that is read: beyond them it is refused as absurd.
// Handle indexes are bounded as driver counts are elsewhere: far above any
// machine, far below what would make a replay driver allocate without end.
constexpr uint64_t kCaptureMaxBytes = 64u << 20;
constexpr uint64_t kCaptureMaxCalls = 1u << 20;
constexpr int64_t kCaptureMaxHandles = 1 << 16;

constexpr int kCaptureFormatVersion = 1;

// A replayed document is at most this many times the size of its capture
// (measured by bench/replay_scale.py on captures made to inflate it).
constexpr uint64_t kCaptureDocumentFactor = 64;

// The entry points a capture may name, the kinds of handle each one asks
// about and lists, and for those that fill a buffer the bytes of one entry
// of it (1: the size given is in bytes; else the size is a count of records
// of that many bytes).
struct CaptureEntry {
    const char* name;
    HandleKind object;
    HandleKind listed;
    uint64_t unit;
};

// The bytes of one extension record (ze_driver_extension_properties_t).
constexpr uint64_t kCaptureExtensionRecordBytes = 260;
const CaptureEntry* find_capture_entry(const std::string& name);

// The capture as JSON text.
std::string capture_text(const Capture& capture);

// Reads and checks a capture file; false with one line saying why. Only a
// regular file is opened, never waited on. A capture is checked whole: each
// count no larger than the handles or records it holds, each answer holding
// every byte it says it wrote, each handle listed by one list and asked
// about. So a replay hands a caller only captured bytes, and its document is
// bounded by the capture: at most kCaptureDocumentFactor times its size.
// keep, when given, says which calls to keep (by entry point); the others
// are checked all the same.
using CallFilter = bool (*)(const std::string& entry);
bool read_capture(const std::string& path, Capture& capture, std::string& error, CallFilter keep = nullptr);
bool parse_capture(const std::string& text, Capture& capture, std::string& error, CallFilter keep = nullptr);

// The answers of a capture by question, each given in the order it was
// captured; a question asked more often than captured gets the last answer
// again, as a driver answers the same question alike.
class CaptureAnswers {
public:
    explicit CaptureAnswers(Capture capture);
    // The capture answered from.
    const Capture& Held() const { return capture_; }
    // Null when the capture never saw the question.
    const CallAnswer* Next(const CallQuestion& question);
    // One more than the highest index of the kind that the capture holds.
    int64_t HandleCount(HandleKind kind) const { return counts_[static_cast<int>(kind)]; }

private:
    struct Queue {
        std::vector<const CallAnswer*> answers;
        size_t next = 0;
    };
    Capture capture_;
    std::unordered_map<std::string, Queue> queues_;
    int64_t counts_[static_cast<int>(HandleKind::Count)] = {};
};
