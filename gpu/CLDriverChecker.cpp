/*
 * Binds the OpenCL loader at run time and turns its answers about platforms and devices into JSON
 * nodes. Initialize has to succeed first, because the queries go through the four global fp_
 * pointers without testing them. write_opencl_report then lists the platforms and, for each, sends
 * its attributes and its devices to a ReportSink. A device report is made by walking a property
 * table: read_property asks the driver, add_property formats the answer, and the answer is kept
 * for the next row, which may depend on it. GetDriverInfo runs the same report into a tree in
 * memory and returns it as text.
 */
#include "CLDriverChecker.h"

#include <dlfcn.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "JsonNode.h"
#include "driver_journal.h"
#include "report_sink.h"
#include "reported_size.h"

// These four are shared by the whole program through the header. After a failed Initialize the
// ones bound before the failure may be set while the later ones are still null, so its result
// decides whether they may be used, not a look at one pointer.
decltype(&clGetPlatformIDs) fp_clGetPlatformIDs = nullptr;
decltype(&clGetPlatformInfo) fp_clGetPlatformInfo = nullptr;
decltype(&clGetDeviceIDs) fp_clGetDeviceIDs = nullptr;
decltype(&clGetDeviceInfo) fp_clGetDeviceInfo = nullptr;

CL_DriverChecker::~CL_DriverChecker() = default;

namespace {

const char kApi[] = "OpenCL";
const char kInitializationError[] = "OpenCL library initialization error: ";

// These command strings are text for the report, shown beside the node they explain. The real
// calls are written out separately below, so a changed query needs its string changed too.
const char kPlatformCommand[] = "clGetPlatformInfo(platform, CL_PLATFORM_NAME, 0, NULL, &parameterSize)";
const char kDeviceCountCommand[] = "clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)";
const char kDeviceCommand[] = "clGetDeviceInfo(deviceId, CL_DEVICE_TYPE, 0, NULL, &parameterSize)";

// json_object_put drops one reference and frees the object, with the children it holds, when that
// was the last. Only the root of a report needs this owner.
struct JsonObjectRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonObjectPtr = std::unique_ptr<json_object, JsonObjectRelease>;

std::string dl_error_text()
{
    // dlerror returns null when nothing failed since the last call, and a std::string must not be
    // built from null. Reading the error also clears it.
    const char* error = dlerror();
    return error != nullptr ? error : "";
}

// Judged by the loader's error indicator, not by a null result.
template <typename Function>
bool bind(void* library, const char* name, Function& target, std::string& text)
{
    // The error indicator has to be clear before this lookup, or an older error would be taken for
    // a failure here. Initialize clears it once, and the read below clears it again for the next
    // bind.
    target = reinterpret_cast<Function>(dlsym(library, name));
    const char* error = dlerror();
    if (error == nullptr) {
        // Wrap is given the address of the pointer, not its value, so the pointer must already
        // hold the looked-up function at this point.
        DriverJournal::Wrap(name, &target);
        return true;
    }
    text = kInitializationError + std::string(error);
    return false;
}

// The code is 64 bits wide so that one table type serves both the cl_device_type bit-field and the
// 32-bit enumerations.
struct CodeText {
    uint64_t code;
    const char* text;
};

// Entries are compared for equality, not bit by bit. A device that reports CPU and GPU together (2
// | 4 = 6) therefore matches no row and shows as "unknown".
const CodeText kDeviceTypes[] = {
    {CL_DEVICE_TYPE_GPU, "GPU"}, {CL_DEVICE_TYPE_ACCELERATOR, "ACCELERATOR"}, {CL_DEVICE_TYPE_CPU, "CPU"}};
const CodeText kCacheTypes[] = {{CL_NONE, "none"}, {CL_READ_ONLY_CACHE, "read only"}, {CL_READ_WRITE_CACHE, "read/write"}};
const CodeText kLocalMemTypes[] = {{CL_LOCAL, "dedicated local"}, {CL_GLOBAL, "global"}};

// N is deduced from the array, so a table can grow without a separate count to maintain.
template <size_t N>
std::string code_text(const CodeText (&table)[N], uint64_t code)
{
    for (const CodeText& entry : table)
        if (entry.code == code)
            return entry.text;
    return "unknown";
}

// Size-then-fill read of a text. The text ends at its first NUL and never
// runs past the length the driver gave, terminated or not, nor past what the
// filling query says it wrote.
template <typename Query>
bool read_text(Query query, std::string& text)
{
    // The text is assigned last, so a false return leaves the caller's string as it was.
    size_t size = 0;
    if (query(0, nullptr, &size) != CL_SUCCESS)
        return false;
    ReportedArray<char> buffer;
    // Starts at the full size, so a filling query that leaves it alone still has the whole buffer
    // searched for the NUL.
    size_t written = size;
    if (!buffer.Allocate(size) || query(size, buffer.data(), &written) != CL_SUCCESS)
        return false;
    const char* begin = buffer.data();
    // For "abc" the driver gives size 4 and writes 4, the NUL is found at 3 and the text is "abc".
    // If it claimed to have written 12 into a buffer of 8, the search would still stop at 8.
    text.assign(begin, std::find(begin, begin + std::min(written, size), '\0'));
    return true;
}

// How a device property is asked for.
enum class Query {
    Uint,        // cl_uint and the 32-bit enumerations, cl_bool included
    Ulong,       // cl_ulong and the 64-bit bit-fields
    Size,        // size_t
    Text,
    SizeArray,   // one size_t per dimension; the row above read the dimension count
    SameAsAbove, // another bit of the bit-field the row above read
};

// How its answer is shown.
enum class Show { Number, YesNo, Bit, DeviceType, CacheType, LocalMemType, Text };

// The order of the rows carries meaning beyond the layout of the report. A SizeArray or
// SameAsAbove row uses the answer of the row directly before it, so a row inserted between such a
// pair changes what the second one shows.
struct DeviceProperty {
    const char* key;
    // Not used to ask anything in a SameAsAbove row, where it just names the property the bit
    // belongs to.
    cl_device_info param;
    // The width chosen here must be that of the property in OpenCL, since read_fixed offers the
    // driver exactly that many bytes.
    Query query;
    Show show;
    unsigned verbosity; // 0: the node has no "Verbosity"
    // The mask tested by Show::Bit; 0 in the rows shown in another way.
    cl_bitfield bit;
};

// The device report, row by row in report order.
const DeviceProperty kDeviceProperties[] = {
    {"Type", CL_DEVICE_TYPE, Query::Ulong, Show::DeviceType, 0, 0},
    {"Name", CL_DEVICE_NAME, Query::Text, Show::Text, 0, 0},
    {"Vendor", CL_DEVICE_VENDOR, Query::Text, Show::Text, 2, 0},
    {"Version", CL_DEVICE_VERSION, Query::Text, Show::Text, 0, 0},
    {"Profile", CL_DEVICE_PROFILE, Query::Text, Show::Text, 2, 0},
    {"Driver version", CL_DRIVER_VERSION, Query::Text, Show::Text, 2, 0},
    {"Extensions", CL_DEVICE_EXTENSIONS, Query::Text, Show::Text, 1, 0},
    {"Max compute units", CL_DEVICE_MAX_COMPUTE_UNITS, Query::Uint, Show::Number, 1, 0},
    {"Max work item dimensions", CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, Query::Uint, Show::Number, 1, 0},
    {"Max work item sizes", CL_DEVICE_MAX_WORK_ITEM_SIZES, Query::SizeArray, Show::Text, 1, 0},
    {"Max work group size", CL_DEVICE_MAX_WORK_GROUP_SIZE, Query::Size, Show::Number, 1, 0},
    {"Preferred vector width for char", CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, Query::Uint, Show::Number, 2, 0},
    {"Preferred vector width for short", CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, Query::Uint, Show::Number, 2, 0},
    {"Preferred vector width for half", CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, Query::Uint, Show::Number, 2, 0},
    {"Preferred vector width for int", CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, Query::Uint, Show::Number, 2, 0},
    {"Preferred vector width for long", CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, Query::Uint, Show::Number, 2, 0},
    {"Preferred vector width for float", CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, Query::Uint, Show::Number, 2, 0},
    {"Preferred vector width for double", CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for char", CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for short", CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for half", CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for int", CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for long", CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for float", CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, Query::Uint, Show::Number, 2, 0},
    {"Native vector width for double", CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, Query::Uint, Show::Number, 2, 0},
    {"Max clock frequency (MHz)", CL_DEVICE_MAX_CLOCK_FREQUENCY, Query::Uint, Show::Number, 2, 0},
    {"Address bits", CL_DEVICE_ADDRESS_BITS, Query::Uint, Show::Number, 2, 0},
    {"Max memory allocation size (bytes)", CL_DEVICE_MAX_MEM_ALLOC_SIZE, Query::Ulong, Show::Number, 2, 0},
    {"Image support", CL_DEVICE_IMAGE_SUPPORT, Query::Uint, Show::YesNo, 2, 0},
    {"Max number of read image args", CL_DEVICE_MAX_READ_IMAGE_ARGS, Query::Uint, Show::Number, 2, 0},
    {"Max number of write image args", CL_DEVICE_MAX_WRITE_IMAGE_ARGS, Query::Uint, Show::Number, 2, 0},
    {"Max number of read/write image args", CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS, Query::Uint, Show::Number, 2, 0},
    {"Max width of 2D image (pixels)", CL_DEVICE_IMAGE2D_MAX_WIDTH, Query::Size, Show::Number, 2, 0},
    {"Max height of 2D image (pixels)", CL_DEVICE_IMAGE2D_MAX_HEIGHT, Query::Size, Show::Number, 2, 0},
    {"Max width of 3D image (pixels)", CL_DEVICE_IMAGE3D_MAX_WIDTH, Query::Size, Show::Number, 2, 0},
    {"Max height of 3D image (pixels)", CL_DEVICE_IMAGE3D_MAX_HEIGHT, Query::Size, Show::Number, 2, 0},
    {"Max depth of 3D image (pixels)", CL_DEVICE_IMAGE3D_MAX_DEPTH, Query::Size, Show::Number, 2, 0},
    {"Max number of samplers", CL_DEVICE_MAX_SAMPLERS, Query::Uint, Show::Number, 2, 0},
    {"Max parameter size (bytes)", CL_DEVICE_MAX_PARAMETER_SIZE, Query::Size, Show::Number, 2, 0},
    {"Base address alignment (bits)", CL_DEVICE_MEM_BASE_ADDR_ALIGN, Query::Uint, Show::Number, 2, 0},
    {"The smallest alignment (bytes)", CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, Query::Uint, Show::Number, 2, 0},
    {"Denorms are supported", CL_DEVICE_SINGLE_FP_CONFIG, Query::Ulong, Show::Bit, 2, CL_FP_DENORM},
    {"INF and quiet NaNs are supported", CL_DEVICE_SINGLE_FP_CONFIG, Query::SameAsAbove, Show::Bit, 2, CL_FP_INF_NAN},
    {"Round to nearest even supported", CL_DEVICE_SINGLE_FP_CONFIG, Query::SameAsAbove, Show::Bit, 2,
     CL_FP_ROUND_TO_NEAREST},
    {"Round to zero supported", CL_DEVICE_SINGLE_FP_CONFIG, Query::SameAsAbove, Show::Bit, 2, CL_FP_ROUND_TO_ZERO},
    {"Round to infinity supported", CL_DEVICE_SINGLE_FP_CONFIG, Query::SameAsAbove, Show::Bit, 2, CL_FP_ROUND_TO_INF},
    {"IEEE754-2008 fused multiply-add supported", CL_DEVICE_SINGLE_FP_CONFIG, Query::SameAsAbove, Show::Bit, 2,
     CL_FP_FMA},
    {"Global memory cache type", CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, Query::Uint, Show::CacheType, 2, 0},
    {"Size of global memory cache line (bytes)", CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, Query::Uint, Show::Number, 2,
     0},
    {"Size of global memory cache (bytes)", CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, Query::Ulong, Show::Number, 2, 0},
    {"Size of global device memory (bytes)", CL_DEVICE_GLOBAL_MEM_SIZE, Query::Ulong, Show::Number, 2, 0},
    {"Max size of constant buffer (bytes)", CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, Query::Ulong, Show::Number, 2, 0},
    {"Max number of constant arguments", CL_DEVICE_MAX_CONSTANT_ARGS, Query::Uint, Show::Number, 2, 0},
    {"Local memory type", CL_DEVICE_LOCAL_MEM_TYPE, Query::Uint, Show::LocalMemType, 2, 0},
    {"Local memory size (bytes)", CL_DEVICE_LOCAL_MEM_SIZE, Query::Ulong, Show::Number, 2, 0},
    {"Error correction support", CL_DEVICE_ERROR_CORRECTION_SUPPORT, Query::Uint, Show::YesNo, 2, 0},
    {"Profiling timer resolution (ns)", CL_DEVICE_PROFILING_TIMER_RESOLUTION, Query::Size, Show::Number, 2, 0},
    {"Device available", CL_DEVICE_AVAILABLE, Query::Uint, Show::YesNo, 2, 0},
    {"Compiler available", CL_DEVICE_COMPILER_AVAILABLE, Query::Uint, Show::YesNo, 2, 0},
    {"Little endian", CL_DEVICE_ENDIAN_LITTLE, Query::Uint, Show::YesNo, 2, 0},
    {"Can execute OpenCL kernels", CL_DEVICE_EXECUTION_CAPABILITIES, Query::Ulong, Show::Bit, 2, CL_EXEC_KERNEL},
    {"Can execute OpenCL native kernels", CL_DEVICE_EXECUTION_CAPABILITIES, Query::SameAsAbove, Show::Bit, 2,
     CL_EXEC_NATIVE_KERNEL},
    {"Out-of-order supported", CL_DEVICE_QUEUE_PROPERTIES, Query::Ulong, Show::Bit, 2,
     CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE},
    {"Profiling of command-queue enabled", CL_DEVICE_QUEUE_PROPERTIES, Query::SameAsAbove, Show::Bit, 2,
     CL_QUEUE_PROFILING_ENABLE},
};

// What one row read: a number (count, value or bit-field) or a text.
struct Answer {
    // False keeps the row out of the report. A SameAsAbove row copies the flag as well, so when
    // the bit-field cannot be read, the rows for its other bits disappear with it.
    bool read = false;
    uint64_t number = 0;
    std::string text;
};

// Reads a value whose size is known beforehand, in one call. The result is widened to 64 bits, so
// the code that formats it need not know which width was asked for.
template <typename T>
Answer read_fixed(cl_device_id device, cl_device_info param)
{
    T value{};
    Answer answer;
    answer.read = fp_clGetDeviceInfo(device, param, sizeof value, &value, nullptr) == CL_SUCCESS;
    answer.number = value;
    return answer;
}

// above is the answer of the preceding table row, whether that one succeeded or not; for the first
// row it is an empty Answer.
Answer read_property(cl_device_id device, const DeviceProperty& row, const Answer& above)
{
    switch (row.query) {
    case Query::Uint:
        return read_fixed<cl_uint>(device, row.param);
    case Query::Ulong:
        return read_fixed<cl_ulong>(device, row.param);
    case Query::Size:
        return read_fixed<size_t>(device, row.param);
    case Query::Text: {
        Answer answer;
        // The lambda binds device and property, leaving the size, buffer and returned-size
        // arguments that read_text varies between its two calls.
        answer.read = read_text(
            [&](size_t size, void* value, size_t* sizeReturned) {
                return fp_clGetDeviceInfo(device, row.param, size, value, sizeReturned);
            },
            answer.text);
        return answer;
    }
    case Query::SizeArray: {
        // One element per dimension, at most: the driver says how large its
        // answer is, and only that much room is made. Without a dimension,
        // or when either query fails, there is nothing to show.
        Answer answer;
        size_t bytes = 0;
        // The tests run left to right, so the driver is not asked for sizes when the dimension
        // count is missing or 0.
        if (!above.read || above.number == 0 || fp_clGetDeviceInfo(device, row.param, 0, nullptr, &bytes) != CL_SUCCESS)
            return answer;
        // The smaller of two claims. With 8-byte elements, 3 dimensions and 24 bytes give 3; 5
        // dimensions and 24 bytes also give 3, and 3 dimensions and 32 bytes show the first 3 of
        // 4.
        size_t count = std::min<uint64_t>(above.number, bytes / sizeof(size_t));
        ReportedArray<size_t> sizes;
        // An answer shorter than one element makes count 0. Otherwise the room covers the driver's
        // whole answer, not just count elements, because a query with less room than the answer
        // needs is refused.
        if (count == 0 || !sizes.Allocate(bytes / sizeof(size_t)) ||
            fp_clGetDeviceInfo(device, row.param, sizes.size() * sizeof(size_t), sizes.data(), nullptr) != CL_SUCCESS)
            return answer;
        // Copies the elements into the 64-bit type that GetArrayString takes, whatever the width
        // of size_t.
        std::vector<uint64_t> values(sizes.data(), sizes.data() + count);
        answer.text = CL_DriverChecker::GetArrayString(values.data(), values.size());
        answer.read = true;
        return answer;
    }
    case Query::SameAsAbove:
        return above;
    }
    // Reached only by a value outside the enumeration; the empty answer has read false, so such a
    // row is left out.
    return Answer();
}

// Expects an answer whose read flag is true; device_report tests that. Numbers are passed on as
// numbers and return early, while the other forms become a text and share the call at the end.
void add_property(json_object* report, const DeviceProperty& row, const Answer& answer)
{
    auto yes_no = [](bool yes) { return std::string(yes ? "Yes" : "No"); };
    std::string text;
    switch (row.show) {
    case Show::Number:
        JsonNode::AddJsonNode(report, row.key, "INFO", row.verbosity, answer.number);
        return;
    case Show::YesNo:
        // Compared with CL_TRUE itself, so only the value 1 gives "Yes".
        text = yes_no(answer.number == CL_TRUE);
        break;
    case Show::Bit:
        // With a floating-point configuration of 6, the masks CL_FP_INF_NAN (2) and
        // CL_FP_ROUND_TO_NEAREST (4) give "Yes" and CL_FP_DENORM (1) gives "No".
        text = yes_no((answer.number & row.bit) != 0);
        break;
    case Show::DeviceType:
        text = CL_DriverChecker::GetDeviceTypeString(answer.number);
        break;
    case Show::CacheType:
        // The cast loses nothing, because the rows shown this way are read as cl_uint.
        text = CL_DriverChecker::GetCacheTypeString(static_cast<uint32_t>(answer.number));
        break;
    case Show::LocalMemType:
        text = CL_DriverChecker::GetLocalMemTypeString(static_cast<uint32_t>(answer.number));
        break;
    case Show::Text:
        text = answer.text;
        break;
    }
    JsonNode::AddJsonNode(report, row.key, "INFO", row.verbosity, text);
}

struct PlatformAttribute {
    const char* key;
    cl_platform_info param;
    unsigned verbosity; // 0: the node has no "Verbosity"
};

const PlatformAttribute kPlatformAttributes[] = {
    {"Name", CL_PLATFORM_NAME, 0},         {"Vendor", CL_PLATFORM_VENDOR, 2},
    {"Version", CL_PLATFORM_VERSION, 0},   {"Profile", CL_PLATFORM_PROFILE, 2},
    {"Extensions", CL_PLATFORM_EXTENSIONS, 1},
};

// An attribute the platform refuses is left out and the loop goes on; the string is new in each
// round, so no earlier value can show up under a later key.
void add_platform_attributes(cl_platform_id platform, json_object* platformObject)
{
    for (const PlatformAttribute& attribute : kPlatformAttributes) {
        std::string value;
        bool read = read_text(
            [&](size_t size, void* buffer, size_t* sizeReturned) {
                return fp_clGetPlatformInfo(platform, attribute.param, size, buffer, sizeReturned);
            },
            value);
        if (read)
            JsonNode::AddJsonNode(platformObject, attribute.key, "INFO", attribute.verbosity, value);
    }
}

// The caller owns the returned object: GetDeviceInfo releases it through JsonObjectPtr, and
// write_devices hangs it under a device node.
json_object* device_report(cl_device_id device)
{
    json_object* report = json_object_new_object();
    Answer above;
    for (const DeviceProperty& row : kDeviceProperties) {
        Answer answer = read_property(device, row, above);
        if (answer.read)
            add_property(report, row, answer);
        // Done for failed rows too, so that a dependent row sees the failure rather than an older
        // answer. The move comes after add_property, which still needs the text.
        above = std::move(answer);
    }
    return report;
}

// "Device number" and one device report per device, each handed on when complete.
void write_devices(ReportSink& out, cl_platform_id platform)
{
    const std::string unknown = "Unknown";
    json_object* number = json_object_new_object();
    cl_uint deviceCount = 0;
    // OpenCL answers CL_DEVICE_NOT_FOUND (-1) rather than a count of 0 when a platform has no
    // device, so such a platform takes the error branch and shows 0xffffffff.
    cl_int result = fp_clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &deviceCount);
    if (result != CL_SUCCESS) {
        JsonNode::AddJsonNode(number, "Device number", "ERROR", CL_DriverChecker::GetErrorMessage(result),
                              kDeviceCountCommand, 0, unknown);
        out.Add(number);
        return;
    }
    JsonNode::AddJsonNode(number, "Device number", "INFO", "", kDeviceCountCommand, 0, uint64_t{deviceCount});

    ReportedArray<cl_device_id> deviceIds;
    // A failed allocation is given the matching OpenCL code, so it is reported by the same branch
    // as a refused query: -6 shows as 0xfffffffa.
    result = deviceIds.Allocate(deviceCount)
                 ? fp_clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, deviceCount, deviceIds.data(), nullptr)
                 : CL_OUT_OF_HOST_MEMORY;
    if (result != CL_SUCCESS) {
        // Same key: replaces the count where it stands.
        JsonNode::AddJsonNode(number, "Device number", "ERROR", CL_DriverChecker::GetErrorMessage(result), "", 0,
                              unknown);
        out.Add(number);
        return;
    }
    // Held back until the second query is settled, because its failure still rewrites this node.
    out.Add(number);
    for (cl_uint j = 0; j < deviceCount; ++j) {
        json_object* node = json_object_new_object();
        JsonNode::AddJsonNode(node, "Device # " + std::to_string(j), "INFO", "", kDeviceCommand, 0,
                              device_report(deviceIds[j]));
        out.Add(node);
    }
}

} // namespace

bool CL_DriverChecker::Initialize(std::string& text)
{
    // When this returns true, no library is opened and no pointer is bound.
    if (DriverJournal::ReplayedBindingFailure(kApi, text))
        return false;
    // Discards an error left by earlier loader calls elsewhere in the process.
    dlerror();
    const char* name = "libOpenCL.so";
    void* library = dlopen(name, RTLD_LAZY);
    if (library == nullptr) {
        // Debian's runtime package ships only the versioned name; the
        // unversioned one comes with the development package.
        std::string unversionedError = dl_error_text();
        // name follows the library tried, so the note of a successful binding records the one that
        // was opened.
        name = "libOpenCL.so.1";
        library = dlopen(name, RTLD_LAZY);
        if (library == nullptr) {
            // Both reasons are given: the first was saved before the second dlopen, which would
            // have replaced it.
            text = kInitializationError + unversionedError + "; " + dl_error_text();
            DriverJournal::NoteBinding(kApi, false, text);
            return false;
        }
    }
    // The handle stays open: the entry points live as long as the process.
    bool bound = bind(library, "clGetPlatformIDs", fp_clGetPlatformIDs, text) &&
                 bind(library, "clGetPlatformInfo", fp_clGetPlatformInfo, text) &&
                 bind(library, "clGetDeviceIDs", fp_clGetDeviceIDs, text) &&
                 bind(library, "clGetDeviceInfo", fp_clGetDeviceInfo, text);
    // The chain of && stops at the first entry point that fails, and text then holds that reason.
    // The note carries the library name on success and the reason on failure.
    DriverJournal::NoteBinding(kApi, bound, bound ? name : text);
    return bound;
}

void CL_DriverChecker::GetDriverInfo(std::string& text)
{
    // Declared before the sink that writes into it, so it is destroyed after it.
    JsonObjectPtr report(json_object_new_object());
    TreeSink tree(report.get());
    // The string returned by json-c belongs to the object, so it is copied into text before report
    // is released. On false, text already holds the error.
    if (write_opencl_report(tree, text))
        text = json_object_to_json_string(report.get());
}

bool write_opencl_report(ReportSink& out, std::string& error)
{
    cl_uint platformCount = 0;
    cl_int result = fp_clGetPlatformIDs(0, nullptr, &platformCount);
    if (result != CL_SUCCESS) {
        // An ICD loader that finds no platform answers -1001, which is shown as 0xfffffc17.
        error = CL_DriverChecker::GetErrorMessage(result);
        return false;
    }
    // Asked even for 0 platforms, where the standard has the loader refuse it.
    ReportedArray<cl_platform_id> platforms;
    // platformCount still holds the first answer afterwards, as the second call is not given a
    // place to store a new one.
    result = platforms.Allocate(platformCount) ? fp_clGetPlatformIDs(platformCount, platforms.data(), nullptr)
                                               : CL_OUT_OF_HOST_MEMORY;
    if (result != CL_SUCCESS) {
        error = CL_DriverChecker::GetErrorMessage(result);
        return false;
    }

    json_object* number = json_object_new_object();
    JsonNode::AddJsonNode(number, "Platform number", "INFO", uint64_t{platformCount});
    out.Add(number);
    for (cl_uint i = 0; i < platformCount; ++i) {
        // Nodes opened here nest: the platform holds its attributes and a "Devices" node, which
        // holds what write_devices adds. The two EndNode calls close them in reverse order.
        out.BeginNode("Platform # " + std::to_string(i), "INFO", "", kPlatformCommand, 0);
        json_object* attributes = json_object_new_object();
        add_platform_attributes(platforms[i], attributes);
        out.Add(attributes);
        out.BeginNode("Devices", "INFO");
        write_devices(out, platforms[i]);
        out.EndNode();
        out.EndNode();
    }
    return true;
}

// A device that refuses every property still gives a valid, empty JSON object.
void CL_DriverChecker::GetDeviceInfo(cl_device_id device, std::string& text)
{
    JsonObjectPtr report(device_report(device));
    text = json_object_to_json_string(report.get());
}

std::string CL_DriverChecker::GetErrorMessage(int code)
{
    // Eight hex digits and the NUL. The cast to 32 bits keeps a negative code within that: -1
    // gives ffffffff. There is no padding, so 5 gives 5.
    char hex[sizeof(uint32_t) * 2 + 1];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(static_cast<uint32_t>(code)));
    return std::string("Unknown internal error: 0x") + hex;
}

// A default GPU reports 1 | 4 = 5; the mask clears bit 0, and 4 is found as "GPU".
std::string CL_DriverChecker::GetDeviceTypeString(uint64_t type)
{
    // CL_DEVICE_TYPE_DEFAULT and bits above the low 32 do not change the type.
    return code_text(kDeviceTypes, type & 0xFFFFFFFEu);
}

// A count of 0 gives an empty string without touching values; 1024, 1024 and 64 give
// "1024,1024,64".
std::string CL_DriverChecker::GetArrayString(const uint64_t* values, uint64_t count)
{
    std::string joined;
    for (uint64_t i = 0; i < count; ++i) {
        if (i != 0)
            joined += ',';
        joined += std::to_string(values[i]);
    }
    return joined;
}

std::string CL_DriverChecker::GetCacheTypeString(uint32_t type) { return code_text(kCacheTypes, type); }

std::string CL_DriverChecker::GetLocalMemTypeString(uint32_t type) { return code_text(kLocalMemTypes, type); }
