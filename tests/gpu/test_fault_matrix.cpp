// Every driver call of the GPU check made to fail, one call per run: the
// calls come from a trace of the run without faults, so the matrix follows
// the code's real call sequence. Each faulty document must equal the
// fault-free one with exactly the change that this failure calls for.
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <level_zero/ze_api.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "JsonNode.h"
#include "command_runner.h"
#include "dpkg_database.h"
#include "temp_dir.h"

namespace {

// The codes the faults answer with, and the texts the report shows for them.
constexpr uint32_t kLzFaultCode = ZE_RESULT_ERROR_DEVICE_LOST;
// Must match the report's text for kLzFaultCode letter for letter. It is expected where a node
// carries a Message with the driver's own text, such as the section after a failed zeInit.
const char kLzFaultText[] = "Device is lost; must be reset for use";
constexpr int kClFaultCode = CL_OUT_OF_RESOURCES;
// The hexadecimal digits are the code itself: CL_OUT_OF_RESOURCES is -5, and -5 as a 32-bit
// unsigned number is 0xfffffffb. Changing kClFaultCode means changing this text with it.
const char kClFaultText[] = "Unknown internal error: 0xfffffffb";

// A sanitizer report ends the child with this status.
constexpr int kSanitizerExit = 86;

// ---- Documents ------------------------------------------------------------

struct JsonTree {
    // Holds one reference, given back by the destructor. It is null when the text is not valid
    // JSON, so callers check it before use; json_object_put accepts null.
    json_object* root;
    explicit JsonTree(json_object* tree) : root(tree) {}
    explicit JsonTree(const std::string& text) : root(json_tokener_parse(text.c_str())) {}
    ~JsonTree() { json_object_put(root); }
    // A copy would hold the same pointer without a reference of its own, and the second destructor
    // would release the tree twice.
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
};

// Plain output drops all layout, so two values can be compared as text. The result is copied into
// a std::string because json-c keeps the returned buffer inside the object. A null pointer prints
// as null, which is how json-c represents JSON null.
std::string compact(json_object* value)
{
    return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

// The path of the first place where two trees differ (member order counts),
// or "" when they are the same.
std::vector<std::pair<std::string, json_object*>> members(json_object* object)
{
    // The list keeps the object's member order and copies the keys, so a caller may delete members
    // from the object while walking it. The values are borrowed: whoever needs one after its
    // removal must take a reference first.
    std::vector<std::pair<std::string, json_object*>> list;
    json_object_object_foreach(object, key, value) list.emplace_back(key, value);
    return list;
}

// Walks two objects side by side and recurses into each pair of values; an empty result means
// equal. Arrays, scalars and values of different types are compared as whole texts, so a
// difference inside an array is reported at the array's path.
std::string first_difference(json_object* expected, json_object* actual, const std::string& path)
{
    if (json_object_is_type(expected, json_type_object) && json_object_is_type(actual, json_type_object)) {
        auto e = members(expected), a = members(actual);
        // Stops at the shorter object. Expected {a,b,c} against {a,c} reports b with c found in
        // its place, while {a,b} against {a} gets through the loop and is caught by the size check
        // below.
        for (size_t i = 0; i < e.size() && i < a.size(); ++i) {
            if (e[i].first != a[i].first)
                return path + "/" + e[i].first + " (found " + a[i].first + " in its place)";
            std::string inner = first_difference(e[i].second, a[i].second, path + "/" + e[i].first);
            if (!inner.empty())
                return inner;
        }
        if (e.size() != a.size())
            return path + ": " + std::to_string(e.size()) + " members expected, " + std::to_string(a.size()) + " found";
        return "";
    }
    // Reached unless both sides are objects, so an object standing where a string was expected is
    // also reported here, with both texts.
    if (compact(expected) != compact(actual))
        return path + ": expected " + compact(expected) + ", found " + compact(actual);
    return "";
}

// Slash-separated paths for JsonNode::GetObject. The children of a section, driver or device sit
// under its "Value" member, so the helpers below end in /Value to name the object that holds the
// nodes.
const char kLzSection[] = "Value/GPU/Value/Level Zero Drivers";
const char kClSection[] = "Value/GPU/Value/OpenCL Drivers";

// Numbers count from 0, as in Site: lz_driver(0) is "Value/GPU/Value/Level Zero
// Drivers/Value/Driver # 0/Value".
std::string lz_driver(int d) { return std::string(kLzSection) + "/Value/Driver # " + std::to_string(d) + "/Value"; }
std::string lz_devices(int d) { return lz_driver(d) + "/Devices/Value"; }
std::string lz_device(int d, int v) { return lz_devices(d) + "/Device # " + std::to_string(v) + "/Value"; }
std::string cl_platform(int p) { return std::string(kClSection) + "/Value/Platform # " + std::to_string(p) + "/Value"; }
std::string cl_devices(int p) { return cl_platform(p) + "/Devices/Value"; }
std::string cl_device(int p, int d) { return cl_devices(p) + "/Device # " + std::to_string(d) + "/Value"; }

// Changes to the fault-free document, made where the nodes stand.
class Expected {
public:
    // A deep copy, so the edits for one failure do not reach the baseline that the next failure
    // starts from. The tree starts as null because json_object_deep_copy refuses a destination
    // that already points to something.
    explicit Expected(json_object* baseline) : tree_(nullptr) { json_object_deep_copy(baseline, &tree_.root, nullptr); }
    // Borrowed pointer; it is valid as long as this Expected lives.
    json_object* Root() const { return tree_.root; }

    // Takes the keys out of the object at path; the nodes of replacement
    // (a JSON object text) go where the first of them stood.
    void Splice(const std::string& path, const std::set<std::string>& keys, const std::string& replacement = "{}")
    {
        // The ASSERT macros leave just this function. The failure is recorded, the caller goes on,
        // and the comparison then runs against a document without this change.
        json_object* parent = JsonNode::GetObject(tree_.root, path);
        ASSERT_NE(parent, nullptr) << path;
        JsonTree nodes(replacement);
        ASSERT_NE(nodes.root, nullptr) << replacement;
        // json-c appends new members at the end and cannot insert in the middle. Since
        // first_difference checks order, the complete member list is built here first and the
        // object is then refilled from it.
        std::vector<std::pair<std::string, json_object*>> kept;
        bool placed = false;
        for (const auto& [key, value] : members(parent)) {
            // Keys are compared whole and not read as paths, so a name with a slash such as
            // "Memory bandwidth, GB/s" works here.
            if (keys.count(key) == 0) {
                // The extra reference keeps the value alive when its member is deleted from the
                // parent below.
                kept.emplace_back(key, json_object_get(value));
                continue;
            }
            if (placed)
                continue;
            // The first match brings in all the new nodes and later matches just disappear. With
            // members A, x, B, y, keys {x, y} and nodes {p, q}, the result is A, p, q, B.
            placed = true;
            for (const auto& [newKey, newValue] : members(nodes.root))
                kept.emplace_back(newKey, json_object_get(newValue));
        }
        // One key found is enough to pass; further keys that are absent go unnoticed. With an
        // empty key set nothing matches, so the replacement is not placed and the object keeps its
        // content.
        ASSERT_TRUE(placed || keys.empty()) << "no " << *keys.begin() << " under " << path;
        for (const auto& member : members(parent))
            json_object_object_del(parent, member.first.c_str());
        // Hands the reference taken above over to the parent, so it must not be released here.
        for (const auto& member : kept)
            json_object_object_add(parent, member.first.c_str(), member.second);
    }
    void Replace(const std::string& path, const std::string& key, const std::string& node)
    {
        // A single key is swapped for a node of the same name, which therefore keeps its position
        // among its neighbours.
        Splice(path, {key}, "{" + quoted(key) + ":" + node + "}");
    }
    // The default replacement "{}" has no members, so the keys vanish and nothing takes their
    // place.
    void Remove(const std::string& path, const std::set<std::string>& keys) { Splice(path, keys); }
    // Everything under path gives way to the nodes.
    void ReplaceAll(const std::string& path, const std::string& nodes)
    {
        // The path must name an existing object, because the lookup result goes to members
        // unchecked. The keys are collected first so that Splice sees every member as one to be
        // replaced.
        std::set<std::string> keys;
        for (const auto& member : members(JsonNode::GetObject(tree_.root, path)))
            keys.insert(member.first);
        Splice(path, keys, nodes);
    }
    // The node keeps its other members; its Value becomes the JSON text.
    void SetValue(const std::string& path, const std::string& key, const std::string& value)
    {
        json_object* node = JsonNode::GetObject(JsonNode::GetObject(tree_.root, path), key);
        ASSERT_NE(node, nullptr) << path << "/" << key;
        // Adding under an existing key swaps the value in place and releases the old one, so the
        // member order stays. For the text null the parser returns a null pointer, which is stored
        // as JSON null.
        json_object_object_add(node, "Value", json_tokener_parse(value.c_str()));
    }
    // A per-driver item that could not be read: the same Command, no
    // Message, no Verbosity, Value "unknown".
    void Unknown(const std::string& path, const std::string& key)
    {
        // The Command is taken from the fault-free node, so these expectations need no copy of the
        // command text. It is turned into text before Replace deletes the node it belongs to.
        json_object* command = JsonNode::GetObject(JsonNode::GetObject(tree_.root, path), key + "/Command");
        ASSERT_NE(command, nullptr) << path << "/" << key;
        Replace(path, key, "{\"Command\":" + compact(command) + ",\"RetVal\":\"ERROR\",\"Value\":\"unknown\"}");
    }

    // Lets json-c do the escaping, so the result is a complete JSON string with its quotes, ready
    // to be pasted into a larger JSON text.
    static std::string quoted(const std::string& text)
    {
        JsonTree string(json_object_new_string(text.c_str()));
        return compact(string.root);
    }

private:
    JsonTree tree_;
};

// The member order Message, RetVal, Value is part of the expectation, and there is no Command. An
// empty value still yields a Value member holding "".
std::string error_section(const std::string& message, const std::string& value)
{
    return "{\"Message\":" + Expected::quoted(message) + ",\"RetVal\":\"ERROR\",\"Value\":" + Expected::quoted(value) +
           "}";
}

// ---- Call sites -----------------------------------------------------------

// One call of the fault-free run. Level Zero calls are placed by the calls
// that open a driver and a device; OpenCL calls carry their place.
struct Site {
    std::string entry;
    // Together with the entry name this picks the call that fails; write_data copies both into the
    // fault.
    unsigned long nth = 0; // among all calls of the entry point in the process
    // Counted by level_zero_sites; OpenCL sites keep 1 and tell their two phases apart by fill.
    unsigned step = 1;     // among its calls for the same driver, device or platform
    // For Level Zero, -1 marks calls made before the first driver is opened, such as zeInit.
    int driver = -1;       // Level Zero driver, or OpenCL platform
    int device = -1;
    // The queried parameter of an OpenCL call, used to look up the nodes it feeds. Level Zero
    // sites leave it at 0.
    unsigned param = 0;
    bool fill = false;
};

std::string describe(const Site& site)
{
    std::ostringstream text;
    text << site.entry << " call " << site.nth << " (driver/platform " << site.driver << ", device " << site.device
         << ", step " << site.step << ", param 0x" << std::hex << site.param << ")";
    return text.str();
}

// Each trace line gives entry, number and result, and reading stops at the first line that does
// not fit. The numbering relies on zeDriverGetApiVersion and zeDeviceGetProperties being called
// once per driver and device, ahead of the other queries for it. Another call to either would
// shift the place of all the sites after it.
std::vector<Site> level_zero_sites(const std::string& trace)
{
    std::vector<Site> sites;
    std::map<std::tuple<std::string, int, int>, unsigned> steps;
    int driver = -1, device = -1;
    std::istringstream lines(trace);
    Site site;
    std::string result;
    while (lines >> site.entry >> site.nth >> result) {
        if (site.entry == "zeDriverGetApiVersion") {
            ++driver; // the first query of each driver
            // Device numbers restart with each driver. With one device on each of two drivers, the
            // second zeDeviceGetProperties is nth 2 in the process but belongs to driver 1, device
            // 0, step 1.
            device = -1;
        } else if (site.entry == "zeDeviceGetProperties") {
            ++device; // the first query of each device
        }
        site.driver = driver;
        site.device = device;
        // A new map entry starts at 0, so the first call for a driver and device gets step 1. This
        // separates a counting call (1) from the call that fetches the list (2), whatever nth has
        // reached.
        site.step = ++steps[{site.entry, driver, device}];
        sites.push_back(site);
    }
    return sites;
}

// This trace shares standard error with the program's other output, so lines that do not yield all
// six fields are skipped instead of ending the loop.
std::vector<Site> opencl_sites(const std::string& trace)
{
    std::vector<Site> sites;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        // Sized for the widths in the format below, 63 and 7 characters plus the closing NUL.
        // Change them together.
        char entry[64], phase[8];
        long platform = -1, device = -1;
        Site site;
        // For example "clGetDeviceInfo #7 param 0x102b platform 0 device 1 fill" after the prefix
        // gives nth 7, param CL_DEVICE_NAME, driver 0, device 1 and fill true, which leads to the
        // "Name" node of that device.
        if (std::sscanf(line.c_str(), "fake OpenCL driver: %63s #%lu param 0x%x platform %ld device %ld %7s", entry,
                        &site.nth, &site.param, &platform, &device, phase) != 6)
            continue;
        site.entry = entry;
        site.driver = static_cast<int>(platform);
        site.device = static_cast<int>(device);
        site.fill = std::string(phase) == "fill";
        sites.push_back(site);
    }
    return sites;
}

// ---- What each failure changes ---------------------------------------------

using Expectation = std::function<void(Expected&, const Site&)>;

// A sysman call that fails: its nodes become failure nodes naming the call.
// The frequency nodes then come in the order maximum, current, minimum.
struct SysmanFailure {
    const char* entry;
    // Matched against Site::step, so it counts calls for one device: 1 asks for the number of
    // domains, 2 for their handles.
    unsigned step;
    bool frequency; // the three frequency nodes, else the one node given
    // Null in the rows where frequency is set, since those name their three nodes in
    // sysman_failure.
    const char* node;
    const char* message;
    const char* command;
};

// Entry and step together select a row, and the first match wins. The message and command texts
// are compared with the report exactly.
const SysmanFailure kSysmanFailures[] = {
    {"zesDeviceEnumFrequencyDomains", 1, true, nullptr, "Can't get number of frequency domains",
     "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, NULL)"},
    {"zesDeviceEnumFrequencyDomains", 2, true, nullptr, "Can't get frequency domains",
     "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, pFreqHandles)"},
    {"zesFrequencyGetProperties", 1, true, nullptr, "Can't get frequency properties",
     "zesFrequencyGetProperties(pFreqHandle, &pFreqProperties)"},
    {"zesDeviceEnumMemoryModules", 1, false, "Memory bandwidth, GB/s", "Can't get number of memory domains",
     "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, NULL)"},
    {"zesDeviceEnumMemoryModules", 2, false, "Memory bandwidth, GB/s", "Driver can't get memory bandwidth",
     "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, pMemHandles)"},
    {"zesMemoryGetBandwidth", 1, false, "Memory bandwidth, GB/s", "Can't get memory bandwidth",
     "zesMemoryGetBandwidth(pMemHandle, &pMemBandwidth)"},
    {"zesDevicePciGetProperties", 1, false, "PCIe bandwidth, GB/s", "Can't get PCIe information",
     "zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)"},
};

void sysman_failure(Expected& doc, const Site& s)
{
    for (const SysmanFailure& failure : kSysmanFailures) {
        if (failure.entry != s.entry || failure.step != s.step)
            continue;
        // The empty string stands in for a null node, because a std::string must not be built from
        // a null pointer. It is overwritten just below in that case.
        std::vector<std::string> nodes = {failure.node != nullptr ? failure.node : ""};
        if (failure.frequency)
            nodes = {"Device maximum frequency, MHz", "Device current frequency, MHz", "Device minimum frequency, MHz"};
        // Joins the nodes with commas in the order of the vector. That order ends up in the
        // document; the sorted set passed to Splice just says which old nodes go.
        std::string replacement;
        for (const std::string& node : nodes)
            replacement += (replacement.empty() ? "" : ",") + Expected::quoted(node) + ":{\"Message\":" +
                           Expected::quoted(failure.message) + ",\"Command\":" + Expected::quoted(failure.command) +
                           ",\"Verbosity\":1,\"RetVal\":\"ERROR\",\"Value\":\"unknown\"}";
        doc.Splice(lz_device(s.driver, s.device), std::set<std::string>(nodes.begin(), nodes.end()),
                   "{" + replacement + "}");
        return;
    }
    // A call that no row covers, for example a third step, fails the test here and leaves the
    // document unchanged.
    ADD_FAILURE() << "no expectation for " << describe(s);
}

// Keyed by the entry point's name in the trace. The number of keys, 14, is also the entryPoints
// value of kLevelZero, so a new entry point needs both changed.
const std::map<std::string, Expectation> kLevelZeroFailures = {
    {"zeInit",
     [](Expected& doc, const Site&) {
         // The whole section gives way to an error carrying the driver's text, whereas a failed
         // zeDriverGet below has a fixed message and an empty Value.
         doc.Replace("Value/GPU/Value", "Level Zero Drivers", error_section(kLzFaultText, "Initialization error"));
     }},
    {"zeDriverGet",
     [](Expected& doc, const Site&) {
         doc.Replace("Value/GPU/Value", "Level Zero Drivers", error_section("Can't get information from driver", ""));
     }},
    {"zeDriverGetApiVersion", [](Expected& doc, const Site& s) { doc.Unknown(lz_driver(s.driver), "API version"); }},
    {"zeDriverGetProperties",
     [](Expected& doc, const Site& s) {
         // One call feeds both nodes, so its failure must change both.
         doc.Unknown(lz_driver(s.driver), "Driver UUID");
         doc.Unknown(lz_driver(s.driver), "Driver version");
     }},
    {"zeDriverGetIpcProperties", [](Expected& doc, const Site& s) { doc.Unknown(lz_driver(s.driver), "IPC flags"); }},
    {"zeDriverGetExtensionProperties",
     [](Expected& doc, const Site& s) {
         // The count failing shows; the list failing leaves the item out.
         if (s.step == 1)
             doc.Unknown(lz_driver(s.driver), "Extension properties");
         else
             doc.Remove(lz_driver(s.driver), {"Extension properties"});
     }},
    {"zeDeviceGet", [](Expected& doc, const Site& s) { doc.SetValue(lz_driver(s.driver), "Devices", "null"); }},
    {"zeDeviceGetProperties",
     [](Expected& doc, const Site& s) {
         // The device node itself stays and just its Value is emptied, so the numbering of the
         // other devices does not move.
         doc.SetValue(lz_devices(s.driver), "Device # " + std::to_string(s.device), "{}");
     }},
    {"zeDeviceGetComputeProperties",
     [](Expected& doc, const Site& s) {
         // Unlike the per-driver items, this node keeps a Message, and its Value is an empty
         // object instead of "unknown".
         doc.Replace(lz_device(s.driver, s.device), "Compute properties",
                     "{\"Message\":" + Expected::quoted(kLzFaultText) +
                         ",\"Command\":\"zeDeviceGetComputeProperties(device, &deviceComputeProperties)\","
                         "\"RetVal\":\"ERROR\",\"Value\":{}}");
     }},
    {"zesDeviceEnumFrequencyDomains", sysman_failure},
    {"zesFrequencyGetProperties", sysman_failure},
    {"zesDeviceEnumMemoryModules", sysman_failure},
    {"zesMemoryGetBandwidth", sysman_failure},
    {"zesDevicePciGetProperties", sysman_failure},
};

const std::map<unsigned, std::string> kPlatformKeys = {
    {CL_PLATFORM_NAME, "Name"},       {CL_PLATFORM_VENDOR, "Vendor"},         {CL_PLATFORM_VERSION, "Version"},
    {CL_PLATFORM_PROFILE, "Profile"}, {CL_PLATFORM_EXTENSIONS, "Extensions"},
};

// The device nodes that a failed query of the parameter takes away: one
// node, every row of a bit-field, the work-item sizes with their count.
const std::map<unsigned, std::set<std::string>> kDeviceKeys = {
    {CL_DEVICE_TYPE, {"Type"}},
    {CL_DEVICE_NAME, {"Name"}},
    {CL_DEVICE_VENDOR, {"Vendor"}},
    {CL_DEVICE_VERSION, {"Version"}},
    {CL_DEVICE_PROFILE, {"Profile"}},
    {CL_DRIVER_VERSION, {"Driver version"}},
    {CL_DEVICE_EXTENSIONS, {"Extensions"}},
    {CL_DEVICE_MAX_COMPUTE_UNITS, {"Max compute units"}},
    {CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, {"Max work item dimensions", "Max work item sizes"}},
    {CL_DEVICE_MAX_WORK_ITEM_SIZES, {"Max work item sizes"}},
    {CL_DEVICE_MAX_WORK_GROUP_SIZE, {"Max work group size"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, {"Preferred vector width for char"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, {"Preferred vector width for short"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, {"Preferred vector width for half"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, {"Preferred vector width for int"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, {"Preferred vector width for long"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, {"Preferred vector width for float"}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, {"Preferred vector width for double"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, {"Native vector width for char"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, {"Native vector width for short"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, {"Native vector width for half"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, {"Native vector width for int"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, {"Native vector width for long"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, {"Native vector width for float"}},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, {"Native vector width for double"}},
    {CL_DEVICE_MAX_CLOCK_FREQUENCY, {"Max clock frequency (MHz)"}},
    {CL_DEVICE_ADDRESS_BITS, {"Address bits"}},
    {CL_DEVICE_MAX_MEM_ALLOC_SIZE, {"Max memory allocation size (bytes)"}},
    {CL_DEVICE_IMAGE_SUPPORT, {"Image support"}},
    {CL_DEVICE_MAX_READ_IMAGE_ARGS, {"Max number of read image args"}},
    {CL_DEVICE_MAX_WRITE_IMAGE_ARGS, {"Max number of write image args"}},
    {CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS, {"Max number of read/write image args"}},
    {CL_DEVICE_IMAGE2D_MAX_WIDTH, {"Max width of 2D image (pixels)"}},
    {CL_DEVICE_IMAGE2D_MAX_HEIGHT, {"Max height of 2D image (pixels)"}},
    {CL_DEVICE_IMAGE3D_MAX_WIDTH, {"Max width of 3D image (pixels)"}},
    {CL_DEVICE_IMAGE3D_MAX_HEIGHT, {"Max height of 3D image (pixels)"}},
    {CL_DEVICE_IMAGE3D_MAX_DEPTH, {"Max depth of 3D image (pixels)"}},
    {CL_DEVICE_MAX_SAMPLERS, {"Max number of samplers"}},
    {CL_DEVICE_MAX_PARAMETER_SIZE, {"Max parameter size (bytes)"}},
    {CL_DEVICE_MEM_BASE_ADDR_ALIGN, {"Base address alignment (bits)"}},
    {CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, {"The smallest alignment (bytes)"}},
    {CL_DEVICE_SINGLE_FP_CONFIG,
     {"Denorms are supported", "INF and quiet NaNs are supported", "Round to nearest even supported",
      "Round to zero supported", "Round to infinity supported", "IEEE754-2008 fused multiply-add supported"}},
    {CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, {"Global memory cache type"}},
    {CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, {"Size of global memory cache line (bytes)"}},
    {CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, {"Size of global memory cache (bytes)"}},
    {CL_DEVICE_GLOBAL_MEM_SIZE, {"Size of global device memory (bytes)"}},
    {CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, {"Max size of constant buffer (bytes)"}},
    {CL_DEVICE_MAX_CONSTANT_ARGS, {"Max number of constant arguments"}},
    {CL_DEVICE_LOCAL_MEM_TYPE, {"Local memory type"}},
    {CL_DEVICE_LOCAL_MEM_SIZE, {"Local memory size (bytes)"}},
    {CL_DEVICE_ERROR_CORRECTION_SUPPORT, {"Error correction support"}},
    {CL_DEVICE_PROFILING_TIMER_RESOLUTION, {"Profiling timer resolution (ns)"}},
    {CL_DEVICE_AVAILABLE, {"Device available"}},
    {CL_DEVICE_COMPILER_AVAILABLE, {"Compiler available"}},
    {CL_DEVICE_ENDIAN_LITTLE, {"Little endian"}},
    {CL_DEVICE_EXECUTION_CAPABILITIES, {"Can execute OpenCL kernels", "Can execute OpenCL native kernels"}},
    {CL_DEVICE_QUEUE_PROPERTIES, {"Out-of-order supported", "Profiling of command-queue enabled"}},
};

const std::map<std::string, Expectation> kOpenClFailures = {
    {"clGetPlatformIDs",
     [](Expected& doc, const Site&) {
         doc.Replace("Value/GPU/Value", "OpenCL Drivers", error_section("Can't get information from driver", ""));
     }},
    {"clGetPlatformInfo",
     [](Expected& doc, const Site& s) {
         // Checked before at(), which would throw for a parameter missing from the table. The
         // assertion leaves just this lambda, so the matrix goes on.
         ASSERT_EQ(kPlatformKeys.count(s.param), 1u) << describe(s);
         doc.Remove(cl_platform(s.driver), {kPlatformKeys.at(s.param)});
     }},
    {"clGetDeviceIDs",
     [](Expected& doc, const Site& s) {
         // The count failing keeps the count's Command; the list failing has none.
         std::string command =
             s.fill ? "" : ",\"Command\":\"clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)\"";
         // Every node under the platform's Devices goes, and a single "Device number" node
         // remains. Its Value is "Unknown" with a capital, unlike the Level Zero nodes.
         doc.ReplaceAll(cl_devices(s.driver), "{\"Device number\":{\"Message\":" + Expected::quoted(kClFaultText) +
                                                  command + ",\"RetVal\":\"ERROR\",\"Value\":\"Unknown\"}}");
     }},
    {"clGetDeviceInfo",
     [](Expected& doc, const Site& s) {
         // The expectation ignores fill: a query that fails while asking for the size or while
         // fetching the data takes away the same nodes.
         ASSERT_EQ(kDeviceKeys.count(s.param), 1u) << describe(s);
         doc.Remove(cl_device(s.driver, s.device), kDeviceKeys.at(s.param));
     }},
};

// ---- Runs -----------------------------------------------------------------

enum class LevelZeroFace { StandIn, RealLoader };

struct Backend {
    const char* name;
    // Names both the source file in FAULT_FIXTURES and the copy in the temporary directory. The
    // data paths set in Start must use the same names.
    const char* fixture;
    const std::map<std::string, Expectation>* failures;
    std::vector<Site> (*sites)(const std::string& trace);
    // How many different entry points the fault-free trace must contain, checked at the end of
    // run_matrix.
    size_t entryPoints;
};

// Start recognises a backend by the address of this object, so pass references to these constants;
// a copy of kLevelZero would be treated as OpenCL.
const Backend kLevelZero = {"Level Zero", "levelzero.json", &kLevelZeroFailures, level_zero_sites, 14};
const Backend kOpenCl = {"OpenCL", "opencl.json", &kOpenClFailures, opencl_sites, 4};

struct Run {
    int status = -1;
    std::string document;
    std::string errors; // standard error
};

// All runs share one temporary directory, and each Start overwrites the data, the standard error
// file and the capture. Replay therefore has to come before the next Start.
class GravikRunner {
public:
    explicit GravikRunner(LevelZeroFace face) : face_(face), packages_(dir_.path) {}

    // A run with the fault (none when site is null) in the backend's data;
    // with tracing, the trace of that backend's calls.
    Run Start(const Backend& backend, const Site* site, bool trace, std::string* calls = nullptr)
    {
        bool levelZero = &backend == &kLevelZero;
        // Both data files are rewritten for each run, the other backend's without a fault, so no
        // fault of an earlier run stays in place.
        write_data(levelZero, site);
        write_data(!levelZero, nullptr);
        std::string lzTrace = dir_.path + "/levelzero.trace", errors = dir_.path + "/stderr";
        // Without this, a run that writes no trace would be read with the calls of an earlier one.
        std::remove(lzTrace.c_str());
        std::string lzLibraries = LZ_STANDIN_DIR;
        std::string command = "env -u LZT_DEFAULT_DRIVER_IDX -u ZES_ENABLE_SYSMAN -u ZE_ENABLE_ALT_DRIVERS "
                              "-u DPKG_ADMINDIR -u OCL_ICD_FILENAMES";
        command += " LD_LIBRARY_PATH=" +
                   shell_quote((face_ == LevelZeroFace::StandIn ? lzLibraries + ":" : "") + FAKE_OPENCL_STANDIN_DIR);
        // The capture also keeps the stack check's facts, which read the
        // vendor files and try the Level Zero drivers themselves: they name
        // no driver of the machine's either, and read the bus, kernel log
        // and package history of an empty root, not the machine's.
        const std::string stackRoot = dir_.path + "/stack-root";
        std::filesystem::create_directories(stackRoot);
        command += " GPUWHY_TEST_ROOT=" + shell_quote(stackRoot);
        command += " OCL_ICD_VENDORS=" + shell_quote(NO_OPENCL_VENDORS) + " ZE_ENABLE_ALT_DRIVERS=" +
                   shell_quote(face_ == LevelZeroFace::RealLoader ? LZ_FAKE_DRIVER : NO_LEVEL_ZERO_DRIVER);
        command += " LZ_FAKE_DATA=" + shell_quote(dir_.path + "/levelzero.json") +
                   " FAKE_OPENCL_DATA=" + shell_quote(dir_.path + "/opencl.json") +
                   " DPKG_ROOT=" + shell_quote(packages_.Root());
        // The chosen exit status lies outside the program's own range, so expect_clean_child can
        // tell a sanitizer report from an ordinary error result. UBSan has to be told to halt, as
        // it otherwise prints and carries on.
        command += " ASAN_OPTIONS=detect_leaks=1:exitcode=" + std::to_string(kSanitizerExit) +
                   " UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=" + std::to_string(kSanitizerExit);
        if (trace)
            command += " LZ_FAKE_TRACE=" + shell_quote(lzTrace) + " FAKE_OPENCL_TRACE=1";
        // Standard error goes to a file of its own, so traces and sanitizer reports do not mix
        // with the JSON document.
        command += " " + shell_quote(GRAVIK_PROGRAM) + " --capture " + shell_quote(capture()) + " 2>" +
                   shell_quote(errors);
        Run run;
        run.status = run_command(command.c_str(), run.document, "Cannot open pipe");
        run.errors = read_file(errors);
        // Level Zero calls are traced to a file, OpenCL calls to standard error.
        if (calls != nullptr)
            *calls = levelZero ? read_file(lzTrace) : run.errors;
        return run;
    }

    // The last run's capture replayed through the real loaders, with none of
    // the stand-ins and none of their data.
    Run Replay()
    {
        std::string errors = dir_.path + "/replay.stderr";
        std::string command = "env -u LZT_DEFAULT_DRIVER_IDX -u ZES_ENABLE_SYSMAN -u ZE_ENABLE_ALT_DRIVERS "
                              "-u DPKG_ADMINDIR -u OCL_ICD_VENDORS -u OCL_ICD_FILENAMES -u LD_LIBRARY_PATH "
                              "-u LZ_FAKE_DATA -u FAKE_OPENCL_DATA";
        command += " ASAN_OPTIONS=detect_leaks=1:exitcode=" + std::to_string(kSanitizerExit) +
                   " UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=" + std::to_string(kSanitizerExit);
        command += " " + shell_quote(GRAVIK_PROGRAM) + " --replay " + shell_quote(capture()) + " 2>" +
                   shell_quote(errors);
        Run run;
        run.status = run_command(command.c_str(), run.document, "Cannot open pipe");
        run.errors = read_file(errors);
        return run;
    }

private:
    static std::string read_file(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string. A missing trace thus gives no
        // sites, and the count of entry points in run_matrix fails.
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void write_data(bool levelZero, const Site* site)
    {
        const char* name = levelZero ? kLevelZero.fixture : kOpenCl.fixture;
        JsonTree data(json_object_from_file((std::string(FAULT_FIXTURES) + "/" + name).c_str()));
        ASSERT_NE(data.root, nullptr) << name;
        if (site != nullptr) {
            // The two backends name the fields differently, and "call" changes its meaning. The
            // second zeDeviceGet is {"call":"zeDeviceGet","nth":2} plus a result; the second
            // clGetDeviceIDs is {"entry":"clGetDeviceIDs","call":2} plus the code -5.
            json_object* fault = json_object_new_object();
            json_object_object_add(fault, levelZero ? "call" : "entry", json_object_new_string(site->entry.c_str()));
            json_object_object_add(fault, levelZero ? "nth" : "call", json_object_new_uint64(site->nth));
            if (levelZero)
                json_object_object_add(fault, "result", json_object_new_uint64(kLzFaultCode));
            else
                json_object_object_add(fault, "code", json_object_new_int(kClFaultCode));
            json_object* faults = json_object_new_array();
            json_object_array_add(faults, fault);
            // Each add passes ownership to the container, so releasing data at the end frees the
            // fault as well.
            json_object_object_add(data.root, "faults", faults);
        }
        json_object_to_file((dir_.path + "/" + name).c_str(), data.root);
    }

    std::string capture() const { return dir_.path + "/capture.json"; }

    LevelZeroFace face_;
    TempDir dir_;
    DpkgDatabase packages_;
};

// The child ran to its end without a sanitizer report.
void expect_clean_child(const Run& run, const std::string& what)
{
    EXPECT_NE(run.status, kSanitizerExit) << what << ": sanitizer report\n" << run.errors;
    // The matrix expects the statuses 0 and 3; from 4 upwards the child did not end by itself. The
    // search for marks below also catches a report that left the status alone.
    EXPECT_LT(run.status, 4) << what << ": crashed or stopped\n" << run.errors;
    for (const char* mark : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(run.errors.find(mark), std::string::npos) << what << "\n" << run.errors;
}

// The capture of the run just made replays as the same document and status:
// a failing call replays as that failure.
void expect_replayed(GravikRunner& gravik, const Run& live, const std::string& what)
{
    // Reads the capture left by the latest Start, so this must be called before another run
    // begins. Standard error must be empty here, which is not asked of the live run.
    Run replayed = gravik.Replay();
    EXPECT_EQ(replayed.document, live.document) << what << ": replayed\n" << replayed.errors;
    EXPECT_EQ(replayed.status, live.status) << what << ": replayed";
    EXPECT_EQ(replayed.errors, "") << what << ": replayed";
}

// Runs the whole matrix of one backend and returns how many faulty runs it made.
size_t run_matrix(const Backend& backend, LevelZeroFace face)
{
    GravikRunner gravik(face);
    std::string trace;
    // This run supplies both the baseline document and the list of calls to break, so the two
    // belong to the same sequence of calls.
    Run clean = gravik.Start(backend, nullptr, true, &trace);
    expect_clean_child(clean, "run without faults");
    expect_replayed(gravik, clean, "run without faults");
    JsonTree baseline(clean.document);
    // Without a baseline there is nothing to compare. Returning 0 also fails the caller's check
    // that some runs were made.
    if (baseline.root == nullptr) {
        ADD_FAILURE() << "the run without faults printed no JSON:\n" << clean.document << clean.errors;
        return 0;
    }
    EXPECT_EQ(clean.status, 0) << clean.document;
    // Both sections must be in order, also the one not under test. compact prints a JSON string
    // with its quotes, hence the quotes in the expected text.
    for (const char* section : {kLzSection, kClSection})
        EXPECT_EQ(compact(JsonNode::GetObject(baseline.root, std::string(section) + "/RetVal")), "\"INFO\"")
            << section;

    std::vector<Site> sites = backend.sites(trace);
    // The loader's own zeInit calls come before ours and would stop it.
    if (face == LevelZeroFace::RealLoader)
        sites.erase(std::remove_if(sites.begin(), sites.end(), [](const Site& s) { return s.entry == "zeInit"; }),
                    sites.end());
    std::set<std::string> entries;
    size_t runs = 0;
    for (const Site& site : sites) {
        // Recorded before the lookup, so an entry point without an expectation still counts among
        // those called.
        entries.insert(site.entry);
        auto failure = backend.failures->find(site.entry);
        if (failure == backend.failures->end()) {
            ADD_FAILURE() << "no expectation for " << describe(site);
            continue;
        }
        Expected expected(baseline.root);
        failure->second(expected, site);
        // No trace is needed here: the place of the failing call is already known from the
        // fault-free run.
        Run run = gravik.Start(backend, &site, false);
        // Counts each run started, even if its output turns out not to be JSON.
        ++runs;
        std::string what = describe(site);
        expect_clean_child(run, what);
        expect_replayed(gravik, run, what);
        JsonTree actual(run.document);
        if (actual.root == nullptr) {
            ADD_FAILURE() << what << ": no JSON document\n" << run.document;
            continue;
        }
        for (const char* section : {kLzSection, kClSection})
            EXPECT_NE(JsonNode::GetObject(actual.root, section), nullptr) << what << ": no " << section;
        std::string difference = first_difference(expected.Root(), actual.root, "");
        EXPECT_EQ(difference, "") << what;
        // The status follows from the document the test expects, not from the
        // one the program printed.
        std::string expectedText = compact(expected.Root());
        // Status 3 belongs to a document with any "ERROR" in it. A failed zeDriverGetApiVersion
        // leaves such a node and gives 3, while a failed clGetDeviceInfo just removes nodes and
        // gives 0.
        EXPECT_EQ(run.status, expectedText.find("\"ERROR\"") != std::string::npos ? 3 : 0) << what;
    }
    // zeInit was taken out of the sites for the real loader, so 13 of the 14 Level Zero entry
    // points remain. The exact count matters: a call that the program stops making would otherwise
    // shrink the matrix unnoticed.
    size_t expectedEntries = backend.entryPoints - (face == LevelZeroFace::RealLoader ? 1 : 0);
    EXPECT_EQ(entries.size(), expectedEntries) << "entry points the run without faults called";
    std::printf("%s fault-injection scenarios run: %zu\n", backend.name, runs);
    return runs;
}

TEST(FaultMatrix, EveryLevelZeroCallThroughTheStandInLoader)
{
    // The check against 0 keeps an empty matrix from passing as a success.
    EXPECT_GT(run_matrix(kLevelZero, LevelZeroFace::StandIn), 0u);
}

TEST(FaultMatrix, EveryLevelZeroCallBehindTheRealLoader)
{
    // The same calls and expectations as above, except for zeInit, with the driver now reached
    // through ZE_ENABLE_ALT_DRIVERS.
    EXPECT_GT(run_matrix(kLevelZero, LevelZeroFace::RealLoader), 0u);
}

// The Level Zero side answers from its fixture without faults, so its section must come out the
// same in each run.
TEST(FaultMatrix, EveryOpenClCall) { EXPECT_GT(run_matrix(kOpenCl, LevelZeroFace::StandIn), 0u); }

} // namespace
