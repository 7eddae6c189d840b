// A stand-in OpenCL driver whose platforms, devices and failures come from a
// JSON data file named by FAKE_OPENCL_DATA (format: README.md beside this
// file). One source, built with one of two faces:
//   FAKE_OPENCL_ICD      an ICD that the real ICD loader loads (OCL_ICD_VENDORS)
//   FAKE_OPENCL_STANDIN  a libOpenCL.so exporting the entry points directly
//                        (FAKE_OPENCL_WITHOUT_DEVICE_IDS leaves clGetDeviceIDs out)
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <CL/cl_icd.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The address of this object is the platform id callers hold. The index is its position in the
// data file, which a fault's "platform" filter is compared with.
struct _cl_platform_id {
    cl_icd_dispatch* dispatch;
    size_t index;
};

// Carries both positions, so a device query can be matched against platform and device filters
// from the handle alone.
struct _cl_device_id {
    cl_icd_dispatch* dispatch;
    size_t platform;
    size_t index;
};

namespace {

// Aborts instead of returning an OpenCL error, so a mistake in the data file cannot pass for a
// driver failure that a test asked for.
[[noreturn]] void data_error(const std::string& what)
{
    std::fprintf(stderr, "fake OpenCL driver: %s\n", what.c_str());
    std::abort();
}

// ---- What the driver knows about each parameter -------------------------

enum class Type { Uint, Ulong, Size, Text, SizeArray };

struct Parameter {
    const char* name;
    cl_uint code;
    Type type;
    const char* fallback; // the answer when the data file gives none, as JSON
};

// The # form keeps the spelling while the plain form expands to the header's number, so one entry
// yields both the text "CL_DEVICE_NAME" for the data file and the code a caller passes.
#define PARAM(name, type, fallback) {#name, name, Type::type, fallback}

// A parameter missing from this table is refused with CL_INVALID_VALUE when queried and aborts the
// load when the data file names it. Each type must have the width the OpenCL API gives the
// parameter, because fixed-width answers demand an exact buffer size.
const Parameter kPlatformParameters[] = {
    PARAM(CL_PLATFORM_PROFILE, Text, "\"FULL_PROFILE\""),
    PARAM(CL_PLATFORM_VERSION, Text, "\"OpenCL 3.0 Fake\""),
    PARAM(CL_PLATFORM_NAME, Text, "\"Fake OpenCL Platform\""),
    PARAM(CL_PLATFORM_VENDOR, Text, "\"Fake Vendor\""),
    // The ICD loader drops a platform without cl_khr_icd and a suffix.
    PARAM(CL_PLATFORM_EXTENSIONS, Text, "\"cl_khr_icd\""),
    PARAM(CL_PLATFORM_ICD_SUFFIX_KHR, Text, "\"Fake\""),
};

// The same rules hold here as for platforms. Boolean parameters are listed as Uint because cl_bool
// is a cl_uint, and bit fields such as the device type as Ulong because cl_bitfield is 64 bits
// wide.
const Parameter kDeviceParameters[] = {
    PARAM(CL_DEVICE_TYPE, Ulong, "4"),
    PARAM(CL_DEVICE_NAME, Text, "\"Fake GPU\""),
    PARAM(CL_DEVICE_VENDOR, Text, "\"Fake Vendor\""),
    PARAM(CL_DEVICE_VERSION, Text, "\"OpenCL 3.0 Fake\""),
    PARAM(CL_DEVICE_PROFILE, Text, "\"FULL_PROFILE\""),
    PARAM(CL_DRIVER_VERSION, Text, "\"1.0.0\""),
    PARAM(CL_DEVICE_EXTENSIONS, Text, "\"cl_khr_fp64\""),
    PARAM(CL_DEVICE_MAX_COMPUTE_UNITS, Uint, "8"),
    PARAM(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, Uint, "3"),
    PARAM(CL_DEVICE_MAX_WORK_ITEM_SIZES, SizeArray, "[256, 256, 64]"),
    PARAM(CL_DEVICE_MAX_WORK_GROUP_SIZE, Size, "256"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, Uint, "1"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, Uint, "1"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, Uint, "1"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, Uint, "1"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, Uint, "1"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, Uint, "1"),
    PARAM(CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, Uint, "1"),
    PARAM(CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, Uint, "1"),
    PARAM(CL_DEVICE_MAX_CLOCK_FREQUENCY, Uint, "1000"),
    PARAM(CL_DEVICE_ADDRESS_BITS, Uint, "64"),
    PARAM(CL_DEVICE_MAX_MEM_ALLOC_SIZE, Ulong, "1073741824"),
    PARAM(CL_DEVICE_IMAGE_SUPPORT, Uint, "1"),
    PARAM(CL_DEVICE_MAX_READ_IMAGE_ARGS, Uint, "128"),
    PARAM(CL_DEVICE_MAX_WRITE_IMAGE_ARGS, Uint, "64"),
    PARAM(CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS, Uint, "64"),
    PARAM(CL_DEVICE_IMAGE2D_MAX_WIDTH, Size, "16384"),
    PARAM(CL_DEVICE_IMAGE2D_MAX_HEIGHT, Size, "16384"),
    PARAM(CL_DEVICE_IMAGE3D_MAX_WIDTH, Size, "2048"),
    PARAM(CL_DEVICE_IMAGE3D_MAX_HEIGHT, Size, "2048"),
    PARAM(CL_DEVICE_IMAGE3D_MAX_DEPTH, Size, "2048"),
    PARAM(CL_DEVICE_MAX_SAMPLERS, Uint, "16"),
    PARAM(CL_DEVICE_MAX_PARAMETER_SIZE, Size, "1024"),
    PARAM(CL_DEVICE_MEM_BASE_ADDR_ALIGN, Uint, "1024"),
    PARAM(CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, Uint, "128"),
    PARAM(CL_DEVICE_SINGLE_FP_CONFIG, Ulong, "39"),
    PARAM(CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, Uint, "2"),
    PARAM(CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, Uint, "64"),
    PARAM(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, Ulong, "524288"),
    PARAM(CL_DEVICE_GLOBAL_MEM_SIZE, Ulong, "4294967296"),
    PARAM(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, Ulong, "65536"),
    PARAM(CL_DEVICE_MAX_CONSTANT_ARGS, Uint, "8"),
    PARAM(CL_DEVICE_LOCAL_MEM_TYPE, Uint, "1"),
    PARAM(CL_DEVICE_LOCAL_MEM_SIZE, Ulong, "65536"),
    PARAM(CL_DEVICE_ERROR_CORRECTION_SUPPORT, Uint, "0"),
    PARAM(CL_DEVICE_PROFILING_TIMER_RESOLUTION, Size, "1"),
    PARAM(CL_DEVICE_AVAILABLE, Uint, "1"),
    PARAM(CL_DEVICE_COMPILER_AVAILABLE, Uint, "1"),
    PARAM(CL_DEVICE_ENDIAN_LITTLE, Uint, "1"),
    PARAM(CL_DEVICE_EXECUTION_CAPABILITIES, Ulong, "1"),
    PARAM(CL_DEVICE_QUEUE_PROPERTIES, Ulong, "2"),
};

#undef PARAM

// ---- The data file, loaded once --------------------------------------

// The exact bytes the driver answers for one parameter, or a refusal.
struct Answer {
    // Set by a JSON null; the query then fails just as it does for an unlisted parameter.
    bool refused = false;
    bool exactSize = false; // a value of fixed width: the buffer must be that wide
    std::string bytes;
    std::optional<size_t> claimedSize; // a broken driver's answer to the size step
};

using Answers = std::map<cl_uint, Answer>;

// The handle lives inside the device, so its address is the device id. The vector holding it must
// not grow or be copied once ids have been given out.
struct Device {
    _cl_device_id handle;
    cl_device_type type;
    Answers answers;
};

// The devices stay nested in their platform, and an id is resolved by walking this structure.
struct Platform {
    _cl_platform_id handle;
    Answers answers;
    std::vector<Device> devices;
};

// The values index both kEntryNames and the call counters, so the three must keep the same order.
// EntryCount also serves as the "no such entry" mark while a fault is loaded.
enum Entry { GetPlatformIDs, GetPlatformInfo, GetDeviceIDs, GetDeviceInfo, EntryCount };
const char* const kEntryNames[EntryCount] = {"clGetPlatformIDs", "clGetPlatformInfo", "clGetDeviceIDs",
                                             "clGetDeviceInfo"};

// Every filter that is set must match the call.
struct Fault {
    Entry entry;
    // Returned as it stands, even when it is 0: the call then reports success without having
    // written any output.
    cl_int code;
    std::optional<unsigned long> call; // 1-based, counted per entry point
    std::optional<cl_uint> param;
    std::optional<size_t> platform; // index in the data file
    std::optional<size_t> device;   // index within its platform
    std::optional<bool> fill;       // false: the size/count step, true: the step that fills a buffer
    bool hang = false;              // the call never returns, as a driver stuck in the kernel
};

struct Data {
    std::vector<Platform> platforms;
    std::vector<Fault> faults;
    bool trace = false;
};

// Declared early because load_data stores the table's address in each handle, while the table
// needs the entry functions defined further down. Building the table only stores function pointers
// and never calls data(), so loading does not re-enter itself.
cl_icd_dispatch& dispatch_table();

// Gives the value in the machine's own byte order, as a caller reading its buffer expects. T has
// to be trivially copyable.
template <typename T>
std::string bytes_of(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Turns one JSON value into the bytes a query copies out. Both the built-in fallbacks and the data
// file pass through here, so both get the same kind checks.
Answer encode(const Parameter& parameter, json_object* value)
{
    Answer answer;
    // json-c represents a JSON null as a null pointer, which is how the data file withdraws a
    // parameter that has a fallback.
    if (value == nullptr) {
        answer.refused = true;
        return answer;
    }
    // {"claimedSize": N, "value": V} answers V, but N to the size step.
    json_object* claimed = nullptr;
    if (json_object_is_type(value, json_type_object) && json_object_object_get_ex(value, "claimedSize", &claimed)) {
        if (!json_object_object_get_ex(value, "value", &value))
            data_error(std::string("a claimed size without a value for ") + parameter.name);
        // Encodes the inner value by the usual rules, then adds the claim. {"claimedSize": 1000,
        // "value": "abc"} holds 4 bytes, NUL included, but reports 1000 to the size step.
        answer = encode(parameter, value);
        answer.claimedSize = json_object_get_uint64(claimed);
        return answer;
    }
    // Arrays count as fixed width too: three size_t values of 8 bytes need a buffer of exactly 24
    // bytes. Only texts accept a larger buffer.
    answer.exactSize = parameter.type != Type::Text;
    // The kind must fit exactly, with no conversion: 8.0 or "8" for an integer parameter ends the
    // process.
    auto expect = [&](json_type type) {
        if (!json_object_is_type(value, type))
            data_error(std::string("wrong kind of value for ") + parameter.name);
    };
    switch (parameter.type) {
    case Type::Uint:
        expect(json_type_int);
        // The cast keeps the low 32 bits, so 4294967297 would be answered as 1.
        answer.bytes = bytes_of<cl_uint>(static_cast<cl_uint>(json_object_get_uint64(value)));
        break;
    case Type::Ulong:
        expect(json_type_int);
        answer.bytes = bytes_of<cl_ulong>(json_object_get_uint64(value));
        break;
    case Type::Size:
        expect(json_type_int);
        answer.bytes = bytes_of<size_t>(json_object_get_uint64(value));
        break;
    case Type::SizeArray:
        expect(json_type_array);
        // The length comes from the data file, so an array may be shorter or longer than the
        // device's number of dimensions; an empty one gives zero bytes.
        for (size_t i = 0; i < json_object_array_length(value); ++i)
            answer.bytes += bytes_of<size_t>(json_object_get_uint64(json_object_array_get_idx(value, i)));
        break;
    case Type::Text: {
        // {"unterminated": "..."} answers the text without its NUL.
        json_object* unterminated = nullptr;
        // On a plain string this lookup fails and leaves unterminated null, which is what the NUL
        // step below tests.
        if (json_object_object_get_ex(value, "unterminated", &unterminated))
            value = unterminated;
        expect(json_type_string);
        // The length is passed explicitly so that a text with an embedded NUL is kept whole. "abc"
        // ends as 4 bytes, {"unterminated": "abc"} as 3.
        answer.bytes.assign(json_object_get_string(value), json_object_get_string_len(value));
        if (unterminated == nullptr)
            answer.bytes += '\0';
        break;
    }
    }
    return answer;
}

// Takes the array by reference so that its length is deduced; null means the name is not in this
// catalogue.
template <size_t N>
const Parameter* find_parameter(const Parameter (&catalogue)[N], const char* name)
{
    for (const Parameter& parameter : catalogue)
        if (std::strcmp(parameter.name, name) == 0)
            return &parameter;
    return nullptr;
}

// The catalogue's fallbacks overlaid with what the data object gives.
template <size_t N>
Answers load_answers(const Parameter (&catalogue)[N], json_object* object)
{
    Answers answers;
    // Every catalogue entry gets an answer first, so a data file only has to name what differs.
    // The parsed fallback can be released at once because encode copies its bytes.
    for (const Parameter& parameter : catalogue) {
        json_object* fallback = json_tokener_parse(parameter.fallback);
        answers[parameter.code] = encode(parameter, fallback);
        json_object_put(fallback);
    }
    json_object_object_foreach(object, key, value)
    {
        // The device list shares the platform object with the parameters; load_data reads it
        // separately.
        if (std::strcmp(key, "devices") == 0)
            continue;
        // Only the given catalogue is searched, so a device parameter placed in a platform object
        // stops the process instead of being ignored.
        const Parameter* known = find_parameter(catalogue, key);
        if (known == nullptr)
            data_error(std::string("unknown parameter ") + key);
        // Replaces the whole fallback answer, so a null here turns a default into a refusal.
        answers[known->code] = encode(*known, value);
    }
    return answers;
}

// A fault may give its parameter as a number or by name. A number is not looked up, so it can also
// target a code that neither catalogue holds.
std::optional<cl_uint> parameter_code(json_object* value)
{
    if (json_object_is_type(value, json_type_int))
        return static_cast<cl_uint>(json_object_get_int64(value));
    const char* name = json_object_get_string(value);
    const Parameter* known = find_parameter(kPlatformParameters, name);
    if (known == nullptr)
        known = find_parameter(kDeviceParameters, name);
    if (known != nullptr)
        return known->code;
    data_error(std::string("unknown parameter in a fault: ") + name);
}

Fault load_fault(json_object* object)
{
    // Value-initialized so that each filter starts unset; a fault with only "entry" and "code"
    // hits every call of that entry point.
    Fault fault{};
    json_object* value = nullptr;
    if (!json_object_object_get_ex(object, "entry", &value))
        data_error("a fault without \"entry\"");
    const char* entry = json_object_get_string(value);
    // Stays at EntryCount when no name matches, which the check after the loop reports.
    fault.entry = EntryCount;
    for (int e = 0; e < EntryCount; ++e)
        if (std::strcmp(kEntryNames[e], entry) == 0)
            fault.entry = static_cast<Entry>(e);
    if (fault.entry == EntryCount)
        data_error(std::string("unknown entry point in a fault: ") + entry);
    if (!json_object_object_get_ex(object, "code", &value))
        data_error("a fault without \"code\"");
    // Read as signed because OpenCL error codes are negative.
    fault.code = static_cast<cl_int>(json_object_get_int64(value));
    if (json_object_object_get_ex(object, "call", &value))
        fault.call = json_object_get_uint64(value);
    if (json_object_object_get_ex(object, "param", &value))
        fault.param = parameter_code(value);
    if (json_object_object_get_ex(object, "platform", &value))
        fault.platform = json_object_get_uint64(value);
    if (json_object_object_get_ex(object, "device", &value))
        fault.device = json_object_get_uint64(value);
    // Left unset, the fault applies to both steps. "fill" becomes true and "size" false, to be
    // compared with whether the call passed a buffer.
    if (json_object_object_get_ex(object, "phase", &value)) {
        std::string phase = json_object_get_string(value);
        if (phase != "size" && phase != "fill")
            data_error("phase is \"size\" or \"fill\"");
        fault.fill = phase == "fill";
    }
    // Such a fault still needs a "code", although the call never gets to return it.
    fault.hang = json_object_object_get_ex(object, "hang", &value) && json_object_get_boolean(value);
    return fault;
}

// Builds everything the driver will answer, so a bad data file stops the process at the first call
// and not in the middle of a test.
Data load_data()
{
    const char* path = std::getenv("FAKE_OPENCL_DATA");
    if (path == nullptr)
        data_error("FAKE_OPENCL_DATA is not set");
    json_object* root = json_object_from_file(path);
    if (root == nullptr)
        data_error(std::string("cannot read ") + path);

    Data data;
    // Only the presence of the variable counts; its value is not read.
    data.trace = std::getenv("FAKE_OPENCL_TRACE") != nullptr;
    json_object* list = nullptr;
    if (json_object_object_get_ex(root, "platforms", &list)) {
        // Sized before filling, so the references taken in the loops stay valid. A file without
        // "platforms" leaves the list empty.
        data.platforms.resize(json_object_array_length(list));
        for (size_t p = 0; p < data.platforms.size(); ++p) {
            json_object* platformData = json_object_array_get_idx(list, p);
            Platform& platform = data.platforms[p];
            platform.handle = {&dispatch_table(), p};
            platform.answers = load_answers(kPlatformParameters, platformData);
            json_object* devices = nullptr;
            // A platform without "devices" keeps an empty list, and a device query on it answers
            // CL_DEVICE_NOT_FOUND.
            if (!json_object_object_get_ex(platformData, "devices", &devices))
                continue;
            platform.devices.resize(json_object_array_length(devices));
            for (size_t d = 0; d < platform.devices.size(); ++d) {
                Device& device = platform.devices[d];
                device.handle = {&dispatch_table(), p, d};
                device.answers = load_answers(kDeviceParameters, json_object_array_get_idx(devices, d));
                // The encoded type is copied out for the filter in fake_get_device_ids. If the
                // file refuses CL_DEVICE_TYPE, the device still needs a type to be listed, so it
                // counts as a GPU there while a query for the parameter itself fails.
                const Answer& type = device.answers[CL_DEVICE_TYPE];
                device.type = CL_DEVICE_TYPE_GPU;
                if (!type.refused)
                    std::memcpy(&device.type, type.bytes.data(), sizeof device.type);
            }
        }
    }
    if (json_object_object_get_ex(root, "faults", &list))
        for (size_t f = 0; f < json_object_array_length(list); ++f)
            data.faults.push_back(load_fault(json_object_array_get_idx(list, f)));
    // Nothing keeps pointing into the JSON tree: answers and faults hold their own copies.
    json_object_put(root);
    return data;
}

// Loaded at the first call, after the test has set FAKE_OPENCL_DATA.
const Data& data()
{
    // Stays unchanged for the rest of the process, which keeps the handle addresses valid as ids.
    // Changing the variables after the first call has no effect.
    static const Data loaded = load_data();
    return loaded;
}

// ---- Calls, counting and injected faults --------------------------------

struct Call {
    // Describes one call in the terms a fault can filter on. A field is empty when the entry point
    // has no such argument or the handle is not one of this driver's.
    Entry entry;
    bool fill;
    std::optional<cl_uint> param;
    std::optional<size_t> platform;
    std::optional<size_t> device;
};

// An unset filter accepts anything, while a set one rejects a call that lacks the value. A fault
// with "param" therefore never hits clGetDeviceIDs, nor one with "platform" a call with an unknown
// handle.
template <typename T>
bool matches(const std::optional<T>& filter, const std::optional<T>& actual)
{
    return !filter || filter == actual;
}

// Counts the call and gives the code of the first fault that matches it.
std::optional<cl_int> injected_fault(const Call& call)
{
    static unsigned long calls[EntryCount] = {};
    // The number advances on every call of the entry point, whatever its arguments. Size and fill
    // steps count separately: when a caller asks for a size and then for the value, "call": 2 hits
    // the fill step of the first parameter.
    unsigned long number = ++calls[call.entry];
    std::optional<cl_int> code;
    // The order in the data file decides: where two faults match, the earlier wins, so narrow
    // faults belong before broad ones.
    for (const Fault& fault : data().faults) {
        if (fault.entry == call.entry && matches(fault.call, std::optional<unsigned long>(number)) &&
            matches(fault.param, call.param) && matches(fault.platform, call.platform) &&
            matches(fault.device, call.device) && matches(fault.fill, std::optional<bool>(call.fill))) {
            code = fault.code;
            // Blocks before the trace below, so a hung call leaves no trace line. The loop is
            // needed because pause returns after a handled signal.
            if (fault.hang)
                for (;;)
                    pause();
            break;
        }
    }
    // Shows the injected code only. A call that goes on to fail by itself, for example with
    // CL_INVALID_VALUE, still prints 0.
    if (data().trace)
        std::fprintf(stderr, "fake OpenCL driver: %s #%lu param 0x%x platform %ld device %ld %s -> %d\n",
                     kEntryNames[call.entry], number, call.param.value_or(0),
                     call.platform ? static_cast<long>(*call.platform) : -1L,
                     call.device ? static_cast<long>(*call.device) : -1L, call.fill ? "fill" : "size",
                     code.value_or(CL_SUCCESS));
    return code;
}

// Compares addresses without reading through the id, so a null or foreign handle simply gives
// null.
const Platform* find_platform(cl_platform_id id)
{
    for (const Platform& platform : data().platforms)
        if (&platform.handle == id)
            return &platform;
    return nullptr;
}

// Searches the devices of every platform, because a device query does not say which platform it
// belongs to.
const Device* find_device(cl_device_id id)
{
    for (const Platform& platform : data().platforms)
        for (const Device& device : platform.devices)
            if (&device.handle == id)
                return &device;
    return nullptr;
}

cl_int answer_info(const Answers& answers, cl_uint param, size_t size, void* value, size_t* sizeReturned)
{
    auto found = answers.find(param);
    // An unlisted parameter and one set to null in the data file look the same to the caller.
    if (found == answers.end() || found->second.refused)
        return CL_INVALID_VALUE;
    const std::string& bytes = found->second.bytes;
    if (value != nullptr) {
        // Texts may come into a larger buffer; a value read at the wrong
        // width is refused, so a misread shows as a missing node.
        if (size < bytes.size() || (found->second.exactSize && size != bytes.size()))
            return CL_INVALID_VALUE;
        std::memcpy(value, bytes.data(), bytes.size());
    }
    // The claim affects the size step only. With a claim of 1000 on a 4-byte text, that step
    // reports 1000, and the fill step then accepts a 1000-byte buffer and reports 4.
    if (sizeReturned != nullptr)
        *sizeReturned = value == nullptr ? found->second.claimedSize.value_or(bytes.size()) : bytes.size();
    return CL_SUCCESS;
}

// The common part of the two list queries.
template <typename Handle>
cl_int answer_list(const std::vector<Handle>& handles, cl_uint entries, Handle* list, cl_uint* count)
{
    // Room for zero entries in a real list, or nowhere to put any answer, is an error, as the
    // OpenCL specification has it.
    if ((entries == 0 && list != nullptr) || (list == nullptr && count == nullptr))
        return CL_INVALID_VALUE;
    // Writes no more than the smaller of the two counts and leaves the rest of the caller's list
    // untouched.
    for (cl_uint i = 0; list != nullptr && i < entries && i < handles.size(); ++i)
        list[i] = handles[i];
    // Reports all that exist, not how many were copied: with three devices and room for one, one
    // handle is written and the count is 3.
    if (count != nullptr)
        *count = static_cast<cl_uint>(handles.size());
    return CL_SUCCESS;
}

cl_int CL_API_CALL fake_get_platform_ids(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
    // Faults come before any check of the arguments, so an injected code is returned even for a
    // call that would have failed anyway.
    if (auto code = injected_fault({GetPlatformIDs, platforms != nullptr, {}, {}, {}}))
        return *code;
    std::vector<cl_platform_id> handles;
    // The API's handle types are not const although the loaded data is; the cast only fits the
    // type and nothing writes through it. With no platforms the call succeeds with a count of 0.
    for (const Platform& platform : data().platforms)
        handles.push_back(const_cast<cl_platform_id>(&platform.handle));
    return answer_list(handles, entries, platforms, count);
}

cl_int CL_API_CALL fake_get_platform_info(cl_platform_id id, cl_platform_info param, size_t size, void* value,
                                          size_t* sizeReturned)
{
    // Looked up before the fault check, which needs the index for its platform filter. An unknown
    // handle is rejected only afterwards, so it too is counted and traced.
    const Platform* platform = find_platform(id);
    std::optional<size_t> index;
    if (platform != nullptr)
        index = platform->handle.index;
    if (auto code = injected_fault({GetPlatformInfo, value != nullptr, param, index, {}}))
        return *code;
    if (platform == nullptr)
        return CL_INVALID_PLATFORM;
    return answer_info(platform->answers, param, size, value, sizeReturned);
}

cl_int CL_API_CALL fake_get_device_ids(cl_platform_id id, cl_device_type type, cl_uint entries, cl_device_id* devices,
                                       cl_uint* count)
{
    const Platform* platform = find_platform(id);
    std::optional<size_t> index;
    if (platform != nullptr)
        index = platform->handle.index;
    if (auto code = injected_fault({GetDeviceIDs, devices != nullptr, {}, index, {}}))
        return *code;
    if (platform == nullptr)
        return CL_INVALID_PLATFORM;
    std::vector<cl_device_id> handles;
    // ALL is tested by itself so that a device whose type is 0 is still listed. Otherwise one
    // shared bit is enough. For DEFAULT, the first device is taken even when its type lacks the
    // default bit.
    for (const Device& device : platform->devices)
        if (type == CL_DEVICE_TYPE_ALL || (type & device.type) != 0 ||
            (type == CL_DEVICE_TYPE_DEFAULT && handles.empty()))
            handles.push_back(const_cast<cl_device_id>(&device.handle));
    // Returns before answer_list, so the caller's count is not written in this case.
    if (handles.empty())
        return CL_DEVICE_NOT_FOUND;
    return answer_list(handles, entries, devices, count);
}

cl_int CL_API_CALL fake_get_device_info(cl_device_id id, cl_device_info param, size_t size, void* value,
                                        size_t* sizeReturned)
{
    const Device* device = find_device(id);
    std::optional<size_t> platformIndex, deviceIndex;
    if (device != nullptr) {
        // The platform index comes from the device handle, so a fault can name a platform and a
        // device together although the call passes only the device.
        platformIndex = device->handle.platform;
        deviceIndex = device->handle.index;
    }
    if (auto code = injected_fault({GetDeviceInfo, value != nullptr, param, platformIndex, deviceIndex}))
        return *code;
    if (device == nullptr)
        return CL_INVALID_DEVICE;
    return answer_info(device->answers, param, size, value, sizeReturned);
}

// Platform and device objects begin with a pointer to this table.
cl_icd_dispatch& dispatch_table()
{
    static cl_icd_dispatch table = [] {
        // Entries not set here stay null, so only these four calls can be dispatched through a
        // handle.
        cl_icd_dispatch filled{};
        filled.clGetPlatformIDs = fake_get_platform_ids;
        filled.clGetPlatformInfo = fake_get_platform_info;
        filled.clGetDeviceIDs = fake_get_device_ids;
        filled.clGetDeviceInfo = fake_get_device_info;
        return filled;
    }();
    // The table is static because every handle keeps its address for the life of the process.
    return table;
}

} // namespace

#if !defined(FAKE_OPENCL_ICD) && !defined(FAKE_OPENCL_STANDIN)
#error "Build the fake OpenCL driver with FAKE_OPENCL_ICD or FAKE_OPENCL_STANDIN"
#endif

// Both faces: the ICD loader looks this one up in an ICD by name.
FAKE_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param, size_t size,
                                                 void* value, size_t* sizeReturned)
{
    // Goes to the same function as the dispatch table does, so calls by either route share one
    // counter and the same faults.
    return fake_get_platform_info(platform, param, size, value, sizeReturned);
}

#if defined(FAKE_OPENCL_ICD)

FAKE_EXPORT cl_int CL_API_CALL clIcdGetPlatformIDsKHR(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
    // Counted and traced as clGetPlatformIDs, so a fault meant for this step names that entry
    // point. The handles it returns carry the table through which the loader sends later calls.
    return fake_get_platform_ids(entries, platforms, count);
}

FAKE_EXPORT void* CL_API_CALL clGetExtensionFunctionAddress(const char* name)
{
    // The one extension function this driver offers; any other name gets null, the usual answer
    // for an unknown function.
    if (std::strcmp(name, "clIcdGetPlatformIDsKHR") == 0)
        return reinterpret_cast<void*>(clIcdGetPlatformIDsKHR);
    return nullptr;
}

#elif defined(FAKE_OPENCL_STANDIN)

FAKE_EXPORT cl_int CL_API_CALL clGetPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count)
{
    // With no loader in between, an injected code reaches the caller as it is, which includes
    // failures of the platform query itself.
    return fake_get_platform_ids(entries, platforms, count);
}

#if !defined(FAKE_OPENCL_WITHOUT_DEVICE_IDS)
FAKE_EXPORT cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint entries,
                                              cl_device_id* devices, cl_uint* count)
{
    // Left out of the build on request, so that a program looking the symbol up at run time finds
    // it missing while the other entry points remain.
    return fake_get_device_ids(platform, type, entries, devices, count);
}
#endif

FAKE_EXPORT cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param, size_t size, void* value,
                                               size_t* sizeReturned)
{
    return fake_get_device_info(device, param, size, value, sizeReturned);
}

#endif
