// The GPU check with Debian's real OpenCL drivers and Intel's real Level Zero
// driver behind the machine's own loaders, chosen through the loaders'
// environment variables (scripts/fetch-real-drivers unpacks them into
// REAL_DRIVERS_DIR). clinfo, run with the same drivers, is the oracle for
// what the drivers answer.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "json_document.h"
#include "json_members.h"
#include "JsonNode.h"
#include "temp_dir.h"

namespace {

const std::string kDriversDir = REAL_DRIVERS_DIR;
const std::string kLibraryDir = kDriversDir + "/root/usr/lib/x86_64-linux-gnu";
const std::string kIntelLevelZero = kLibraryDir + "/libze_intel_gpu.so.1";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A real driver as the tests choose it: its vendor file and what it needs
// in the environment.
struct Driver {
    const char* name;     // its vendor file in REAL_DRIVERS_DIR/icd, and its label
    const char* settings; // further environment, shell words
    // Intel's runtime opens a library with RTLD_DEEPBIND, which
    // AddressSanitizer refuses: the process ends at once.
    bool deepBind;
};

const Driver kPocl = {"pocl", "", false};
const Driver kRusticlOnLlvmpipe = {"rusticl", "RUSTICL_ENABLE=llvmpipe", false};
const Driver kRusticl = {"rusticl", "", false};
// Clover leaks from Mesa's software pipe driver, which it unloads; only a
// full unwind reaches Clover's own library, by which tests/lsan.supp hides it.
const Driver kClover = {"clover", "LSAN_OPTIONS=\"$LSAN_OPTIONS:fast_unwind_on_malloc=0\"", false};
const Driver kOclgrind = {"oclgrind", "", false};
const Driver kIntel = {"intel", "", true};

void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name << " " << driver.settings; }

// Why fetch-real-drivers could not provide the driver (its own line in
// REAL_DRIVERS_DIR/unavailable); empty when it is here.
std::string unavailable(const std::string& name)
{
    const std::string list = kDriversDir + "/unavailable";
    if (!std::filesystem::exists(list))
        return "scripts/fetch-real-drivers has not run: " + list + " is missing";
    std::istringstream lines(read_file(list));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + ":", 0) == 0)
            return "scripts/fetch-real-drivers could not provide " + line;
    return "";
}

// A driver that is not here fails the test with the reason; one that cannot
// run in this build is skipped, saying why.
#define REQUIRE_DRIVER(driver)                                                                                   \
    do {                                                                                                         \
        if (kSanitized && (driver).deepBind)                                                                     \
            GTEST_SKIP() << (driver).name                                                                        \
                         << ": Intel's runtime opens a library with RTLD_DEEPBIND, which AddressSanitizer "      \
                            "refuses; it cannot be loaded in the sanitizer build";                               \
        std::string why = unavailable((driver).name);                                                            \
        if (why.empty() && std::string((driver).settings).find("llvmpipe") != std::string::npos)                 \
            why = unavailable("rusticl-llvmpipe");                                                               \
        ASSERT_EQ(why, "");                                                                                      \
    } while (false)

// Where a run leaves its files, and the environment that names exactly the
// drivers it means.
class Stack {
public:
    // No Level Zero driver unless one is named: an alternative driver list
    // holding only a file that does not exist hides the drivers the loader
    // would find itself.
    explicit Stack(const std::vector<Driver>& drivers) : levelZero_(NO_LEVEL_ZERO_DRIVER)
    {
        std::filesystem::create_directories(Vendors());
        std::filesystem::create_directories(Work());
        for (const Driver& driver : drivers) {
            std::string icd = std::string(driver.name) + ".icd";
            std::filesystem::copy_file(kDriversDir + "/icd/" + icd, Vendors() + "/" + icd,
                                       std::filesystem::copy_options::overwrite_existing);
            if (*driver.settings != '\0')
                settings_ += std::string(" ") + driver.settings;
        }
    }
    void UseLevelZero(const std::string& drivers) { levelZero_ = drivers; }
    // Leaves the Level Zero loader to its own search for drivers.
    void LevelZeroSearches() { levelZero_.clear(); }

    std::string Vendors() const { return room_.path + "/vendors"; }
    // The working folder, home and temporary folder of the runs.
    std::string Work() const { return room_.path + "/work"; }

    // Runs the program with only the named drivers; its standard output.
    std::string Run(const std::string& program, int& status, std::string* errors = nullptr) const
    {
        std::string errorFile = room_.path + "/stderr";
        std::string command = "cd " + shell_quote(Work()) +
                              " && env -u OCL_ICD_FILENAMES -u RUSTICL_ENABLE -u ZES_ENABLE_SYSMAN"
                              " -u LZT_DEFAULT_DRIVER_IDX -u FAKE_OPENCL_DATA -u LZ_FAKE_DATA -u ZE_ENABLE_ALT_DRIVERS"
                              " HOME=" + shell_quote(Work()) + " TMPDIR=" + shell_quote(Work()) +
                              // PoCL keeps a kernel cache, in HOME by default.
                              " POCL_CACHE_DIR=" + shell_quote(room_.path + "/pocl-cache") +
                              " OCL_ICD_VENDORS=" + shell_quote(Vendors()) +
                              " LD_LIBRARY_PATH=" + shell_quote(kLibraryDir) + settings_;
        if (!levelZero_.empty())
            command += " ZE_ENABLE_ALT_DRIVERS=" + shell_quote(levelZero_);
        command += " " + program + " 2>" + shell_quote(errorFile);
        std::string output;
        status = run_command(command.c_str(), output, "Cannot open pipe");
        if (errors != nullptr)
            *errors = read_file(errorFile);
        return output;
    }

private:
    TempDir room_;
    std::string levelZero_;
    std::string settings_;
};

// The parts of a gravik document the tests read.
json_object* at(json_object* root, const std::string& path) { return JsonNode::GetObject(root, path); }

std::string text_at(json_object* root, const std::string& path)
{
    json_object* value = at(root, path);
    return value != nullptr ? json_object_get_string(value) : "<missing " + path + ">";
}

const char kOpenCL[] = "Value/GPU/Value/OpenCL Drivers";
const char kLevelZero[] = "Value/GPU/Value/Level Zero Drivers";

std::string gravik(const Stack& stack, int& status, std::string* errors = nullptr)
{
    return stack.Run(shell_quote(GRAVIK_PROGRAM), status, errors);
}

// What clinfo --raw --always-all-props prints for one platform's devices:
// device index -> parameter name -> value text, or the error in angle
// brackets for a query the driver refused.
using ClinfoDevices = std::map<unsigned, std::map<std::string, std::string>>;

struct ClinfoPlatform {
    std::map<std::string, std::string> attributes; // CL_PLATFORM_* -> text
    std::string deviceCount;                       // #DEVICES, or the error clinfo shows
    ClinfoDevices devices;
};

// The value of a clinfo --raw line: names are padded to 46 columns and
// followed by two blanks, so a text's own leading blanks stay visible.
std::string raw_value(const std::string& line, size_t nameEnd, size_t nameLength)
{
    size_t start = nameEnd + (nameLength < 46 ? 46 - nameLength : 0) + 2;
    if (start > line.size() || line.find_first_not_of(' ', nameEnd) < start)
        start = std::min(line.size(), line.find_first_not_of(' ', nameEnd));
    return line.substr(start);
}

// clinfo --raw with one platform: its attributes come first, unprefixed,
// then lines "[SUFFIX/*] ..." and "[SUFFIX/N] NAME  value" for its devices.
ClinfoPlatform parse_clinfo_raw(const std::string& text)
{
    ClinfoPlatform platform;
    static const std::regex attribute(R"(^\s+(CL_PLATFORM_\w+)\s.*$)");
    static const std::regex deviceLine(R"(^\[[^/\]]+/(\d+)\]\s+(\S+)\s.*$)");
    static const std::regex countLine(R"(^\[[^/\]]+/\*\]\s+#DEVICES\s+(.*)$)");
    std::istringstream lines(text);
    bool inPlatform = true;
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[OCLICD", 0) == 0)
            break;
        if (!line.empty() && line[0] == '[')
            inPlatform = false;
        if (inPlatform && std::regex_match(line, match, attribute))
            platform.attributes.emplace(match[1], raw_value(line, match.position(1) + match.length(1), match.length(1)));
        else if (std::regex_match(line, match, countLine))
            platform.deviceCount = match[1];
        else if (std::regex_match(line, match, deviceLine))
            platform.devices[std::stoul(match[1])].emplace(
                match[2], raw_value(line, match.position(2) + match.length(2), match.length(2)));
    }
    return platform;
}

std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos; start = found + separator.size())
        pieces.push_back(text.substr(start, found - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

// How clinfo's raw value is made alike to gravik's.
enum class Alike {
    Same,        // texts and decimal numbers as they stand
    List,        // "a b c" -> "a,b,c"
    Bool,        // CL_TRUE -> Yes, anything else -> No
    Flag,        // Yes when the flag is among those clinfo lists
    DeviceType,  // the one device type named, DEFAULT aside; several or none: unknown
    CacheType,   // CL_NONE / CL_READ_ONLY_CACHE / CL_READ_WRITE_CACHE
    LocalMemType // CL_LOCAL / CL_GLOBAL
};

struct Counterpart {
    std::vector<std::string> names; // clinfo's names for the parameter, the first it shows counts
    Alike alike;
    const char* flag = nullptr;
};

// Every device property gravik reports, with clinfo's name for it.
const std::map<std::string, Counterpart> kCounterparts = {
    {"Type", {{"CL_DEVICE_TYPE"}, Alike::DeviceType}},
    {"Name", {{"CL_DEVICE_NAME"}, Alike::Same}},
    {"Vendor", {{"CL_DEVICE_VENDOR"}, Alike::Same}},
    {"Version", {{"CL_DEVICE_VERSION"}, Alike::Same}},
    {"Profile", {{"CL_DEVICE_PROFILE"}, Alike::Same}},
    {"Driver version", {{"CL_DRIVER_VERSION"}, Alike::Same}},
    {"Extensions", {{"CL_DEVICE_EXTENSIONS"}, Alike::Same}},
    {"Max compute units", {{"CL_DEVICE_MAX_COMPUTE_UNITS"}, Alike::Same}},
    {"Max work item dimensions", {{"CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS"}, Alike::Same}},
    {"Max work item sizes", {{"CL_DEVICE_MAX_WORK_ITEM_SIZES"}, Alike::List}},
    {"Max work group size", {{"CL_DEVICE_MAX_WORK_GROUP_SIZE"}, Alike::Same}},
    {"Preferred vector width for char", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR"}, Alike::Same}},
    {"Preferred vector width for short", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT"}, Alike::Same}},
    {"Preferred vector width for half", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF"}, Alike::Same}},
    {"Preferred vector width for int", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT"}, Alike::Same}},
    {"Preferred vector width for long", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG"}, Alike::Same}},
    {"Preferred vector width for float", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT"}, Alike::Same}},
    {"Preferred vector width for double", {{"CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE"}, Alike::Same}},
    {"Native vector width for char", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR"}, Alike::Same}},
    {"Native vector width for short", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT"}, Alike::Same}},
    {"Native vector width for half", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF"}, Alike::Same}},
    {"Native vector width for int", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_INT"}, Alike::Same}},
    {"Native vector width for long", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG"}, Alike::Same}},
    {"Native vector width for float", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT"}, Alike::Same}},
    {"Native vector width for double", {{"CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE"}, Alike::Same}},
    {"Max clock frequency (MHz)", {{"CL_DEVICE_MAX_CLOCK_FREQUENCY"}, Alike::Same}},
    {"Address bits", {{"CL_DEVICE_ADDRESS_BITS"}, Alike::Same}},
    {"Max memory allocation size (bytes)", {{"CL_DEVICE_MAX_MEM_ALLOC_SIZE"}, Alike::Same}},
    {"Image support", {{"CL_DEVICE_IMAGE_SUPPORT"}, Alike::Bool}},
    {"Max number of read image args", {{"CL_DEVICE_MAX_READ_IMAGE_ARGS"}, Alike::Same}},
    {"Max number of write image args", {{"CL_DEVICE_MAX_WRITE_IMAGE_ARGS"}, Alike::Same}},
    {"Max number of read/write image args", {{"CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS"}, Alike::Same}},
    {"Max width of 2D image (pixels)", {{"CL_DEVICE_IMAGE2D_MAX_WIDTH"}, Alike::Same}},
    {"Max height of 2D image (pixels)", {{"CL_DEVICE_IMAGE2D_MAX_HEIGHT"}, Alike::Same}},
    {"Max width of 3D image (pixels)", {{"CL_DEVICE_IMAGE3D_MAX_WIDTH"}, Alike::Same}},
    {"Max height of 3D image (pixels)", {{"CL_DEVICE_IMAGE3D_MAX_HEIGHT"}, Alike::Same}},
    {"Max depth of 3D image (pixels)", {{"CL_DEVICE_IMAGE3D_MAX_DEPTH"}, Alike::Same}},
    {"Max number of samplers", {{"CL_DEVICE_MAX_SAMPLERS"}, Alike::Same}},
    {"Max parameter size (bytes)", {{"CL_DEVICE_MAX_PARAMETER_SIZE"}, Alike::Same}},
    {"Base address alignment (bits)", {{"CL_DEVICE_MEM_BASE_ADDR_ALIGN"}, Alike::Same}},
    {"The smallest alignment (bytes)", {{"CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE"}, Alike::Same}},
    {"Denorms are supported", {{"CL_DEVICE_SINGLE_FP_CONFIG"}, Alike::Flag, "CL_FP_DENORM"}},
    {"INF and quiet NaNs are supported", {{"CL_DEVICE_SINGLE_FP_CONFIG"}, Alike::Flag, "CL_FP_INF_NAN"}},
    {"Round to nearest even supported", {{"CL_DEVICE_SINGLE_FP_CONFIG"}, Alike::Flag, "CL_FP_ROUND_TO_NEAREST"}},
    {"Round to zero supported", {{"CL_DEVICE_SINGLE_FP_CONFIG"}, Alike::Flag, "CL_FP_ROUND_TO_ZERO"}},
    {"Round to infinity supported", {{"CL_DEVICE_SINGLE_FP_CONFIG"}, Alike::Flag, "CL_FP_ROUND_TO_INF"}},
    {"IEEE754-2008 fused multiply-add supported", {{"CL_DEVICE_SINGLE_FP_CONFIG"}, Alike::Flag, "CL_FP_FMA"}},
    {"Global memory cache type", {{"CL_DEVICE_GLOBAL_MEM_CACHE_TYPE"}, Alike::CacheType}},
    {"Size of global memory cache line (bytes)", {{"CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE"}, Alike::Same}},
    {"Size of global memory cache (bytes)", {{"CL_DEVICE_GLOBAL_MEM_CACHE_SIZE"}, Alike::Same}},
    {"Size of global device memory (bytes)", {{"CL_DEVICE_GLOBAL_MEM_SIZE"}, Alike::Same}},
    {"Max size of constant buffer (bytes)", {{"CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE"}, Alike::Same}},
    {"Max number of constant arguments", {{"CL_DEVICE_MAX_CONSTANT_ARGS"}, Alike::Same}},
    {"Local memory type", {{"CL_DEVICE_LOCAL_MEM_TYPE"}, Alike::LocalMemType}},
    {"Local memory size (bytes)", {{"CL_DEVICE_LOCAL_MEM_SIZE"}, Alike::Same}},
    {"Error correction support", {{"CL_DEVICE_ERROR_CORRECTION_SUPPORT"}, Alike::Bool}},
    {"Profiling timer resolution (ns)", {{"CL_DEVICE_PROFILING_TIMER_RESOLUTION"}, Alike::Same}},
    {"Device available", {{"CL_DEVICE_AVAILABLE"}, Alike::Bool}},
    {"Compiler available", {{"CL_DEVICE_COMPILER_AVAILABLE"}, Alike::Bool}},
    {"Little endian", {{"CL_DEVICE_ENDIAN_LITTLE"}, Alike::Bool}},
    {"Can execute OpenCL kernels", {{"CL_DEVICE_EXECUTION_CAPABILITIES"}, Alike::Flag, "CL_EXEC_KERNEL"}},
    {"Can execute OpenCL native kernels",
     {{"CL_DEVICE_EXECUTION_CAPABILITIES"}, Alike::Flag, "CL_EXEC_NATIVE_KERNEL"}},
    // clinfo names the parameter after OpenCL 2.0 on devices that know it.
    {"Out-of-order supported",
     {{"CL_DEVICE_QUEUE_ON_HOST_PROPERTIES", "CL_DEVICE_QUEUE_PROPERTIES"},
      Alike::Flag,
      "CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE"}},
    {"Profiling of command-queue enabled",
     {{"CL_DEVICE_QUEUE_ON_HOST_PROPERTIES", "CL_DEVICE_QUEUE_PROPERTIES"},
      Alike::Flag,
      "CL_QUEUE_PROFILING_ENABLE"}},
};

std::string made_alike(const Counterpart& counterpart, const std::string& raw)
{
    const std::vector<std::string> flags = split(raw, " | ");
    auto has = [&](const std::string& flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
    switch (counterpart.alike) {
    case Alike::Same:
        return raw;
    case Alike::List: {
        std::string joined;
        for (const std::string& piece : split(raw, " "))
            joined += (joined.empty() ? "" : ",") + piece;
        return joined;
    }
    case Alike::Bool:
        return raw == "CL_TRUE" ? "Yes" : "No";
    case Alike::Flag:
        return has(counterpart.flag) ? "Yes" : "No";
    case Alike::DeviceType: {
        std::vector<std::string> kinds;
        for (const std::string& flag : flags)
            if (flag != "CL_DEVICE_TYPE_DEFAULT")
                kinds.push_back(flag);
        const std::map<std::string, std::string> words = {
            {"CL_DEVICE_TYPE_CPU", "CPU"}, {"CL_DEVICE_TYPE_GPU", "GPU"}, {"CL_DEVICE_TYPE_ACCELERATOR", "ACCELERATOR"}};
        return kinds.size() == 1 && words.count(kinds[0]) ? words.at(kinds[0]) : "unknown";
    }
    case Alike::CacheType: {
        const std::map<std::string, std::string> words = {
            {"CL_NONE", "none"}, {"CL_READ_ONLY_CACHE", "read only"}, {"CL_READ_WRITE_CACHE", "read/write"}};
        return words.count(raw) ? words.at(raw) : "unknown";
    }
    case Alike::LocalMemType: {
        const std::map<std::string, std::string> words = {{"CL_LOCAL", "dedicated local"}, {"CL_GLOBAL", "global"}};
        return words.count(raw) ? words.at(raw) : "unknown";
    }
    }
    return raw;
}

// clinfo shows a refused query as its error in angle brackets.
bool refused(const std::string& raw)
{
    return raw.size() > 1 && raw.front() == '<' && raw.back() == '>' && raw.find("error") != std::string::npos;
}

std::string node_value(json_object* node)
{
    json_object* value = at(node, "Value");
    return value == nullptr ? "<no value>" : json_object_get_string(value);
}

// Each device property gravik reports equals clinfo's; a property that
// clinfo shows is reported unless the driver refused it. Gives the number
// of properties compared.
size_t compare_device(json_object* device, const std::map<std::string, std::string>& clinfo)
{
    size_t compared = 0;
    std::set<std::string> reported;
    for (const std::string& key : member_names(device)) {
        reported.insert(key);
        auto counterpart = kCounterparts.find(key);
        if (counterpart == kCounterparts.end()) {
            ADD_FAILURE() << "\"" << key << "\" has no clinfo counterpart in this test";
            continue;
        }
        const std::string* raw = nullptr;
        std::string name;
        for (const std::string& candidate : counterpart->second.names)
            if (clinfo.count(candidate) != 0 && raw == nullptr) {
                raw = &clinfo.at(candidate);
                name = candidate;
            }
        if (raw == nullptr) {
            ADD_FAILURE() << "\"" << key << "\": clinfo does not show " << counterpart->second.names[0];
            continue;
        }
        if (refused(*raw)) {
            ADD_FAILURE() << "\"" << key << "\" is reported, but clinfo shows " << name << " " << *raw;
            continue;
        }
        // Not a path: "Max number of read/write image args" holds a slash.
        EXPECT_EQ(node_value(json_object_object_get(device, key.c_str())), made_alike(counterpart->second, *raw))
            << "property \"" << key << "\" (clinfo: " << name << " " << *raw << ")";
        ++compared;
    }
    for (const auto& [key, counterpart] : kCounterparts) {
        if (reported.count(key) != 0)
            continue;
        for (const std::string& name : counterpart.names)
            if (clinfo.count(name) != 0 && !refused(clinfo.at(name)))
                ADD_FAILURE() << "property \"" << key << "\" is missing; clinfo shows " << name << " "
                              << clinfo.at(name);
    }
    return compared;
}

const std::vector<std::pair<std::string, std::string>> kPlatformAttributes = {
    {"Name", "CL_PLATFORM_NAME"},
    {"Vendor", "CL_PLATFORM_VENDOR"},
    {"Version", "CL_PLATFORM_VERSION"},
    {"Profile", "CL_PLATFORM_PROFILE"},
    {"Extensions", "CL_PLATFORM_EXTENSIONS"},
};

void expect_platform_attributes(json_object* platform, const ClinfoPlatform& clinfo)
{
    for (const auto& [key, name] : kPlatformAttributes) {
        auto shown = clinfo.attributes.find(name);
        ASSERT_NE(shown, clinfo.attributes.end()) << "clinfo shows no " << name;
        EXPECT_EQ(text_at(platform, key + "/Value"), shown->second) << "platform attribute \"" << key << "\"";
    }
}

// One driver behind the loader: gravik's document and clinfo's view of it,
// with the platform's attributes compared.
class OneDriver : public testing::TestWithParam<Driver> {
protected:
    void SetUp() override
    {
        REQUIRE_DRIVER(GetParam());
        stack_ = std::make_unique<Stack>(std::vector<Driver>{GetParam()});
        document_ = std::make_unique<Json>(gravik(*stack_, status_, &errors_));
        ASSERT_NE(document_->root, nullptr) << errors_;
        int clinfoStatus = 0;
        clinfo_ = parse_clinfo_raw(stack_->Run(CLINFO " --raw --always-all-props", clinfoStatus));
        ASSERT_EQ(clinfoStatus, 0);
        ASSERT_EQ(text_at(document_->root, std::string(kOpenCL) + "/RetVal"), "INFO");
        json_object* report = at(document_->root, std::string(kOpenCL) + "/Value");
        EXPECT_EQ(json_object_get_int64(at(report, "Platform number/Value")), 1);
        platform_ = at(report, "Platform # 0/Value");
        expect_platform_attributes(platform_, clinfo_);
    }

    std::unique_ptr<Stack> stack_;
    std::unique_ptr<Json> document_;
    int status_ = 0;
    std::string errors_;
    ClinfoPlatform clinfo_;
    json_object* platform_ = nullptr;
};

// --- Drivers with devices: every device value as clinfo shows it ---------

class DeviceValues : public OneDriver {};

TEST_P(DeviceValues, EqualClinfos)
{
    const Driver& driver = GetParam();
    EXPECT_EQ(status_, 3) << "no Level Zero driver is an error, and nothing else ends the run\n" << errors_;
    ASSERT_FALSE(clinfo_.devices.empty()) << "clinfo shows no device of " << driver.name;
    const ClinfoPlatform& clinfo = clinfo_;
    json_object* devices = at(platform_, "Devices/Value");
    EXPECT_EQ(text_at(devices, "Device number/Value"), clinfo.deviceCount);

    size_t compared = 0;
    for (const auto& [index, values] : clinfo.devices) {
        SCOPED_TRACE("Device # " + std::to_string(index));
        json_object* device = at(devices, "Device # " + std::to_string(index) + "/Value");
        ASSERT_NE(device, nullptr);
        compared += compare_device(device, values);
    }
    std::cout << driver.name << (*driver.settings ? std::string(" (") + driver.settings + ")" : "") << ": "
              << compared << " device properties of " << clinfo.devices.size()
              << " device(s) equal clinfo's, and the " << kPlatformAttributes.size() << " platform attributes\n";
    RecordProperty("compared_device_properties", static_cast<int>(compared));
}

INSTANTIATE_TEST_SUITE_P(RealDriver, DeviceValues, testing::Values(kPocl, kRusticlOnLlvmpipe, kOclgrind),
                         [](const testing::TestParamInfo<Driver>& info) {
                             return std::string(info.param.name) + (*info.param.settings ? "OnLlvmpipe" : "");
                         });

// --- Platforms without devices: the count-error form ---------------------

const char kDeviceCountCommand[] = "clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)";

class PlatformWithoutDevices : public OneDriver {};

TEST_P(PlatformWithoutDevices, ShowsTheCountErrorAndAHostThatIgnoresItIsOk)
{
    EXPECT_EQ(clinfo_.deviceCount, "0");
    EXPECT_TRUE(clinfo_.devices.empty());
    json_object* devices = at(platform_, "Devices/Value");
    EXPECT_EQ(member_names(devices), std::vector<std::string>{"Device number"});
    json_object* count = at(devices, "Device number");
    EXPECT_EQ(member_names(count), (std::vector<std::string>{"Message", "Command", "RetVal", "Value"}));
    EXPECT_EQ(text_at(count, "Message"), "Unknown internal error: 0xffffffff");
    EXPECT_EQ(text_at(count, "Command"), kDeviceCountCommand);
    EXPECT_EQ(text_at(count, "RetVal"), "ERROR");
    EXPECT_EQ(text_at(count, "Value"), "Unknown");
    EXPECT_EQ(status_, 3) << errors_;

    // A host whose expect file ignores this platform by its name is OK;
    // without the file the run is an error.
    const std::string expect = stack_->Work() + "/expect";
    {
        std::ofstream file(expect);
        file << "ignore level_zero\nignore opencl platform \"" << text_at(platform_, "Name/Value") << "\"\n";
    }
    const std::string host = shell_quote(CHECKHOST) + " --brief --module " + shell_quote(GRAVIK_MODULE);
    int status = 0;
    std::string errors;
    std::string output = stack_->Run(host + " --expect " + shell_quote(expect), status, &errors);
    EXPECT_EQ(output.rfind("OK ", 0), 0u) << output << errors;
    EXPECT_EQ(status, 0);
    std::filesystem::remove(expect);
    output = stack_->Run(host, status, &errors);
    EXPECT_EQ(output.rfind("ERROR ", 0), 0u) << output << errors;
    EXPECT_EQ(status, 3);
}

INSTANTIATE_TEST_SUITE_P(RealDriver, PlatformWithoutDevices, testing::Values(kRusticl, kClover),
                         [](const testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

// --- Intel's runtime without its GPU --------------------------------------

// The folder's entries: a run must leave none behind.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(IntelWithoutItsGpu, NoPlatformOthersUnaffectedAndItsLevelZeroDriverFailsToStart)
{
    REQUIRE_DRIVER(kIntel);
    REQUIRE_DRIVER(kPocl);
    int status = 0;
    Json poclAlone(gravik(Stack({kPocl}), status));
    ASSERT_NE(poclAlone.root, nullptr);
    const std::string expectedOpenCL = json_object_to_json_string(at(poclAlone.root, kOpenCL));

    // Intel's Level Zero driver named to the loader, and found by the
    // loader's own search as on a machine where it is installed.
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "ZE_ENABLE_ALT_DRIVERS names Intel's driver" : "the loader finds Intel's driver");
        Stack stack({kIntel, kPocl});
        if (named)
            stack.UseLevelZero(kIntelLevelZero);
        else
            stack.LevelZeroSearches();
        std::string errors;
        std::string output = gravik(stack, status, &errors);
        Json document(output);
        ASSERT_NE(document.root, nullptr) << output << errors;
        EXPECT_EQ(json_object_to_json_string(at(document.root, kOpenCL)), expectedOpenCL);
        json_object* levelZero = at(document.root, kLevelZero);
        EXPECT_EQ(member_names(levelZero), (std::vector<std::string>{"Message", "RetVal", "Value"}));
        EXPECT_EQ(text_at(levelZero, "Message"), "Level Zero driver is not initialized");
        EXPECT_EQ(text_at(levelZero, "RetVal"), "ERROR");
        EXPECT_EQ(text_at(levelZero, "Value"), "Initialization error");
        EXPECT_EQ(status, 3) << errors;
        EXPECT_EQ(entries(stack.Work()), std::vector<std::string>{}) << "left behind in the working folder";
    }

    // Alone, the runtime shows no platform at all, as clinfo sees it.
    Stack alone({kIntel});
    std::string listed = alone.Run(CLINFO " -l", status);
    EXPECT_EQ(listed.find("Platform #"), std::string::npos) << listed;
    Json document(gravik(alone, status));
    ASSERT_NE(document.root, nullptr);
    EXPECT_EQ(text_at(document.root, std::string(kOpenCL) + "/RetVal"), "ERROR");
    EXPECT_EQ(text_at(document.root, std::string(kOpenCL) + "/Message"), "Can't get information from driver");
}

// --- All of them at once --------------------------------------------------

// clinfo -l: each platform's name with its devices' names, in its order.
std::vector<std::pair<std::string, std::vector<std::string>>> clinfo_list(const std::string& text)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> platforms;
    static const std::regex platform(R"(^Platform #\d+: (.*)$)");
    static const std::regex device(R"(^ [`+]-- Device #\d+: (.*)$)");
    std::istringstream lines(text);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, platform))
            platforms.push_back({match[1], {}});
        else if (std::regex_match(line, match, device) && !platforms.empty())
            platforms.back().second.push_back(match[1]);
    }
    return platforms;
}

TEST(AllRealDrivers, PlatformsInTheLoadersOrderEachWithItsDevices)
{
    std::vector<Driver> all;
    for (const Driver& driver : {kClover, kIntel, kOclgrind, kPocl, kRusticlOnLlvmpipe}) {
        // Without its GPU Intel's runtime adds no platform, so the others
        // still show the order and structure.
        if (kSanitized && driver.deepBind) {
            std::cout << driver.name << " left out: it opens a library with RTLD_DEEPBIND, which AddressSanitizer "
                                        "refuses\n";
            continue;
        }
        REQUIRE_DRIVER(driver);
        all.push_back(driver);
    }
    Stack stack(all);
    int status = 0, clinfoStatus = 0;
    std::string errors;
    Json document(gravik(stack, status, &errors));
    ASSERT_NE(document.root, nullptr) << errors;
    auto expected = clinfo_list(stack.Run(CLINFO " -l", clinfoStatus));
    ASSERT_EQ(clinfoStatus, 0);
    // Intel's runtime shows no platform without its GPU.
    ASSERT_EQ(expected.size(), 4u);

    json_object* report = at(document.root, std::string(kOpenCL) + "/Value");
    EXPECT_EQ(json_object_get_int64(at(report, "Platform number/Value")), int64_t(expected.size()));
    std::vector<std::string> keys = {"Platform number"};
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string name = "Platform # " + std::to_string(i);
        SCOPED_TRACE(name + ": " + expected[i].first);
        keys.push_back(name);
        json_object* platform = at(report, name + "/Value");
        EXPECT_EQ(text_at(platform, "Name/Value"), expected[i].first);
        json_object* devices = at(platform, "Devices/Value");
        const std::vector<std::string>& names = expected[i].second;
        if (names.empty()) {
            EXPECT_EQ(text_at(devices, "Device number/Message"), "Unknown internal error: 0xffffffff");
            EXPECT_EQ(member_names(devices).size(), 1u);
            continue;
        }
        EXPECT_EQ(text_at(devices, "Device number/Value"), std::to_string(names.size()));
        EXPECT_EQ(member_names(devices).size(), names.size() + 1);
        for (size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(text_at(devices, "Device # " + std::to_string(j) + "/Value/Name/Value"), names[j]);
    }
    EXPECT_EQ(member_names(report), keys);
    EXPECT_EQ(status, 3) << "the platform without devices and the missing Level Zero driver are errors";
}

} // namespace
