/*
 * Stands between the program and the OpenCL and Level Zero loaders, so that one run can be
 * recorded and later played back. Wrap swaps a bound function pointer for a wrapper; in capture
 * the wrapper calls the real function and stores question and answer, in replay the loaders are
 * pointed at replay drivers and just zeInit and clGetPlatformIDs are answered here. Loader
 * bindings, shell commands and settings pass through the same mode switch. All of it shares one
 * process-wide state that takes no lock, and StartCapture or StartReplay has to run before Wrap,
 * which picks the wrapper by the mode it finds.
 */
#include "driver_journal.h"

#include <CL/cl.h>
#include <dlfcn.h>
#include <level_zero/ze_api.h>
#include <level_zero/zes_api.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Live passes everything through. ReplayFailed makes ReplayedBindingFailure refuse each loader
// with the stored reason, while commands and settings still run as in Live.
enum class Mode { Live, Capture, Replay, ReplayFailed };

// A successful StartReplay moves the capture into answers and leaves the member here empty, so
// code that reads in either phase has to go through Held().
struct State {
    Mode mode = Mode::Live;
    Capture capture;                          // recorded, or the one replayed
    std::unique_ptr<CaptureAnswers> answers;  // replay
    std::string replayError;                  // ReplayFailed
    // Owns the text behind the pointers Setting returns in replay. Map nodes do not move, so
    // adding another name leaves earlier pointers valid.
    std::map<std::string, std::string> settingValues;
    // One map per kind, from handle address to index: the same address seen as two kinds gets an
    // index in each, counted separately.
    std::unordered_map<const void*, int64_t> handles[static_cast<int>(HandleKind::Count)];
    // The capture recorded, or the one replayed (held by its answers).
    const Capture& Held() const { return answers != nullptr ? answers->Held() : capture; }
};

State& state()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static State journal;
    return journal;
}

// ---- Handles as indexes ------------------------------------------------------

int64_t index_of(HandleKind kind, const void* handle)
{
    // The same -1 that CallQuestion and CallAnswer use for none or null; a null handle therefore
    // never takes up an index.
    if (handle == nullptr || kind == HandleKind::None)
        return -1;
    std::unordered_map<const void*, int64_t>& seen = state().handles[static_cast<int>(kind)];
    // The size is read before the insertion, so a new handle gets the next free index and a known
    // one keeps its own: handles A, B, A give 0, 1, 0.
    return seen.emplace(handle, static_cast<int64_t>(seen.size())).first->second;
}

// ---- Entry points ------------------------------------------------------------

// Rows in the order of the table below.
enum Entry {
    ClGetPlatformIDs, ClGetPlatformInfo, ClGetDeviceIDs, ClGetDeviceInfo,
    ZeInit, ZeDriverGet, ZeDriverGetApiVersion, ZeDriverGetProperties, ZeDriverGetIpcProperties,
    ZeDriverGetExtensionProperties, ZeDeviceGet, ZeDeviceGetProperties, ZeDeviceGetComputeProperties,
    ZesDeviceEnumFrequencyDomains, ZesFrequencyGetProperties, ZesDeviceEnumMemoryModules, ZesMemoryGetBandwidth,
    ZesDevicePciGetProperties, EntryCount
};

// The functions Wrap found in the slots, by Entry. A wrapper calls through this table, so its row
// must be filled before the wrapper can be reached.
void* g_real[EntryCount] = {};
// Null until Wrap has seen the entry; question() makes a string of it, so no question may be built
// for an entry that was not wrapped.
const char* g_names[EntryCount] = {};

// The table has lost the type, so the compiler cannot check the cast: Function must match the
// API's signature and calling convention exactly.
template <Entry E, typename Function> Function real() { return reinterpret_cast<Function>(g_real[E]); }

// Building a question can change state: a handle not seen before is given its index here. Wrappers
// build it before the real call, so a handle asked about is numbered ahead of those the call
// lists.
CallQuestion question(Entry e, HandleKind kind, const void* object, uint64_t param, uint64_t size, bool buffer,
                      bool wantsSize)
{
    CallQuestion q;
    q.entry = g_names[e];
    q.object = index_of(kind, object);
    q.param = param;
    q.size = size;
    q.buffer = buffer;
    q.wantsSize = wantsSize;
    return q;
}

// Appended in call order, which matters because CaptureAnswers gives repeated questions their
// answers in the order captured.
void record(const CallQuestion& q, const CallAnswer& a) { state().capture.calls.emplace_back(q, a); }

// A list the caller gave room for: its slots are cleared first (up to the
// bound), so those the driver leaves alone read as null, never as whatever
// the room held; trailing nulls are not kept.
template <typename Handle> void clear_list(Handle* list, uint64_t entries)
{
    if (list != nullptr)
        std::fill(list, list + std::min<uint64_t>(entries, kCaptureMaxHandles), Handle{});
}

// Turns the listed handles into indexes, numbering new ones in list order. The caller passes how
// many slots count as written, already limited to the room it gave.
template <typename Handle> std::vector<int64_t> list_indexes(HandleKind kind, Handle* list, uint64_t written)
{
    std::vector<int64_t> indexes;
    for (uint64_t i = 0; i < std::min<uint64_t>(written, kCaptureMaxHandles); ++i)
        indexes.push_back(index_of(kind, list[i]));
    // Only nulls at the end go; one in the middle stays to keep positions. With A and B new, the
    // list A, null, B, null becomes 0, -1, 1, -1 and is kept as 0, -1, 1.
    while (!indexes.empty() && indexes.back() == -1)
        indexes.pop_back();
    return indexes;
}

// The records are stored as raw bytes and measured by the header's constant, which does not
// include the Level Zero headers; a struct of another size has to stop the build.
static_assert(sizeof(ze_driver_extension_properties_t) == kCaptureExtensionRecordBytes,
              "a capture's extension records are this loader's");

// Bytes a driver says it wrote are kept up to this bound.
constexpr size_t kMaxAnswerBytes = 16u << 20;

// clGetPlatformInfo, clGetDeviceInfo.
template <Entry E, HandleKind Kind, typename Handle>
cl_int CL_API_CALL captured_cl_info(Handle handle, cl_uint param, size_t size, void* value, size_t* sizeReturned)
{
    CallQuestion q = question(E, Kind, handle, param, size, value != nullptr, sizeReturned != nullptr);
    CallAnswer a;
    a.result = real<E, cl_int(CL_API_CALL*)(Handle, cl_uint, size_t, void*, size_t*)>()(handle, param, size, value,
                                                                                        sizeReturned);
    if (a.result == CL_SUCCESS) {
        // The out parameters are read only after success; a failing call is recorded as its result
        // alone.
        if (sizeReturned != nullptr)
            a.size = *sizeReturned;
        if (value != nullptr) {
            // The smallest of the three limits, so nothing past the caller's buffer is read. A
            // 256-byte buffer with 17 bytes reported keeps 17; without a size return the driver's
            // count is unknown and all 256 are kept.
            size_t written = std::min({size, sizeReturned != nullptr ? *sizeReturned : size, kMaxAnswerBytes});
            // Built with an explicit length because the value may be binary or hold zero bytes, at
            // which a plain C string would end.
            a.bytes = std::string(static_cast<const char*>(value), written);
        }
    }
    record(q, a);
    return a.result;
}

cl_int CL_API_CALL captured_cl_platforms(cl_uint entries, cl_platform_id* list, cl_uint* count)
{
    CallQuestion q = question(ClGetPlatformIDs, HandleKind::None, nullptr, 0, entries, list != nullptr, count != nullptr);
    // Has to come before the real call, or it would wipe the driver's answer.
    clear_list(list, entries);
    CallAnswer a;
    a.result = real<ClGetPlatformIDs, decltype(&clGetPlatformIDs)>()(entries, list, count);
    if (a.result == CL_SUCCESS) {
        if (count != nullptr)
            a.size = *count;
        // The count may exceed the room given: with one entry of room and three platforms, size is
        // 3 while handles holds a single index.
        if (list != nullptr)
            a.handles = list_indexes(HandleKind::Platform, list, count != nullptr ? std::min(*count, entries) : entries);
    }
    record(q, a);
    return a.result;
}

cl_int CL_API_CALL captured_cl_devices(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                       cl_device_id* list, cl_uint* count)
{
    // The device type travels in param, so asking one platform for GPUs and for all devices makes
    // two distinct questions.
    CallQuestion q = question(ClGetDeviceIDs, HandleKind::Platform, platform, type, entries, list != nullptr,
                              count != nullptr);
    clear_list(list, entries);
    CallAnswer a;
    a.result = real<ClGetDeviceIDs, decltype(&clGetDeviceIDs)>()(platform, type, entries, list, count);
    // A platform without a matching device answers CL_DEVICE_NOT_FOUND, which is not success: the
    // result is kept, with no size and no handles.
    if (a.result == CL_SUCCESS) {
        if (count != nullptr)
            a.size = *count;
        if (list != nullptr)
            a.handles = list_indexes(HandleKind::ClDevice, list, count != nullptr ? std::min(*count, entries) : entries);
    }
    record(q, a);
    return a.result;
}

ze_result_t ZE_APICALL captured_ze_init(ze_init_flags_t flags)
{
    // replayed_ze_init builds its question with these same values; if one side changes, the other
    // must too, or the captured answer is no longer found.
    CallQuestion q = question(ZeInit, HandleKind::None, nullptr, flags, 0, false, false);
    CallAnswer a;
    a.result = real<ZeInit, decltype(&zeInit)>()(flags);
    record(q, a);
    return static_cast<ze_result_t>(a.result);
}

// A count-and-list query: the count given and returned, the handles listed.
template <HandleKind Listed, typename Handle>
void answer_list(CallAnswer& a, uint32_t countGiven, const uint32_t* count, Handle* list)
{
    // Level Zero uses one variable for the room given and the number returned, hence the separate
    // countGiven. The usual pair of calls gives 0 with no list and records size 2 without handles,
    // then gives 2 with a list and records size 2 with both indexes.
    if (a.result != ZE_RESULT_SUCCESS || count == nullptr)
        return;
    a.size = *count;
    if (list != nullptr)
        a.handles = list_indexes(Listed, list, std::min(*count, countGiven));
}

ze_result_t ZE_APICALL captured_ze_drivers(uint32_t* count, ze_driver_handle_t* list)
{
    // Copied before the call, which overwrites *count; both the question and the limit on the list
    // need the value the caller gave.
    uint32_t given = count != nullptr ? *count : 0;
    CallQuestion q = question(ZeDriverGet, HandleKind::None, nullptr, 0, given, list != nullptr, count != nullptr);
    clear_list(list, given);
    CallAnswer a;
    a.result = real<ZeDriverGet, decltype(&zeDriverGet)>()(count, list);
    answer_list<HandleKind::Driver>(a, given, count, list);
    record(q, a);
    return static_cast<ze_result_t>(a.result);
}

// zeDeviceGet, zesDeviceEnumFrequencyDomains, zesDeviceEnumMemoryModules.
template <Entry E, HandleKind Kind, HandleKind Listed, typename Parent, typename Handle>
ze_result_t ZE_APICALL captured_ze_list(Parent parent, uint32_t* count, Handle* list)
{
    uint32_t given = count != nullptr ? *count : 0;
    // Core and Sysman device handles are both recorded as HandleKind::Device, so a device handle
    // used with either API keeps one index.
    CallQuestion q = question(E, Kind, parent, 0, given, list != nullptr, count != nullptr);
    clear_list(list, given);
    CallAnswer a;
    a.result = real<E, ze_result_t(ZE_APICALL*)(Parent, uint32_t*, Handle*)>()(parent, count, list);
    answer_list<Listed>(a, given, count, list);
    record(q, a);
    return static_cast<ze_result_t>(a.result);
}

// The queries that fill one record.
template <Entry E, HandleKind Kind, typename Handle, typename Record>
ze_result_t ZE_APICALL captured_ze_record(Handle handle, Record* record_)
{
    // These calls take no size, so the record's own size stands in as the buffer size of the
    // question.
    CallQuestion q = question(E, Kind, handle, 0, sizeof(Record), record_ != nullptr, false);
    CallAnswer a;
    a.result = real<E, ze_result_t(ZE_APICALL*)(Handle, Record*)>()(handle, record_);
    // A raw copy of the whole record, including fields the caller filled in before the call; its
    // layout is that of the headers this was built with.
    if (a.result == ZE_RESULT_SUCCESS && record_ != nullptr)
        a.bytes = std::string(reinterpret_cast<const char*>(record_), sizeof(Record));
    record(q, a);
    return static_cast<ze_result_t>(a.result);
}

ze_result_t ZE_APICALL captured_ze_extensions(ze_driver_handle_t driver, uint32_t* count,
                                              ze_driver_extension_properties_t* list)
{
    uint32_t given = count != nullptr ? *count : 0;
    CallQuestion q = question(ZeDriverGetExtensionProperties, HandleKind::Driver, driver, 0, given, list != nullptr,
                              count != nullptr);
    CallAnswer a;
    a.result = real<ZeDriverGetExtensionProperties, decltype(&zeDriverGetExtensionProperties)>()(driver, count, list);
    if (a.result == ZE_RESULT_SUCCESS && count != nullptr) {
        a.size = *count;
        if (list != nullptr) {
            // The byte bound is divided into whole records first, so the copy never ends inside
            // one: 16 MiB holds 64527 records of 260 bytes. With room for 10 and 3 returned, 3
            // records or 780 bytes are kept.
            size_t records = std::min<uint64_t>({*count, given, kMaxAnswerBytes / sizeof *list});
            a.bytes = std::string(reinterpret_cast<const char*>(list), records * sizeof *list);
        }
    }
    record(q, a);
    return static_cast<ze_result_t>(a.result);
}

// ---- Replay of what the loaders answer themselves ----------------------------

// Debian's Level Zero loader cannot pass on a failing zeInit (it stops the
// process), so a captured failure is answered here and the loader left alone.
ze_result_t ZE_APICALL replayed_ze_init(ze_init_flags_t flags)
{
    // Null here means the capture never saw zeInit with these flags; that is answered as an
    // uninitialised driver, without calling the loader.
    const CallAnswer* a = state().answers->Next(question(ZeInit, HandleKind::None, nullptr, flags, 0, false, false));
    if (a == nullptr)
        return ZE_RESULT_ERROR_UNINITIALIZED;
    if (a->result != ZE_RESULT_SUCCESS)
        return static_cast<ze_result_t>(a->result);
    // A captured success is not simply returned: the loader has to run its own initialisation
    // before it can pass later calls to the replay driver, and its result is what the caller sees.
    return real<ZeInit, decltype(&zeInit)>()(flags);
}

// The ICD loader answers the platform list itself from the platforms of its
// drivers: the list comes from it (the replay driver's platforms, in the
// captured order), the result and count from the capture, which may hold
// what no loader of this machine would say.
cl_int CL_API_CALL replayed_cl_platforms(cl_uint entries, cl_platform_id* list, cl_uint* count)
{
    CallQuestion q = question(ClGetPlatformIDs, HandleKind::None, nullptr, 0, entries, list != nullptr, count != nullptr);
    clear_list(list, entries);
    cl_uint loaderCount = 0;
    // The loader counts into a local so that the caller's count is written once, from the capture.
    // It is passed only if the caller asked for a count, which leaves the combination of arguments
    // the loader checks unchanged.
    cl_int loaderResult = real<ClGetPlatformIDs, decltype(&clGetPlatformIDs)>()(entries, list, count != nullptr ? &loaderCount : nullptr);
    const CallAnswer* a = state().answers->Next(q);
    if (a == nullptr)
        return CL_INVALID_VALUE;
    // A captured answer without a size, such as a failure, falls back to the loader's count, which
    // is 0 if the loader wrote none.
    if (count != nullptr)
        *count = a->size ? static_cast<cl_uint>(*a->size) : loaderCount;
    // If the loader failed, whatever it left in the list is cleared, since the result returned
    // below is the captured one and may say success.
    if (list != nullptr && loaderResult != CL_SUCCESS)
        std::fill(list, list + std::min<uint64_t>(entries, kCaptureMaxHandles), nullptr);
    return static_cast<cl_int>(a->result);
}

struct Wrapper {
    Entry entry;
    const char* name;
    void* captured;
    void* replayed; // null: the replay driver answers
};

template <typename Function> void* address(Function function) { return reinterpret_cast<void*>(function); }

// The void pointers hide the signatures, so each row must name the same Entry in its first field
// and its template argument, with the handle and record types of that API function. A function
// without a row is left as it was bound, neither recorded nor replaced.
const Wrapper kWrappers[] = {
    {ClGetPlatformIDs, "clGetPlatformIDs", address(captured_cl_platforms), address(replayed_cl_platforms)},
    {ClGetPlatformInfo, "clGetPlatformInfo",
     address(captured_cl_info<ClGetPlatformInfo, HandleKind::Platform, cl_platform_id>), nullptr},
    {ClGetDeviceIDs, "clGetDeviceIDs", address(captured_cl_devices), nullptr},
    {ClGetDeviceInfo, "clGetDeviceInfo", address(captured_cl_info<ClGetDeviceInfo, HandleKind::ClDevice, cl_device_id>),
     nullptr},
    {ZeInit, "zeInit", address(captured_ze_init), address(replayed_ze_init)},
    {ZeDriverGet, "zeDriverGet", address(captured_ze_drivers), nullptr},
    {ZeDriverGetApiVersion, "zeDriverGetApiVersion",
     address(captured_ze_record<ZeDriverGetApiVersion, HandleKind::Driver, ze_driver_handle_t, ze_api_version_t>),
     nullptr},
    {ZeDriverGetProperties, "zeDriverGetProperties",
     address(captured_ze_record<ZeDriverGetProperties, HandleKind::Driver, ze_driver_handle_t, ze_driver_properties_t>),
     nullptr},
    {ZeDriverGetIpcProperties, "zeDriverGetIpcProperties",
     address(captured_ze_record<ZeDriverGetIpcProperties, HandleKind::Driver, ze_driver_handle_t,
                                ze_driver_ipc_properties_t>),
     nullptr},
    {ZeDriverGetExtensionProperties, "zeDriverGetExtensionProperties", address(captured_ze_extensions), nullptr},
    {ZeDeviceGet, "zeDeviceGet",
     address(captured_ze_list<ZeDeviceGet, HandleKind::Driver, HandleKind::Device, ze_driver_handle_t,
                              ze_device_handle_t>),
     nullptr},
    {ZeDeviceGetProperties, "zeDeviceGetProperties",
     address(captured_ze_record<ZeDeviceGetProperties, HandleKind::Device, ze_device_handle_t, ze_device_properties_t>),
     nullptr},
    {ZeDeviceGetComputeProperties, "zeDeviceGetComputeProperties",
     address(captured_ze_record<ZeDeviceGetComputeProperties, HandleKind::Device, ze_device_handle_t,
                                ze_device_compute_properties_t>),
     nullptr},
    {ZesDeviceEnumFrequencyDomains, "zesDeviceEnumFrequencyDomains",
     address(captured_ze_list<ZesDeviceEnumFrequencyDomains, HandleKind::Device, HandleKind::Frequency,
                              zes_device_handle_t, zes_freq_handle_t>),
     nullptr},
    {ZesFrequencyGetProperties, "zesFrequencyGetProperties",
     address(captured_ze_record<ZesFrequencyGetProperties, HandleKind::Frequency, zes_freq_handle_t,
                                zes_freq_properties_t>),
     nullptr},
    {ZesDeviceEnumMemoryModules, "zesDeviceEnumMemoryModules",
     address(captured_ze_list<ZesDeviceEnumMemoryModules, HandleKind::Device, HandleKind::Memory, zes_device_handle_t,
                              zes_mem_handle_t>),
     nullptr},
    {ZesMemoryGetBandwidth, "zesMemoryGetBandwidth",
     address(captured_ze_record<ZesMemoryGetBandwidth, HandleKind::Memory, zes_mem_handle_t, zes_mem_bandwidth_t>),
     nullptr},
    {ZesDevicePciGetProperties, "zesDevicePciGetProperties",
     address(captured_ze_record<ZesDevicePciGetProperties, HandleKind::Device, zes_device_handle_t,
                                zes_pci_properties_t>),
     nullptr},
};

// ---- Replay set-up -------------------------------------------------------------

const char kOpenClReplayDriver[] = "libgravik-replay-opencl.so";
const char kLevelZeroReplayDriver[] = "libgravik-replay-levelzero.so";

// What makes Debian's loaders load code other than the drivers named to
// them: the OpenCL layers; Level Zero's validation and tracing layers, its
// intercept layer and its null driver; and other vendor folders.
const char* const kLoaderCodeVariables[] = {
    "OPENCL_LAYERS", "OCL_ICD_FILENAMES", "OPENCL_VENDOR_PATH",
    "ZE_ENABLE_VALIDATION_LAYER", "ZE_ENABLE_TRACING_LAYER", "ZE_ENABLE_LOADER_INTERCEPT",
    "ZE_ENABLE_NULL_DRIVER", "ZE_ENABLE_PARAMETER_VALIDATION", "ZE_ENABLE_HANDLE_LIFETIME",
    "ZET_ENABLE_API_TRACING_EXP",
};

// The folder of the program or library this code is part of.
std::filesystem::path own_folder()
{
    namespace fs = std::filesystem;
    // dladdr names the binary that holds this function. For a shared library that path is used;
    // for the main program it may be just the name it was started by, so /proc/self/exe is read
    // instead.
    Dl_info info{};
    std::error_code error;
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, ".so") != nullptr)
        return fs::absolute(info.dli_fname, error).parent_path();
    return fs::read_symlink("/proc/self/exe", error).parent_path();
}

// The replay drivers: beside a module or the build tree's program, or where
// the package installs them relative to the installed program.
std::string replay_driver_folder()
{
    namespace fs = std::filesystem;
    // Both drivers must lie in the same folder; one that holds a single driver is passed over, and
    // the first complete one wins.
    const fs::path self = own_folder();
    std::error_code error;
    for (const fs::path& folder : {self / "replay", self / GRAVIK_REPLAY_FROM_BIN})
        if (fs::is_regular_file(folder / kOpenClReplayDriver, error) &&
            fs::is_regular_file(folder / kLevelZeroReplayDriver, error))
            return folder.lexically_normal().string();
    return "";
}

bool loader_opens(const char* const (&names)[2])
{
    // The handle is not closed, so a loader opened here stays in the process; StartReplay
    // therefore sets the environment before calling this.
    for (const char* name : names)
        if (dlopen(name, RTLD_LAZY) != nullptr)
            return true;
    return false;
}

// Works on both sides of the move in StartReplay, because Held() picks the capture in use. If an
// API was noted twice, the first entry counts.
const Capture::Loader* captured_loader(const char* api)
{
    for (const Capture::Loader& loader : state().Held().loaders)
        if (loader.api == api)
            return &loader;
    return nullptr;
}

} // namespace

DriverJournal::~DriverJournal() = default;

// Does not clear what is already recorded, and pointers wrapped earlier keep the behaviour they
// were given then.
void DriverJournal::StartCapture() { state().mode = Mode::Capture; }

// Refers to the live recording, which grows with each wrapped call, so read it once the calls of
// interest are done.
const Capture& DriverJournal::Captured() { return state().capture; }

DriverJournal::ReplayProblem DriverJournal::StartReplay(const std::string& path, std::string& error)
{
    State& journal = state();
    // Set first, so that each early return below leaves the journal refusing to bind; only the
    // last step changes it to Replay.
    journal.mode = Mode::ReplayFailed;
    // The replay drivers answer the calls; gravik keeps the few the loaders
    // answer themselves.
    static const auto kept = [](const std::string& entry) { return entry == "zeInit" || entry == "clGetPlatformIDs"; };
    if (!read_capture(path, journal.capture, error, kept)) {
        journal.replayError = error;
        return ReplayProblem::Capture;
    }
    std::string folder = replay_driver_folder();
    if (folder.empty()) {
        error = std::string("the replay drivers (") + kOpenClReplayDriver + ", " + kLevelZeroReplayDriver +
                ") are not installed beside gravik";
        journal.replayError = error;
        return ReplayProblem::Machine;
    }
    // A replay driver that is there but cannot be loaded (empty, of another
    // machine) is this machine's problem, as a missing one is.
    for (const char* driver : {kOpenClReplayDriver, kLevelZeroReplayDriver}) {
        const std::string library = folder + "/" + driver;
        void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            // Read at once, because a later dl call may replace or clear the message.
            const char* why = dlerror();
            error = "the replay driver " + library + " cannot be loaded: " + (why != nullptr ? why : "unknown error");
            journal.replayError = error;
            return ReplayProblem::Machine;
        }
        // The load was only a trial; the loaders open the driver themselves through the variables
        // set below.
        dlclose(handle);
    }
    // Read once per process by the loaders and the replay drivers; the
    // machine's own drivers are never named, so never loaded, and nothing
    // the loaders would load besides them (layers, a null driver).
    for (const char* variable : kLoaderCodeVariables)
        unsetenv(variable);
    std::error_code ignored;
    // Made absolute so that a later change of working folder does not matter. The final 1 in these
    // calls overwrites a value already in the environment.
    setenv(kReplayCaptureVariable, std::filesystem::absolute(path, ignored).c_str(), 1);
    setenv("OCL_ICD_VENDORS", (folder + "/" + kOpenClReplayDriver).c_str(), 1);
    setenv("ZE_ENABLE_ALT_DRIVERS", (folder + "/" + kLevelZeroReplayDriver).c_str(), 1);
    static const char* const kOpenClLoaders[2] = {"libOpenCL.so", "libOpenCL.so.1"};
    static const char* const kLevelZeroLoaders[2] = {"libze_loader.so", "libze_loader.so.1"};
    const struct {
        const char* api;
        const char* const (&names)[2];
        const char* package;
    } kLoaders[] = {{"OpenCL", kOpenClLoaders, "ocl-icd-libopencl1"}, {"Level Zero", kLevelZeroLoaders, "libze1"}};
    for (const auto& loader : kLoaders) {
        const Capture::Loader* captured = captured_loader(loader.api);
        // Only a loader the capture says was bound is needed here. One that failed then is
        // answered by ReplayedBindingFailure, so its capture can be replayed on a machine without
        // that loader.
        if (captured != nullptr && captured->bound && !loader_opens(loader.names)) {
            error = std::string("the ") + loader.api + " loader cannot be opened here; replaying needs " +
                    loader.package;
            journal.replayError = error;
            return ReplayProblem::Machine;
        }
    }
    // The answers must exist before the mode changes, since the replay wrappers and Held() rely on
    // them. From here on journal.capture is moved from.
    journal.answers = std::make_unique<CaptureAnswers>(std::move(journal.capture));
    journal.mode = Mode::Replay;
    return ReplayProblem::None;
}

// slot is the address of a function pointer whose type is not known here, so it is copied as
// bytes. Wrap each freshly bound slot once: a second call on a replaced slot would store the
// wrapper as the real function, and it would then call itself.
void DriverJournal::Wrap(const char* name, void* slot)
{
    Mode mode = state().mode;
    for (const Wrapper& wrapper : kWrappers) {
        if (std::strcmp(wrapper.name, name) != 0)
            continue;
        std::memcpy(&g_real[wrapper.entry], slot, sizeof(void*));
        g_names[wrapper.entry] = wrapper.name;
        // Null means the slot keeps the loader's function. That holds in Live and ReplayFailed,
        // and in Replay for entries whose calls should go through the loader to the replay driver.
        void* replacement = mode == Mode::Capture ? wrapper.captured : mode == Mode::Replay ? wrapper.replayed : nullptr;
        if (replacement != nullptr)
            std::memcpy(slot, &replacement, sizeof(void*));
        return;
    }
}

// True tells the caller to treat the loader as not bound, for the reason in text; false means to
// go on and bind it, and text is left untouched.
bool DriverJournal::ReplayedBindingFailure(const char* api, std::string& text)
{
    State& journal = state();
    if (journal.mode == Mode::ReplayFailed) {
        text = "Cannot replay: " + journal.replayError;
        return true;
    }
    if (journal.mode != Mode::Replay)
        return false;
    const Capture::Loader* loader = captured_loader(api);
    if (loader == nullptr) {
        text = std::string("Cannot replay: the capture does not say how the ") + api + " loader was bound";
        return true;
    }
    // A loader that was bound in the capture is bound for real in replay too, since the calls
    // still travel through it.
    if (loader->bound)
        return false;
    text = loader->text;
    return true;
}

// For a bound loader text is the library opened, otherwise the error, which ReplayedBindingFailure
// hands back word for word in replay.
void DriverJournal::NoteBinding(const char* api, bool bound, const std::string& text)
{
    if (state().mode == Mode::Capture)
        state().capture.loaders.push_back({api, bound, text});
}

int DriverJournal::RunCommand(const char* command, std::string& output, int (*run)(const char*, std::string&))
{
    State& journal = state();
    // In replay run is never called, so nothing is executed on this machine.
    if (journal.mode == Mode::Replay) {
        for (const Capture::Command& captured : journal.Held().commands)
            if (captured.command == command) {
                // The first match answers each time, so a command captured twice with different
                // output replays the first one, unlike driver calls, which move on through their
                // answers.
                output = captured.output;
                return captured.status;
            }
        // As a shell answers for a command it cannot find.
        output.clear();
        return 127;
    }
    int status = run(command, output);
    if (journal.mode == Mode::Capture)
        journal.capture.commands.push_back({command, status, output});
    return status;
}

const char* DriverJournal::Setting(const char* name)
{
    State& journal = state();
    if (journal.mode == Mode::Replay) {
        const Capture& held = journal.Held();
        auto found = held.settings.find(name);
        // A setting the capture never saw and one it recorded as not set both read as null, the
        // way getenv reports a missing variable.
        if (found == held.settings.end() || !found->second)
            return nullptr;
        // Copied into the state so the caller gets a pointer that outlives this call, as it would
        // from getenv.
        return (journal.settingValues[name] = *found->second).c_str();
    }
    // The environment's own pointer is returned in the other modes. In capture a variable set to
    // nothing is stored as an empty string and a missing one as no value, so replay can tell them
    // apart.
    const char* value = std::getenv(name);
    if (journal.mode == Mode::Capture)
        journal.capture.settings[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    return value;
}
