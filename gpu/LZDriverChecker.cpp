/*
 * Binds the Level Zero loader at run time and reports its drivers and their devices as JSON nodes.
 * Initialize comes first: it fills the fp_ pointers through ResolveFunctions and starts the
 * drivers, and the queries use those pointers unchecked. write_level_zero_report gathers the
 * loader version and driver list, then calls write_driver for each driver, which passes its
 * devices to write_devices. Device nodes follow tables of rows, with frequency and bandwidth steps
 * set among the plain properties. A failed query usually leaves an "ERROR" node or a gap and lets
 * the report go on, while a failure to list the drivers ends it.
 */
#include "LZDriverChecker.h"

#include <dlfcn.h>
#include <level_zero/zes_api.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JsonNode.h"
#include "command_runner.h"
#include "dpkg_listing.h"
#include "driver_journal.h"
#include "report_sink.h"
#include "reported_size.h"
#include "text_split.h"

namespace {

// The loader is opened at run time, never linked: these are filled by
// ResolveFunctions and stay valid for the life of the process.
decltype(&zeInit) fp_zeInit = nullptr;
decltype(&zeDriverGet) fp_zeDriverGet = nullptr;
decltype(&zeDriverGetApiVersion) fp_zeDriverGetApiVersion = nullptr;
decltype(&zeDriverGetProperties) fp_zeDriverGetProperties = nullptr;
decltype(&zeDriverGetIpcProperties) fp_zeDriverGetIpcProperties = nullptr;
decltype(&zeDriverGetExtensionProperties) fp_zeDriverGetExtensionProperties = nullptr;
decltype(&zeDeviceGet) fp_zeDeviceGet = nullptr;
decltype(&zeDeviceGetProperties) fp_zeDeviceGetProperties = nullptr;
decltype(&zeDeviceGetComputeProperties) fp_zeDeviceGetComputeProperties = nullptr;
decltype(&zesDeviceEnumFrequencyDomains) fp_zesDeviceEnumFrequencyDomains = nullptr;
decltype(&zesFrequencyGetProperties) fp_zesFrequencyGetProperties = nullptr;
decltype(&zesDeviceEnumMemoryModules) fp_zesDeviceEnumMemoryModules = nullptr;
decltype(&zesMemoryGetBandwidth) fp_zesMemoryGetBandwidth = nullptr;
decltype(&zesDevicePciGetProperties) fp_zesDevicePciGetProperties = nullptr;

// One table entry ties the exported name to its pointer, so binding a further function takes a new
// fp_ pointer and a row here. The void* hides the function type, which means the compiler cannot
// notice a name paired with the wrong pointer.
struct EntryPoint {
    const char* name;
    void* slot; // the fp_ pointer that receives the address
};

// Resolved in this order; a missing one stops the binding there.
const EntryPoint kEntryPoints[] = {
    {"zeInit", &fp_zeInit},
    {"zeDriverGet", &fp_zeDriverGet},
    {"zeDriverGetApiVersion", &fp_zeDriverGetApiVersion},
    {"zeDriverGetProperties", &fp_zeDriverGetProperties},
    {"zeDriverGetIpcProperties", &fp_zeDriverGetIpcProperties},
    {"zeDriverGetExtensionProperties", &fp_zeDriverGetExtensionProperties},
    {"zeDeviceGet", &fp_zeDeviceGet},
    {"zeDeviceGetProperties", &fp_zeDeviceGetProperties},
    {"zeDeviceGetComputeProperties", &fp_zeDeviceGetComputeProperties},
    {"zesDeviceEnumFrequencyDomains", &fp_zesDeviceEnumFrequencyDomains},
    {"zesFrequencyGetProperties", &fp_zesFrequencyGetProperties},
    {"zesDeviceEnumMemoryModules", &fp_zesDeviceEnumMemoryModules},
    {"zesMemoryGetBandwidth", &fp_zesMemoryGetBandwidth},
    {"zesDevicePciGetProperties", &fp_zesDevicePciGetProperties},
};

// The development package provides the unversioned name, the runtime
// package only the versioned one; either is the same loader.
const char* const kLoaderNames[] = {"libze_loader.so", "libze_loader.so.1"};

// The name under which the binding is replayed from and noted in the journal; both uses must
// agree.
const char kApi[] = "Level Zero";
const char kInitializationError[] = "Level Zero library initialization error: ";
// Installed, also when held; never a removed package whose line holds "ii".
const char kLoaderQuery[] = DPKG_INSTALLED_PACKAGES("level-zero");

// Holds one reference to a JSON object and drops it on every way out, early returns included.
// Copying is ruled out because two holders would drop the same reference twice.
struct JsonRoot {
    json_object* object = json_object_new_object();
    ~JsonRoot() { json_object_put(object); }
    JsonRoot() = default;
    JsonRoot(const JsonRoot&) = delete;
    JsonRoot& operator=(const JsonRoot&) = delete;
};

std::string hex_text(uint64_t value)
{
    // "0x", at most 16 digits and the NUL take 19 characters. There is no padding: 255 gives
    // "0xff".
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string gigabytes_per_second(double bytesPerSecond)
{
    char buffer[64];
    // Divides by 2^30, so 34359738368 bytes per second gives "32.000000"; %f always writes six
    // decimals.
    std::snprintf(buffer, sizeof buffer, "%f", bytesPerSecond / 1073741824.0);
    return buffer;
}

// A fixed-size name field as text, never read past the field even when the
// driver left it without a terminating NUL.
template <size_t N> std::string field_text(const char (&field)[N]) { return std::string(field, strnlen(field, N)); }

// Expects 0 to 15: 7 gives '7', and 11 gives 'a' + 1, which is 'b'.
char hexdigit(int digit) { return static_cast<char>(digit <= 9 ? '0' + digit : 'a' + digit - 10); }

// Writes the bytes from the highest index down, so id[15] comes first in the text. out needs two
// characters for each byte, four for the dashes and one for the NUL.
template <typename Uuid> void uuid_to_string(Uuid uuid, int bytes, char* out)
{
    for (int i = bytes - 1; i >= 0; --i) {
        *out++ = hexdigit(uuid.id[i] >> 4);
        *out++ = hexdigit(uuid.id[i] & 0x0f);
        // A dash follows the bytes at index 12, 10, 8 and 6. Counting down from 15, that makes
        // groups of 4, 2, 2, 2 and 6 bytes, the usual 8-4-4-4-12 digits.
        if (i % 2 == 0 && i >= 6 && i <= 12)
            *out++ = '-';
    }
    *out = '\0';
}

template <typename Uuid> std::string uuid_text(Uuid uuid)
{
    // Sixteen bytes make 32 digits, with 4 dashes and the NUL 37 characters.
    char buffer[40];
    uuid_to_string(uuid, 16, buffer);
    return buffer;
}

// Keeps the key in the report when its value cannot be read: the value becomes "unknown" and the
// message says which step failed.
void add_failure(json_object* device, const char* name, const char* message, const char* command)
{
    JsonNode::AddJsonNode(device, name, "ERROR", message, command, 1, std::string("unknown"));
}

// Level Zero defines no negative frequency, and -1 means unknown: a value
// that is no frequency (negative, NaN, infinite) shows as 0 rather than
// wrapping to a huge number. The cap keeps the conversion (which drops the
// fraction) defined; std::min rather than fmin keeps libm out of the program.
uint64_t whole_mhz(double mhz)
{
    // 1550.5 gives 1550, while -1 and NaN give 0. The tests come before the conversion because
    // converting a negative or non-finite double to an unsigned integer is undefined.
    return std::isfinite(mhz) && mhz > 0 ? static_cast<uint64_t>(std::min(mhz, 1e18)) : 0;
}

// A GPU gets three frequency nodes, filled from its first frequency domain; another device gets
// one node with the core clock rate from its properties and no sysman call.
void add_clock_rate(json_object* device, ze_device_handle_t handle, ze_device_properties_t properties)
{
    if (properties.type != ZE_DEVICE_TYPE_GPU) {
        JsonNode::AddJsonNode(device, "Core clock rate, MHz", "INFO", 1, uint64_t{properties.coreClockRate});
        return;
    }
    // Writes the same three keys that a success writes, so a reader of the report finds them
    // either way.
    auto fail = [device](const char* message, const char* command) {
        for (const char* name :
             {"Device maximum frequency, MHz", "Device current frequency, MHz", "Device minimum frequency, MHz"})
            add_failure(device, name, message, command);
    };
    const char countQuery[] = "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, NULL)";
    uint32_t count = 0;
    // With a null array the call only stores the number of domains in count.
    if (fp_zesDeviceEnumFrequencyDomains(handle, &count, nullptr) != ZE_RESULT_SUCCESS) {
        fail("Can't get number of frequency domains", countQuery);
        return;
    }
    // Without a domain there is nothing to read.
    if (count == 0) {
        fail("Driver can't get frequency domains", countQuery);
        return;
    }
    // The filling call says how many it wrote; only the first is read.
    ReportedArray<zes_freq_handle_t> domains;
    // count goes in as the room available and comes back as the number written. It is tested again
    // because a driver may now write none, and domains[0] would then hold no handle.
    if (!domains.Allocate(count) ||
        fp_zesDeviceEnumFrequencyDomains(handle, &count, domains.data()) != ZE_RESULT_SUCCESS || count == 0) {
        fail("Can't get frequency domains", "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, pFreqHandles)");
        return;
    }
    const char propertiesQuery[] = "zesFrequencyGetProperties(pFreqHandle, &pFreqProperties)";
    // The braces zero the whole structure, including pNext, which a driver would otherwise follow
    // as a chain of extensions; stype tells it which structure it was given.
    zes_freq_properties_t frequency{};
    frequency.stype = ZES_STRUCTURE_TYPE_FREQ_PROPERTIES;
    if (fp_zesFrequencyGetProperties(domains[0], &frequency) != ZE_RESULT_SUCCESS) {
        fail("Can't get frequency properties", propertiesQuery);
        return;
    }
    JsonNode::AddJsonNode(device, "Device maximum frequency, MHz", "INFO", "", propertiesQuery, 1,
                          whole_mhz(frequency.max));
    JsonNode::AddJsonNode(device, "Device minimum frequency, MHz", "INFO", "", propertiesQuery, 1,
                          whole_mhz(frequency.min));
    // The range comes from the frequency domain, but this value is the core clock rate in the
    // device properties that write_devices read earlier.
    JsonNode::AddJsonNode(device, "Device current frequency, MHz", "INFO", "", propertiesQuery, 1,
                          uint64_t{properties.coreClockRate});
}

// Follows the steps of add_clock_rate: ask for the count, refuse 0, fetch the handles, then read
// the first one. With several memory modules the figure is that of the first module, not a sum.
void add_memory_bandwidth(json_object* device, ze_device_handle_t handle)
{
    const char node[] = "Memory bandwidth, GB/s";
    const char countQuery[] = "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, NULL)";
    uint32_t count = 0;
    if (fp_zesDeviceEnumMemoryModules(handle, &count, nullptr) != ZE_RESULT_SUCCESS) {
        add_failure(device, node, "Can't get number of memory domains", countQuery);
        return;
    }
    if (count == 0) {
        add_failure(device, node, "Driver can't get memory bandwidth", countQuery);
        return;
    }
    ReportedArray<zes_mem_handle_t> modules;
    // The room is made from the first count; the test for 0 after the second call guards the use
    // of modules[0].
    if (!modules.Allocate(count) ||
        fp_zesDeviceEnumMemoryModules(handle, &count, modules.data()) != ZE_RESULT_SUCCESS || count == 0) {
        add_failure(device, node, "Driver can't get memory bandwidth",
                    "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, pMemHandles)");
        return;
    }
    const char bandwidthQuery[] = "zesMemoryGetBandwidth(pMemHandle, &pMemBandwidth)";
    zes_mem_bandwidth_t bandwidth{};
    if (fp_zesMemoryGetBandwidth(modules[0], &bandwidth) != ZE_RESULT_SUCCESS) {
        add_failure(device, node, "Can't get memory bandwidth", bandwidthQuery);
        return;
    }
    JsonNode::AddJsonNode(device, node, "INFO", "", bandwidthQuery, 1,
                          gigabytes_per_second(static_cast<double>(bandwidth.maxBandwidth)));
}

void add_pci_bandwidth(json_object* device, ze_device_handle_t handle)
{
    const char node[] = "PCIe bandwidth, GB/s";
    const char query[] = "zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)";
    zes_pci_properties_t pci{};
    pci.stype = ZES_STRUCTURE_TYPE_PCI_PROPERTIES;
    // Needs no enumeration, since the PCI properties belong to the device itself.
    if (fp_zesDevicePciGetProperties(handle, &pci) != ZE_RESULT_SUCCESS) {
        add_failure(device, node, "Can't get PCIe information", query);
        return;
    }
    // -1 is the headers' "unknown"; any other negative count is no bandwidth either.
    if (pci.maxSpeed.maxBandwidth < 0) {
        add_failure(device, node, "Driver can't get PCIe bandwidth", query);
        return;
    }
    // Reached with 0 or more, so a bandwidth of 0 is shown as "0.000000" and not as a failure.
    JsonNode::AddJsonNode(device, node, "INFO", "", query, 1,
                          gigabytes_per_second(static_cast<double>(pci.maxSpeed.maxBandwidth)));
}

// One row of a device's report: a property node, or a step that adds the
// sysman nodes at this place.
struct DeviceRow {
    // Null in the rows that run a metrics step, as those steps choose their own keys.
    const char* key;
    unsigned verbosity;
    // Makes a new JSON object for the row's value, which add_device hands to the node it adds.
    // Exactly one of value and metrics is set in a row.
    json_object* (*value)(const ze_device_properties_t&);
    // Tested first by add_device; when it is set, key, verbosity and value are ignored.
    void (*metrics)(json_object*, ze_device_handle_t, const ze_device_properties_t&);
};

// The member pointer is a template argument, so every field yields a plain function that fits
// DeviceRow::value without capturing anything.
template <auto Field> json_object* hex_value(const ze_device_properties_t& p)
{
    return json_object_new_string(hex_text(p.*Field).c_str());
}

// Works for 32-bit and 64-bit fields alike, as the value is widened to the uint64_t json-c takes.
template <auto Field> json_object* number_value(const ze_device_properties_t& p)
{
    return json_object_new_uint64(p.*Field);
}

json_object* type_value(const ze_device_properties_t& p)
{
    return json_object_new_string(LZ_DriverChecker::GetDeviceTypeString(p.type).c_str());
}

// Goes through field_text because the name is a fixed array that may lack its NUL; the temporary
// string lives until json-c has copied it.
json_object* name_value(const ze_device_properties_t& p) { return json_object_new_string(field_text(p.name).c_str()); }

json_object* uuid_value(const ze_device_properties_t& p)
{
    return json_object_new_string(LZ_DriverChecker::GetUUIDString(p.uuid).c_str());
}

// The report keeps this order, so the frequency and bandwidth nodes appear between "Subdevice ID"
// and the memory allocation size.
const DeviceRow kDeviceRows[] = {
    {"Device type", 0, type_value, nullptr},
    {"Device name", 0, name_value, nullptr},
    {"Device vendorID", 1, hex_value<&ze_device_properties_t::vendorId>, nullptr},
    {"Device ID", 1, hex_value<&ze_device_properties_t::deviceId>, nullptr},
    {"Device flags", 1, hex_value<&ze_device_properties_t::flags>, nullptr},
    {"Subdevice ID", 1, hex_value<&ze_device_properties_t::subdeviceId>, nullptr},
    {nullptr, 0, nullptr,
     [](json_object* d, ze_device_handle_t h, const ze_device_properties_t& p) { add_clock_rate(d, h, p); }},
    {nullptr, 0, nullptr,
     [](json_object* d, ze_device_handle_t h, const ze_device_properties_t&) { add_memory_bandwidth(d, h); }},
    {nullptr, 0, nullptr,
     [](json_object* d, ze_device_handle_t h, const ze_device_properties_t&) { add_pci_bandwidth(d, h); }},
    {"Maximum memory allocation size", 1, number_value<&ze_device_properties_t::maxMemAllocSize>, nullptr},
    {"Maximum number of logical hardware context", 1, number_value<&ze_device_properties_t::maxHardwareContexts>,
     nullptr},
    {"Maximum priority for command queues", 1, number_value<&ze_device_properties_t::maxCommandQueuePriority>,
     nullptr},
    {"Number of threads per EU", 1, number_value<&ze_device_properties_t::numThreadsPerEU>, nullptr},
    {"The physical EU simd width", 1, number_value<&ze_device_properties_t::physicalEUSimdWidth>, nullptr},
    {"Number of EU per sub-slice", 1, number_value<&ze_device_properties_t::numEUsPerSubslice>, nullptr},
    {"Number of sub-slices per slice", 1, number_value<&ze_device_properties_t::numSubslicesPerSlice>, nullptr},
    {"Number of slices", 1, number_value<&ze_device_properties_t::numSlices>, nullptr},
    {"Timer resolution (cycles per second)", 1, number_value<&ze_device_properties_t::timerResolution>, nullptr},
    {"Number of valid bits in timestamp value", 1, number_value<&ze_device_properties_t::timestampValidBits>,
     nullptr},
    {"Number of valid bits in the kernel timestamp value", 1,
     number_value<&ze_device_properties_t::kernelTimestampValidBits>, nullptr},
    {"UUID", 1, uuid_value, nullptr},
};

// Every field listed is a uint32_t, which lets a member pointer stand for it and one loop add
// them.
const struct {
    const char* key;
    uint32_t ze_device_compute_properties_t::*field;
} kComputeRows[] = {
    {"Maximum items per compute group", &ze_device_compute_properties_t::maxTotalGroupSize},
    {"Maximum items for X dimension in group", &ze_device_compute_properties_t::maxGroupSizeX},
    {"Maximum items for Y dimension in group", &ze_device_compute_properties_t::maxGroupSizeY},
    {"Maximum items for Z dimension in group", &ze_device_compute_properties_t::maxGroupSizeZ},
    {"Maximum groups that can be launched for X dimension", &ze_device_compute_properties_t::maxGroupCountX},
    {"Maximum groups that can be launched for Y dimension", &ze_device_compute_properties_t::maxGroupCountY},
    {"Maximum groups that can be launched for Z dimension", &ze_device_compute_properties_t::maxGroupCountZ},
    {"Maximum shared local memory per group", &ze_device_compute_properties_t::maxSharedLocalMemory},
    {"Number of subgroup sizes supported", &ze_device_compute_properties_t::numSubGroupSizes},
};

// compute is working space lent by write_devices, with its stype already set; nothing in it is
// read unless the query for this device succeeds.
void add_device(json_object* device, ze_device_handle_t handle, const ze_device_properties_t& properties,
                ze_device_compute_properties_t& compute)
{
    // A failing metrics step writes its own error nodes and returns nothing, so the remaining rows
    // are still added.
    for (const DeviceRow& row : kDeviceRows) {
        if (row.metrics != nullptr)
            row.metrics(device, handle, properties);
        else
            JsonNode::AddJsonNode(device, row.key, "INFO", row.verbosity, row.value(properties));
    }
    const char computeQuery[] = "zeDeviceGetComputeProperties(device, &deviceComputeProperties)";
    json_object* computeObject = json_object_new_object();
    ze_result_t result = fp_zeDeviceGetComputeProperties(handle, &compute);
    if (result != ZE_RESULT_SUCCESS) {
        // The still empty object becomes the value of the error node, so the key holds an object
        // in both outcomes.
        JsonNode::AddJsonNode(device, "Compute properties", "ERROR", LZ_DriverChecker::GetErrorMessage(result),
                              computeQuery, 0, computeObject);
        return;
    }
    // Attached first and filled afterwards; the loop adds to the very object that is now part of
    // the report.
    JsonNode::AddJsonNode(device, "Compute properties", "INFO", "", computeQuery, 1, computeObject);
    for (const auto& row : kComputeRows)
        JsonNode::AddJsonNode(computeObject, row.key, "INFO", 1, uint64_t{compute.*row.field});
}

// The value of LZT_DEFAULT_DRIVER_IDX as strtol reads it, when that fits a
// signed 32-bit int.
bool read_driver_index(const char* text, int32_t& index)
{
    // end shows where parsing stopped; equal to text, it means there was no number at all.
    // Characters after the number are accepted, so "2abc" reads as 2.
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // The range tests matter where long has 64 bits: "4294967296" parses without ERANGE and is
    // refused here. index is left alone on failure.
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    index = static_cast<int32_t>(value);
    return true;
}

void add_default_driver_index(json_object* root, uint32_t driverCount)
{
    const char command[] = "getenv(\"LZT_DEFAULT_DRIVER_IDX\")";
    const char* text = DriverJournal::Setting("LZT_DEFAULT_DRIVER_IDX");
    int32_t parsed = 0;
    // An unset variable is a normal state and gets an "INFO" node; text that is not a number is
    // shown back unchanged as the value of an "ERROR" node.
    if (text == nullptr) {
        JsonNode::AddJsonNode(root, "Default driver index", "INFO", "", command, 1, std::string("not set"));
    } else if (!read_driver_index(text, parsed)) {
        JsonNode::AddJsonNode(root, "Default driver index", "ERROR",
                              "Invalid value of LZT_DEFAULT_DRIVER_IDX environment variable.", command, 0,
                              std::string(text));
    } else {
        // A negative index wraps and is never below the count.
        uint32_t index = static_cast<uint32_t>(parsed);
        // With 2 drivers, 0 and 1 are accepted. A setting of -1 becomes 4294967295, and that
        // number appears in the message and as the value. With 0 drivers every index is refused.
        if (index < driverCount)
            JsonNode::AddJsonNode(root, "Default driver index", "INFO", "", command, 1, uint64_t{index});
        else
            JsonNode::AddJsonNode(root, "Default driver index", "ERROR",
                                  std::to_string(index) + " is invalid on this machine.", command, 0,
                                  uint64_t{index});
    }
}

void add_extensions(json_object* driverObject, ze_driver_handle_t driver)
{
    const char command[] = "zeDriverGetExtensionProperties(driver, &propCount, properties)";
    uint32_t count = 0;
    // A refused count leaves an "unknown" node, while a failure of the filling call below leaves
    // no extension node.
    if (fp_zeDriverGetExtensionProperties(driver, &count, nullptr) != ZE_RESULT_SUCCESS) {
        JsonNode::AddJsonNode(driverObject, "Extension properties", "ERROR", "", command, 0,
                              std::string("unknown"));
        return;
    }
    ReportedArray<ze_driver_extension_properties_t> extensions;
    if (!extensions.Allocate(count) ||
        fp_zeDriverGetExtensionProperties(driver, &count, extensions.data()) != ZE_RESULT_SUCCESS)
        return;
    json_object* extensionObject = json_object_new_object();
    JsonNode::AddJsonNode(driverObject, "Extension properties", "INFO", "", command, 1, extensionObject);
    // A heading for the list that follows, where the key is an extension's name and the value its
    // version.
    JsonNode::AddJsonNode(extensionObject, "Name", "INFO", 1, std::string("Version"));
    // The second call may change count, so the room made from the first answer is a limit as well:
    // 3 allocated and 5 claimed stops at 3.
    for (uint32_t j = 0; j < count && j < extensions.size(); ++j)
        JsonNode::AddJsonNode(extensionObject, field_text(extensions[j].name), "INFO", 1,
                              hex_text(extensions[j].version));
}

// The driver's devices as zeDeviceGet lists them: the count it first gave
// (the report shows that one) and the handles of the second call.
struct DeviceList {
    // Stays as first given even when the second call changes count, so the number shown can differ
    // from the number of device nodes.
    uint32_t reported = 0;
    uint32_t count = 0;
    ReportedArray<ze_device_handle_t> handles;
};

// On false, error holds the message and the list must not be used. write_driver and GetDeviceInfo
// both start from here.
bool list_devices(ze_driver_handle_t driver, DeviceList& list, std::string& error)
{
    ze_result_t result = fp_zeDeviceGet(driver, &list.reported, nullptr);
    if (result == ZE_RESULT_SUCCESS) {
        list.count = list.reported;
        // A failed allocation is turned into the Level Zero code for lack of host memory, so the
        // test below covers both calls and the allocation.
        result = list.handles.Allocate(list.count) ? fp_zeDeviceGet(driver, &list.count, list.handles.data())
                                                   : ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (result != ZE_RESULT_SUCCESS) {
        error = LZ_DriverChecker::GetErrorMessage(result);
        return false;
    }
    return true;
}

// "Device number", then one node per device, each handed on when complete.
void write_devices(ReportSink& out, DeviceList& list)
{
    json_object* number = json_object_new_object();
    JsonNode::AddJsonNode(number, "Device number", "INFO", "", "zeDeviceGet(driver, &deviceCount, NULL)", 0,
                          uint64_t{list.reported});
    out.Add(number);
    // One structure serves all devices: each successful query overwrites it, and stype, needed by
    // every call, is set once before the loop.
    ze_device_properties_t properties{};
    properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
    ze_device_compute_properties_t compute{};
    compute.stype = ZE_STRUCTURE_TYPE_DEVICE_COMPUTE_PROPERTIES;
    // Bounded by what the second call wrote and by the room made for it, so no handle beyond the
    // array is used.
    for (uint32_t i = 0; i < list.count && i < list.handles.size(); ++i) {
        json_object* node = json_object_new_object();
        json_object* device = json_object_new_object();
        JsonNode::AddJsonNode(node, "Device # " + std::to_string(i), "INFO", "",
                              "zeDeviceGetProperties(devices[iter], &deviceProperties)", 0, device);
        // device is already part of node. If the properties are refused it stays empty, so the
        // device is still listed under its number.
        if (fp_zeDeviceGetProperties(list.handles[i], &properties) == ZE_RESULT_SUCCESS)
            add_device(device, list.handles[i], properties, compute);
        out.Add(node);
    }
}

// The three driver queries are independent: each writes its own nodes or error nodes, and none
// stops the others. text is changed only when the devices cannot be listed.
void write_driver(ReportSink& out, ze_driver_handle_t driver, std::string& text)
{
    json_object* driverObject = json_object_new_object();
    const char apiQuery[] = "zeDriverGetApiVersion(driver, &version)";
    ze_api_version_t version{};
    // The version is read only after success; the other branch keeps the key with the value
    // "unknown".
    if (fp_zeDriverGetApiVersion(driver, &version) == ZE_RESULT_SUCCESS)
        JsonNode::AddJsonNode(driverObject, "API version", "INFO", "", apiQuery, 0,
                              LZ_DriverChecker::GetAPIVersionString(version));
    else
        JsonNode::AddJsonNode(driverObject, "API version", "ERROR", "", apiQuery, 0, std::string("unknown"));

    const char propertiesQuery[] = "zeDriverGetProperties(driver, &driverProperties)";
    ze_driver_properties_t properties{};
    properties.stype = ZE_STRUCTURE_TYPE_DRIVER_PROPERTIES;
    if (fp_zeDriverGetProperties(driver, &properties) == ZE_RESULT_SUCCESS) {
        JsonNode::AddJsonNode(driverObject, "Driver UUID", "INFO", "", propertiesQuery, 1,
                              LZ_DriverChecker::GetUUIDString(properties.uuid));
        JsonNode::AddJsonNode(driverObject, "Driver version", "INFO", "", propertiesQuery, 1,
                              LZ_DriverChecker::GetDriverVersionString(properties.driverVersion));
    } else {
        // One query supplies both nodes, so its failure marks both.
        for (const char* name : {"Driver UUID", "Driver version"})
            JsonNode::AddJsonNode(driverObject, name, "ERROR", "", propertiesQuery, 0, std::string("unknown"));
    }

    const char ipcQuery[] = "zeDriverGetIpcProperties(driver, &ipcProperties)";
    ze_driver_ipc_properties_t ipc{};
    ipc.stype = ZE_STRUCTURE_TYPE_DRIVER_IPC_PROPERTIES;
    if (fp_zeDriverGetIpcProperties(driver, &ipc) == ZE_RESULT_SUCCESS)
        JsonNode::AddJsonNode(driverObject, "IPC flags", "INFO", "", ipcQuery, 1, hex_text(ipc.flags));
    else
        JsonNode::AddJsonNode(driverObject, "IPC flags", "ERROR", "", ipcQuery, 0, std::string("unknown"));

    add_extensions(driverObject, driver);
    // Handed on before the devices are listed, so the driver's own nodes are kept when that
    // listing fails.
    out.Add(driverObject);

    DeviceList devices;
    if (!list_devices(driver, devices, text)) {
        json_object* failed = json_object_new_object();
        // The cast selects the overload for a JSON object; json-c treats a null pointer as the
        // JSON value null, which marks the devices as not listed.
        JsonNode::AddJsonNode(failed, "Devices", "INFO", static_cast<json_object*>(nullptr));
        out.Add(failed);
        return;
    }
    // Opened only after the listing succeeded, since the failure branch adds a "Devices" node of
    // its own.
    out.BeginNode("Devices", "INFO");
    write_devices(out, devices);
    out.EndNode();
}

} // namespace

LZ_DriverChecker::~LZ_DriverChecker() = default;

bool LZ_DriverChecker::ResolveFunctions(std::string& text)
{
    // On true the loader is not opened and the pointers keep their values.
    if (DriverJournal::ReplayedBindingFailure(kApi, text))
        return false;
    // Clears any older error, because the lookups below are judged by dlerror.
    dlerror();
    void* loader = nullptr;
    const char* opened = nullptr;
    std::string openErrors;
    // The first name that opens wins, and opened remembers it for the journal.
    for (const char* name : kLoaderNames) {
        loader = dlopen(name, RTLD_LAZY);
        if (loader != nullptr) {
            opened = name;
            break;
        }
        // Read at once, as the next dlopen may replace it. If there is no message, the file name
        // stands in for it.
        const char* error = dlerror();
        // The errors of both names are joined by "; ", so the final message explains why neither
        // could be opened.
        openErrors += (openErrors.empty() ? "" : "; ") + std::string(error != nullptr ? error : name);
    }
    if (loader == nullptr) {
        text = kInitializationError + openErrors;
        DriverJournal::NoteBinding(kApi, false, text);
        return false;
    }
    for (const EntryPoint& entry : kEntryPoints) {
        void* address = dlsym(loader, entry.name);
        // Copies the address as bytes, because slot is an untyped pointer to one of many function
        // pointer types; this relies on function and object pointers having the same size, as
        // dlsym itself does.
        std::memcpy(entry.slot, &address, sizeof address);
        // The read also clears the indicator for the next name. On a failure the pointers already
        // filled stay set and the later ones are not reached, so a false return means none should
        // be used.
        if (const char* error = dlerror()) {
            text = kInitializationError + std::string(error);
            DriverJournal::NoteBinding(kApi, false, text);
            return false;
        }
        // Comes after the copy, since Wrap is given the slot and not the address found.
        DriverJournal::Wrap(entry.name, entry.slot);
    }
    DriverJournal::NoteBinding(kApi, true, opened);
    return true;
}

bool LZ_DriverChecker::Initialize(std::string& text)
{
    if (!ResolveFunctions(text))
        return false;
    // Sysman calls below pass core device handles, which drivers accept only
    // in this mode; the user's own choice is kept.
    setenv("ZES_ENABLE_SYSMAN", "1", 0);
    // The environment variable has to be set before this call, because it is read during
    // initialisation; setting it later would leave the sysman queries failing.
    ze_result_t result = fp_zeInit(0);
    if (result != ZE_RESULT_SUCCESS) {
        text = GetErrorMessage(result);
        return false;
    }
    // Success leaves an empty text, so nothing the caller passed in can be mistaken for an error.
    text.clear();
    return true;
}

std::string LZ_DriverChecker::GetErrorMessage(ze_result_t result)
{
    static const struct {
        ze_result_t code;
        const char* text;
    } kMessages[] = {
        {ZE_RESULT_ERROR_UNINITIALIZED, "Level Zero driver is not initialized"},
        {ZE_RESULT_ERROR_INVALID_ENUMERATION, "Internal error: Enumerator argument is not valid"},
        {ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY, "Internal error: Insufficient host memory to satisfy call"},
        {ZE_RESULT_ERROR_INVALID_NULL_POINTER, "Internal error: Pointer argument may not be nullptr"},
        {ZE_RESULT_ERROR_INVALID_NULL_HANDLE, "Internal error: Handle argument is not valid"},
        {ZE_RESULT_ERROR_DEVICE_LOST, "Device is lost; must be reset for use"},
    };
    // A code missing from the table falls through to its number in hex: 0x7ffffffe gives "Unknown
    // internal error: 0x7ffffffe". The cast to 32 bits there stops a negative value from being
    // widened to 16 digits.
    for (const auto& message : kMessages)
        if (message.code == result)
            return message.text;
    return "Unknown internal error: " + hex_text(static_cast<uint32_t>(result));
}

std::string LZ_DriverChecker::GetAPIVersionString(ze_api_version_t version)
{
    // The major number is in the upper 16 bits and the minor in the lower: 0x00010003 gives "1.3".
    uint32_t bits = static_cast<uint32_t>(version);
    return std::to_string(bits >> 16) + "." + std::to_string(bits & 0xffff);
}

// Splits the number into 8, 8 and 16 bits: 0x01030005 gives "1.3.5".
std::string LZ_DriverChecker::GetDriverVersionString(uint32_t version)
{
    return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xff) + "." +
           std::to_string(version & 0xffff);
}

// Driver and device UUIDs are distinct types with the same 16-byte id array, so both overloads
// share the template.
std::string LZ_DriverChecker::GetUUIDString(ze_driver_uuid_t uuid) { return uuid_text(uuid); }

std::string LZ_DriverChecker::GetUUIDString(ze_device_uuid_t uuid) { return uuid_text(uuid); }

std::string LZ_DriverChecker::GetDeviceTypeString(ze_device_type_t type)
{
    switch (type) {
    case ZE_DEVICE_TYPE_GPU:
        return "Graphics Processing Unit";
    case ZE_DEVICE_TYPE_CPU:
        return "General Processing Unit";
    case ZE_DEVICE_TYPE_FPGA:
        return "Field Programmable Gate Array";
    case ZE_DEVICE_TYPE_MCA:
        return "Memory Copy Accelerator";
    // Also taken by device types that newer headers may add, so the report always has a text here.
    default:
        return "Unknown";
    }
}

int LZ_DriverChecker::ExecCommand(const char* command, std::string& output)
{
    // The lambda captures nothing and fixes the last argument of run_command; RunCommand receives
    // it as the way to run the line.
    return DriverJournal::RunCommand(command, output, [](const char* line, std::string& out) {
        return run_command(line, out, "Cannot open pipe");
    });
}

std::vector<std::string> LZ_DriverChecker::SplitString(std::string text, std::string separator)
{
    return JsonNode::SplitString(text, separator);
}

// text carries both results: the version on true, the reason on false. Callers have to look at the
// return value to tell them apart.
bool LZ_DriverChecker::GetLoaderVersion(std::string& text)
{
    std::string output;
    int result = ExecCommand(kLoaderQuery, output);
    if (result != 0) {
        // The command's output is added to the message, as it may hold the explanation.
        text = "Cannot obtain installed level-zero package. error=" + std::to_string(result) + ". " + output;
        return false;
    }
    // Status, name, version, ...: a shorter listing has no version to read.
    // Cut with plain scans, as SplitString would cut at "(\\s+)" and "(\\+)":
    // the program then carries no regular expression engine.
    std::vector<std::string> fields = pieces_between(output, blank_runs(output));
    // Guards the use of fields[2]. The fields count from the start of the output, so a leading
    // blank would add an empty first field and shift the version.
    if (fields.size() < 3) {
        text = "Cannot obtain installed level-zero package. Unexpected listing: " + output;
        return false;
    }
    // "1.14.0+i1" has a match at (6, 7) and gives "1.14.0"; without a "+" the whole field is
    // returned. front() is valid in both cases, since pieces_between gives at least one piece
    // here.
    text = pieces_between(fields[2], occurrences(fields[2], "+")).front();
    return true;
}

void LZ_DriverChecker::GetDeviceInfo(ze_driver_handle_t driver, std::string& text)
{
    // Listed before any JSON is built, so a failure simply leaves the error message in text.
    DeviceList devices;
    if (!list_devices(driver, devices, text))
        return;
    JsonRoot root;
    TreeSink tree(root.object);
    write_devices(tree, devices);
    // The string belongs to root's object, so it is copied into text before root is destroyed.
    text = json_object_to_json_string(root.object);
}

void LZ_DriverChecker::GetDriverInfo(std::string& text)
{
    JsonRoot root;
    TreeSink tree(root.object);
    // Since true is returned even if a driver's devices could not be listed, an error left in text
    // by that step is replaced by the report here.
    if (write_level_zero_report(tree, text))
        text = json_object_to_json_string(root.object);
}

bool write_level_zero_report(ReportSink& out, std::string& error)
{
    // Collects the opening nodes privately until both driver queries have succeeded, so a false
    // return leaves out untouched.
    JsonRoot head;
    // error doubles as the place for the version. If the package cannot be read, the node is left
    // out and the report continues.
    if (LZ_DriverChecker::GetLoaderVersion(error))
        JsonNode::AddJsonNode(head.object, "Loader Version", "INFO", "", kLoaderQuery, 0, error);

    uint32_t count = 0;
    ze_result_t result = fp_zeDriverGet(&count, nullptr);
    if (result != ZE_RESULT_SUCCESS) {
        error = LZ_DriverChecker::GetErrorMessage(result);
        return false;
    }
    JsonNode::AddJsonNode(head.object, "Installed driver number", "INFO", "", "zeDriverGet(&driverCount, NULL)", 0,
                          uint64_t{count});
    // Uses the count just reported, before the next call can change it.
    add_default_driver_index(head.object, count);

    ReportedArray<ze_driver_handle_t> drivers;
    // Handles are fetched with the room given by count; lack of memory is reported as a Level Zero
    // error through the same branch.
    result = drivers.Allocate(count) ? fp_zeDriverGet(&count, drivers.data())
                                               : ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
    if (result != ZE_RESULT_SUCCESS) {
        error = LZ_DriverChecker::GetErrorMessage(result);
        return false;
    }
    // Takes a second reference for the sink, because head drops its own when the function returns.
    out.Add(json_object_get(head.object));
    // Two limits again: the number the second call wrote and the number of handles there was room
    // for.
    for (uint32_t i = 0; i < count && i < drivers.size(); ++i) {
        out.BeginNode("Driver # " + std::to_string(i), "INFO", "", "zeDriverGet(&driverCount, drivers)", 0);
        // error can be set here without stopping the loop, so the remaining drivers are still
        // reported.
        write_driver(out, drivers[i], error);
        out.EndNode();
    }
    return true;
}
