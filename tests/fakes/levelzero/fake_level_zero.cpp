/*
 * Answers Level Zero core and Sysman queries from a JSON file named by LZ_FAKE_DATA, with calls
 * traced and failures injected on request. The first zeInit parses the file into one process-wide
 * State and then registers the address and type of each driver, device, frequency domain and
 * memory module, and these addresses are the handles callers receive. Every entry point passes
 * through enter, which counts and traces the call, applies a matching fault and refuses work
 * before a successful zeInit. Entry points that take a handle reach enter through answer, which
 * also turns the handle back into its object. Because handles are plain addresses, the model's
 * vectors must not change once load has finished.
 */
#include "fake_level_zero.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace fake_level_zero {
namespace {

struct FrequencyDomain {
    double min = 0;
    double max = 0;
};

struct MemoryModule {
    uint64_t maxBandwidth = 0;
};

// The two property records are value-initialized, so whatever the data file leaves out is answered
// as zero. The vectors keep the file's order, which is the order the enumerations hand out.
struct Device {
    ze_device_properties_t properties{};
    ze_device_compute_properties_t compute{};
    std::vector<FrequencyDomain> frequencyDomains;
    std::vector<MemoryModule> memoryModules;
    int64_t pciMaxBandwidth = 0;
};

struct Driver {
    ze_api_version_t apiVersion{};
    ze_driver_uuid_t uuid{};
    uint32_t version = 0;
    ze_ipc_property_flags_t ipcFlags = 0;
    std::vector<ze_driver_extension_properties_t> extensions;
    std::vector<Device> devices;
    // A broken driver's device count; 0 answers the real one.
    uint32_t reportedDeviceCount = 0;
};

// One injected result. nth counts from 1 per entry point, and 0 matches each call of it; a fault
// without "nth" therefore hits them all.
struct Fault {
    std::string call;
    uint64_t nth = 0;
    ze_result_t result = ZE_RESULT_SUCCESS;
};

struct State {
    bool loaded = false;
    bool initialized = false;
    bool sysman = false;
    std::vector<Driver> drivers;
    std::vector<Fault> faults;
    // Calls so far by entry point name. A name not seen yet starts at 0 through operator[], and
    // zeInit does not reset the counts when called again.
    std::map<std::string, uint64_t> calls;
    // Every object handed out as a handle, with its type, so that a handle
    // of the wrong kind or a stray pointer is refused as a driver would.
    std::map<const void*, const std::type_info*> handles;
};

State& state()
{
    // Built on first use and kept until the process exits, so handles stay valid across repeated
    // zeInit calls.
    static State s;
    return s;
}

// Spelled from the same list that names the entry points, so these strings equal the __func__
// values passed to enter. read_fault relies on that to refuse a fault that could never match.
const char* const kEntryPointNames[] = {
#define FAKE_LEVEL_ZERO_NAME(name, parameters, arguments) #name,
    FAKE_LEVEL_ZERO_ENTRY_POINTS(FAKE_LEVEL_ZERO_NAME)
#undef FAKE_LEVEL_ZERO_NAME
};

// Aborts rather than returning an error, so broken test data cannot pass for a driver failure.
// Callers count on it not returning: they use the iterator or pointer they just checked without an
// else branch.
[[noreturn]] void bad_data(const std::string& why)
{
    std::fprintf(stderr, "fake Level Zero: %s\n", why.c_str());
    std::abort();
}

// Strings go through strtoull with base 0, so the data may write "0x10" for 16 as well as decimal;
// a leading 0 means octal.
uint64_t read_unsigned(json_object* value)
{
    if (json_object_is_type(value, json_type_string))
        return std::strtoull(json_object_get_string(value), nullptr, 0);
    if (json_object_is_type(value, json_type_double))
        return static_cast<uint64_t>(json_object_get_double(value));
    // json_object_get_uint64 would turn a negative number into 0. The cast wraps it instead, so -1
    // becomes all ones and, after narrowing in set, 4294967295 in a uint32_t field. Values above
    // INT64_MAX are clamped by json_object_get_int64, stay positive here and are read in full
    // below.
    if (json_object_get_int64(value) < 0)
        return static_cast<uint64_t>(json_object_get_int64(value));
    return json_object_get_uint64(value);
}

// The string form lets the data give values that standard JSON numbers cannot spell, such as "inf"
// or "nan".
double read_double(json_object* value)
{
    if (json_object_is_type(value, json_type_string))
        return std::strtod(json_object_get_string(value), nullptr);
    return json_object_get_double(value);
}

using Handlers = std::map<std::string, std::function<void(json_object*)>>;

// Hands every member to its handler; a member without one is a typo in the
// test's data, not something to skip.
void read_members(json_object* object, const char* where, const Handlers& handlers)
{
    // Members that are absent call no handler, so their targets keep the defaults they were built
    // with.
    if (!json_object_is_type(object, json_type_object))
        bad_data(std::string(where) + " must be an object");
    json_object_object_foreach(object, key, value)
    {
        auto handler = handlers.find(key);
        if (handler == handlers.end())
            bad_data(std::string("unknown member \"") + key + "\" in " + where);
        handler->second(value);
    }
}

void read_array(json_object* array, const char* where, const std::function<void(json_object*)>& element)
{
    if (!json_object_is_type(array, json_type_array))
        bad_data(std::string(where) + " must be an array");
    for (size_t i = 0; i < json_object_array_length(array); ++i)
        element(json_object_array_get_idx(array, i));
}

// The handler holds a reference to target, so it must run while target is alive; the readers below
// use their handlers within the call that builds them. The static_cast also serves enum fields,
// and a signed field gets a negative number back intact: -1 wraps to all ones in read_unsigned and
// is -1 again in an int64_t.
template <typename Number> std::function<void(json_object*)> set(Number& target)
{
    return [&target](json_object* value) {
        if constexpr (std::is_floating_point_v<Number>)
            target = read_double(value);
        else
            target = static_cast<Number>(read_unsigned(value));
    };
}

template <typename Uuid> std::function<void(json_object*)> set_uuid(Uuid& uuid)
{
    return [&uuid](json_object* value) {
        size_t i = 0;
        read_array(value, "uuid", [&](json_object* byte) {
            // Bytes past the end of the id are dropped, and a shorter array leaves the remaining
            // bytes as they were.
            if (i < sizeof uuid.id)
                uuid.id[i++] = static_cast<uint8_t>(read_unsigned(byte));
        });
    };
}

// A text of N bytes or more fills the field without a terminating NUL, as
// a broken driver may; what follows the field in its record stays as it is.
template <size_t N> std::function<void(json_object*)> set_text(char (&field)[N])
{
    return [&field](json_object* value) {
        const char* text = json_object_get_string(value);
        size_t length = std::strlen(text);
        // Clearing first pads short texts: with N of 4, "ab" is stored as a, b, NUL, NUL, while
        // "abcdef" is stored as a, b, c, d with no terminator.
        std::memset(field, 0, N);
        std::memcpy(field, text, std::min(length, N));
    };
}

// The map refers into p and must not outlive it. stype and pNext have no entry, so naming them in
// the data aborts; copy_record keeps the caller's values for both.
Handlers device_property_handlers(ze_device_properties_t& p)
{
    return {
        {"type", set(p.type)},
        {"vendorId", set(p.vendorId)},
        {"deviceId", set(p.deviceId)},
        {"flags", set(p.flags)},
        {"subdeviceId", set(p.subdeviceId)},
        {"coreClockRate", set(p.coreClockRate)},
        {"maxMemAllocSize", set(p.maxMemAllocSize)},
        {"maxHardwareContexts", set(p.maxHardwareContexts)},
        {"maxCommandQueuePriority", set(p.maxCommandQueuePriority)},
        {"numThreadsPerEU", set(p.numThreadsPerEU)},
        {"physicalEUSimdWidth", set(p.physicalEUSimdWidth)},
        {"numEUsPerSubslice", set(p.numEUsPerSubslice)},
        {"numSubslicesPerSlice", set(p.numSubslicesPerSlice)},
        {"numSlices", set(p.numSlices)},
        {"timerResolution", set(p.timerResolution)},
        {"timestampValidBits", set(p.timestampValidBits)},
        {"kernelTimestampValidBits", set(p.kernelTimestampValidBits)},
        {"uuid", set_uuid(p.uuid)},
        {"name", set_text(p.name)},
    };
}

Handlers compute_property_handlers(ze_device_compute_properties_t& c)
{
    return {
        {"maxTotalGroupSize", set(c.maxTotalGroupSize)},
        {"maxGroupSizeX", set(c.maxGroupSizeX)},
        {"maxGroupSizeY", set(c.maxGroupSizeY)},
        {"maxGroupSizeZ", set(c.maxGroupSizeZ)},
        {"maxGroupCountX", set(c.maxGroupCountX)},
        {"maxGroupCountY", set(c.maxGroupCountY)},
        {"maxGroupCountZ", set(c.maxGroupCountZ)},
        {"maxSharedLocalMemory", set(c.maxSharedLocalMemory)},
        {"numSubGroupSizes", set(c.numSubGroupSizes)},
    };
}

// Fills a local through reference-capturing handlers and returns it by value. The device still
// moves into its driver's vector afterwards, so no handle may be taken from it here.
Device read_device(json_object* object)
{
    Device d;
    read_members(object, "device",
                 {
                     {"properties",
                      [&](json_object* v) { read_members(v, "properties", device_property_handlers(d.properties)); }},
                     {"compute",
                      [&](json_object* v) { read_members(v, "compute", compute_property_handlers(d.compute)); }},
                     {"frequencyDomains",
                      [&](json_object* v) {
                          read_array(v, "frequencyDomains", [&](json_object* e) {
                              // A fresh object for each array element, so a member missing from
                              // one element does not inherit the previous element's value.
                              FrequencyDomain f;
                              read_members(e, "frequency domain", {{"min", set(f.min)}, {"max", set(f.max)}});
                              d.frequencyDomains.push_back(f);
                          });
                      }},
                     {"memoryModules",
                      [&](json_object* v) {
                          read_array(v, "memoryModules", [&](json_object* e) {
                              MemoryModule m;
                              read_members(e, "memory module", {{"maxBandwidth", set(m.maxBandwidth)}});
                              d.memoryModules.push_back(m);
                          });
                      }},
                     {"pci", [&](json_object* v) { read_members(v, "pci", {{"maxBandwidth", set(d.pciMaxBandwidth)}}); }},
                 });
    return d;
}

Driver read_driver(json_object* object)
{
    Driver d;
    read_members(object, "driver",
                 {
                     {"apiVersion", set(d.apiVersion)},
                     {"uuid", set_uuid(d.uuid)},
                     {"driverVersion", set(d.version)},
                     {"ipcFlags", set(d.ipcFlags)},
                     {"reportedDeviceCount", set(d.reportedDeviceCount)},
                     {"extensions",
                      [&](json_object* v) {
                          read_array(v, "extensions", [&](json_object* e) {
                              ze_driver_extension_properties_t x{};
                              read_members(e, "extension", {{"name", set_text(x.name)}, {"version", set(x.version)}});
                              d.extensions.push_back(x);
                          });
                      }},
                     {"devices",
                      [&](json_object* v) {
                          read_array(v, "devices", [&](json_object* e) { d.devices.push_back(read_device(e)); });
                      }},
                 });
    return d;
}

Fault read_fault(json_object* object)
{
    Fault f;
    read_members(object, "fault",
                 {
                     {"call", [&](json_object* v) { f.call = json_object_get_string(v); }},
                     {"nth", set(f.nth)},
                     {"result", set(f.result)},
                 });
    // Checked after all members are read, so a fault with no "call" at all is refused too, its
    // name being the empty string.
    if (std::find_if(std::begin(kEntryPointNames), std::end(kEntryPointNames),
                     [&](const char* name) { return f.call == name; }) == std::end(kEntryPointNames))
        bad_data("fault for unknown entry point \"" + f.call + "\"");
    return f;
}

// Keyed by the object's own address; typeid(T) has static lifetime, so storing its address is
// fine.
template <typename T> void register_handle(State& s, T& object) { s.handles[&object] = &typeid(T); }

void load(State& s)
{
    const char* path = std::getenv("LZ_FAKE_DATA");
    if (path == nullptr)
        bad_data("LZ_FAKE_DATA is not set");
    json_object* root = json_object_from_file(path);
    if (root == nullptr)
        bad_data(std::string("cannot read ") + path + ": " + json_util_get_last_err());
    // The handlers copy numbers and texts into the model, so nothing in it points into the JSON
    // tree when root is released below.
    read_members(root, "data file",
                 {
                     {"drivers",
                      [&](json_object* v) {
                          read_array(v, "drivers", [&](json_object* e) { s.drivers.push_back(read_driver(e)); });
                      }},
                     {"faults",
                      [&](json_object* v) {
                          read_array(v, "faults", [&](json_object* e) { s.faults.push_back(read_fault(e)); });
                      }},
                 });
    json_object_put(root);
    // The model is complete: from here on its objects stay where they are.
    for (Driver& driver : s.drivers) {
        // Registration waits for this second pass because push_back can reallocate a vector and
        // move its elements, which would leave earlier addresses dangling.
        register_handle(s, driver);
        for (Device& device : driver.devices) {
            register_handle(s, device);
            for (FrequencyDomain& domain : device.frequencyDomains)
                register_handle(s, domain);
            for (MemoryModule& module : device.memoryModules)
                register_handle(s, module);
        }
    }
    s.loaded = true;
}

// Looks the pointer up before anything dereferences it. Null, stray pointers and handles of
// another kind all give nullptr; a device handle asked for as a Driver, for example, is found but
// fails the type comparison.
template <typename T> T* object_of(const void* handle)
{
    const State& s = state();
    auto found = s.handles.find(handle);
    if (found == s.handles.end() || *found->second != typeid(T))
        return nullptr;
    return static_cast<T*>(const_cast<void*>(handle));
}

// The reverse of object_of. Core and Sysman device handles resolve to the same Device, since both
// are just its address.
template <typename Handle, typename T> Handle handle_of(T& object) { return reinterpret_cast<Handle>(&object); }

// Counts the call, writes the trace line and gives the injected result.
ze_result_t enter(const char* call)
{
    State& s = state();
    // Counted before anything can fail, so refused and faulted calls advance the number that a
    // fault's nth is compared with.
    uint64_t nth = ++s.calls[call];
    ze_result_t result = ZE_RESULT_SUCCESS;
    for (const Fault& fault : s.faults)
        if (fault.call == call && (fault.nth == 0 || fault.nth == nth)) {
            // The first matching fault in file order wins. With one fault for nth 2 listed before
            // one for nth 0, the second call gets the former's result and the other calls the
            // latter's.
            result = fault.result;
            break;
        }
    // Opened for appending and closed again on each call, so lines already written survive a later
    // abort. A third successful zeDeviceGet writes "zeDeviceGet 3 0x0". The line shows the
    // injected result, not errors found afterwards such as a bad handle or a missing zeInit.
    if (const char* trace = std::getenv("LZ_FAKE_TRACE")) {
        if (FILE* file = std::fopen(trace, "a")) {
            std::fprintf(file, "%s %llu 0x%x\n", call, static_cast<unsigned long long>(nth),
                         static_cast<unsigned>(result));
            std::fclose(file);
        }
    }
    // zeInit is exempt because it is what sets initialized. An injected failure takes precedence
    // over this error.
    if (result == ZE_RESULT_SUCCESS && std::strcmp(call, "zeInit") != 0 && !s.initialized)
        return ZE_RESULT_ERROR_UNINITIALIZED;
    return result;
}

// The usual Level Zero list protocol: a zero count (or no array) asks for
// the number; otherwise up to count items are written and count says how
// many.
template <typename Item, typename Out, typename Convert>
ze_result_t list(std::vector<Item>& items, uint32_t* pCount, Out* out, Convert convert)
{
    if (pCount == nullptr)
        return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
    uint32_t available = static_cast<uint32_t>(items.size());
    if (*pCount == 0 || out == nullptr) {
        *pCount = available;
        return ZE_RESULT_SUCCESS;
    }
    // With three items, a count of 2 writes two and stays 2, while a count of 5 writes three and
    // comes back as 3.
    uint32_t written = std::min(*pCount, available);
    for (uint32_t i = 0; i < written; ++i)
        out[i] = convert(items[i]);
    *pCount = written;
    return ZE_RESULT_SUCCESS;
}

// Copies a properties record but keeps the caller's type tag and chain.
template <typename Record> void copy_record(Record& target, const Record& source)
{
    // Both must be saved before the assignment, which overwrites the whole record. Losing pNext
    // would cut off the caller's extension chain.
    auto stype = target.stype;
    void* next = target.pNext;
    target = source;
    target.stype = stype;
    target.pNext = next;
}

enum class Sysman { NotNeeded, Needed };

// The shape every query shares: count the call, find the object of kind T
// behind the handle, check the output pointer, then fill the output. Sysman
// on a core device handle works only when the process enabled it.
template <typename T, typename Out, typename Fill>
ze_result_t answer(const char* call, const void* handle, Out* out, Fill fill, Sysman sysman = Sysman::NotNeeded)
{
    // The order of checks decides which error a call with several mistakes gets: injected fault,
    // missing zeInit, bad handle, Sysman not enabled, then null output.
    if (ze_result_t result = enter(call))
        return result;
    T* object = object_of<T>(handle);
    if (object == nullptr)
        return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
    if (sysman == Sysman::Needed && !state().sysman)
        return ZE_RESULT_ERROR_UNINITIALIZED;
    if (out == nullptr)
        return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
    // A fill that returns nothing cannot fail and counts as success; one that returns a result, as
    // the list queries do, has it passed on. The choice is made at compile time because returning
    // a void expression from here would not compile.
    if constexpr (std::is_void_v<decltype(fill(*object, *out))>) {
        fill(*object, *out);
        return ZE_RESULT_SUCCESS;
    } else {
        return fill(*object, *out);
    }
}

} // namespace

ze_result_t zeInit(ze_init_flags_t /*flags*/)
{
    State& s = state();
    // Loading comes before enter so that a fault on the very first zeInit is already known. Later
    // calls keep the loaded model, even if LZ_FAKE_DATA has changed.
    if (!s.loaded)
        load(s);
    // An injected failure leaves here before initialized is set, so after a failed first zeInit
    // the other entry points keep answering uninitialized.
    if (ze_result_t result = enter(__func__))
        return result;
    const char* sysman = std::getenv("ZES_ENABLE_SYSMAN");
    // Only the exact text "1" enables Sysman on core device handles; the variable is read again on
    // each zeInit that gets this far.
    s.sysman = sysman != nullptr && std::strcmp(sysman, "1") == 0;
    s.initialized = true;
    return ZE_RESULT_SUCCESS;
}

ze_result_t zeDriverGet(uint32_t* pCount, ze_driver_handle_t* phDrivers)
{
    if (ze_result_t result = enter(__func__))
        return result;
    // There is no handle to resolve, so this skips answer, and list does the null check on pCount
    // itself.
    return list(state().drivers, pCount, phDrivers, handle_of<ze_driver_handle_t, Driver>);
}

ze_result_t zeDriverGetApiVersion(ze_driver_handle_t hDriver, ze_api_version_t* version)
{
    return answer<Driver>(__func__, hDriver, version, [](Driver& d, ze_api_version_t& v) { v = d.apiVersion; });
}

ze_result_t zeDriverGetProperties(ze_driver_handle_t hDriver, ze_driver_properties_t* pProperties)
{
    return answer<Driver>(__func__, hDriver, pProperties, [](Driver& d, ze_driver_properties_t& p) {
        // Written member by member, which leaves the caller's stype and pNext alone.
        p.uuid = d.uuid;
        p.driverVersion = d.version;
    });
}

ze_result_t zeDriverGetIpcProperties(ze_driver_handle_t hDriver, ze_driver_ipc_properties_t* pProperties)
{
    return answer<Driver>(__func__, hDriver, pProperties,
                          [](Driver& d, ze_driver_ipc_properties_t& p) { p.flags = d.ipcFlags; });
}

ze_result_t zeDriverGetExtensionProperties(ze_driver_handle_t hDriver, uint32_t* pCount,
                                           ze_driver_extension_properties_t* pExtensionProperties)
{
    // The count is the output that answer checks, so a null pCount is refused before the lambda
    // runs. A null array is allowed and asks for the number.
    return answer<Driver>(__func__, hDriver, pCount, [&](Driver& d, uint32_t& count) {
        return list(d.extensions, &count, pExtensionProperties,
                    [](const ze_driver_extension_properties_t& x) { return x; });
    });
}

ze_result_t zeDeviceGet(ze_driver_handle_t hDriver, uint32_t* pCount, ze_device_handle_t* phDevices)
{
    return answer<Driver>(__func__, hDriver, pCount, [&](Driver& d, uint32_t& count) {
        // Must be worked out before list runs, since list overwrites count. With two devices and
        // reportedDeviceCount 5, the count query answers 5, and a following call with room for 5
        // writes two handles and sets count to 2.
        bool countQuery = count == 0 || phDevices == nullptr;
        ze_result_t result = list(d.devices, &count, phDevices, handle_of<ze_device_handle_t, Device>);
        if (countQuery && d.reportedDeviceCount != 0)
            count = d.reportedDeviceCount;
        return result;
    });
}

ze_result_t zeDeviceGetProperties(ze_device_handle_t hDevice, ze_device_properties_t* pDeviceProperties)
{
    return answer<Device>(__func__, hDevice, pDeviceProperties,
                          [](Device& d, ze_device_properties_t& p) { copy_record(p, d.properties); });
}

ze_result_t zeDeviceGetComputeProperties(ze_device_handle_t hDevice,
                                         ze_device_compute_properties_t* pComputeProperties)
{
    return answer<Device>(__func__, hDevice, pComputeProperties,
                          [](Device& d, ze_device_compute_properties_t& p) { copy_record(p, d.compute); });
}

// Needs Sysman. The frequency and memory queries that take the resulting handles do not check
// again, because those handles are given out only by enumerations that did.
ze_result_t zesDeviceEnumFrequencyDomains(zes_device_handle_t hDevice, uint32_t* pCount,
                                          zes_freq_handle_t* phFrequency)
{
    return answer<Device>(
        __func__, hDevice, pCount,
        [&](Device& d, uint32_t& count) {
            return list(d.frequencyDomains, &count, phFrequency, handle_of<zes_freq_handle_t, FrequencyDomain>);
        },
        Sysman::Needed);
}

ze_result_t zesFrequencyGetProperties(zes_freq_handle_t hFrequency, zes_freq_properties_t* pProperties)
{
    return answer<FrequencyDomain>(__func__, hFrequency, pProperties,
                                   [](FrequencyDomain& f, zes_freq_properties_t& p) {
                                       // Every domain is reported as a GPU domain, and members
                                       // other than these three keep what the caller had in them.
                                       p.type = ZES_FREQ_DOMAIN_GPU;
                                       p.min = f.min;
                                       p.max = f.max;
                                   });
}

ze_result_t zesDeviceEnumMemoryModules(zes_device_handle_t hDevice, uint32_t* pCount, zes_mem_handle_t* phMemory)
{
    return answer<Device>(
        __func__, hDevice, pCount,
        [&](Device& d, uint32_t& count) {
            return list(d.memoryModules, &count, phMemory, handle_of<zes_mem_handle_t, MemoryModule>);
        },
        Sysman::Needed);
}

ze_result_t zesMemoryGetBandwidth(zes_mem_handle_t hMemory, zes_mem_bandwidth_t* pBandwidth)
{
    return answer<MemoryModule>(__func__, hMemory, pBandwidth, [](MemoryModule& m, zes_mem_bandwidth_t& b) {
        // Clears the whole record first, so the traffic counters and the timestamp read as zero.
        // This record has no stype or pNext to preserve.
        b = zes_mem_bandwidth_t{};
        b.maxBandwidth = m.maxBandwidth;
    });
}

// Sets just the maximum bandwidth and leaves the rest of the caller's record, address and link
// details included, untouched.
ze_result_t zesDevicePciGetProperties(zes_device_handle_t hDevice, zes_pci_properties_t* pProperties)
{
    return answer<Device>(
        __func__, hDevice, pProperties,
        [](Device& d, zes_pci_properties_t& p) { p.maxSpeed.maxBandwidth = d.pciMaxBandwidth; }, Sysman::Needed);
}

} // namespace fake_level_zero
