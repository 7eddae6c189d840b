// The ICD and Level Zero layers with real libraries: Debian's drivers
// unpacked by scripts/fetch-real-drivers (Intel's runtime, also with one of
// its dependencies left out; Clover; the machine's PoCL) and files that are
// no driver at all. Each run names exactly the drivers it means.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

const std::string kFixtures = STACK_FIXTURES;
const std::string kDriversDir = REAL_DRIVERS_DIR;
const std::string kLibraryDir = kDriversDir + "/root/usr/lib/x86_64-linux-gnu";
const std::string kIntelRuntime = kLibraryDir + "/intel-opencl/libigdrcl.so";
const std::string kIntelLevelZero = kLibraryDir + "/libze_intel_gpu.so.1";
const std::string kClover = kLibraryDir + "/libMesaOpenCL.so.1";
const std::string kPocl = "/usr/lib/x86_64-linux-gnu/libpocl.so.2";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Why fetch-real-drivers could not provide the driver; empty when it is here.
std::string unavailable(const std::string& name)
{
    std::ifstream list(kDriversDir + "/unavailable");
    if (!list)
        return "scripts/fetch-real-drivers has not run: " + kDriversDir + "/unavailable is missing";
    for (std::string line; std::getline(list, line);)
        if (line.rfind(name + ":", 0) == 0)
            return "scripts/fetch-real-drivers could not provide " + line;
    return "";
}

// Where an ICD row's library comes from.
enum class Library { Named, TextFile, Empty, Dangling, Fifo };

struct IcdRow {
    const char* label;
    const char* driver; // the real driver it needs ("" none): its line in the unavailable list
    Library kind;
    std::string library;     // what the .icd file names
    bool hideIntelDependency; // the library folder on LD_LIBRARY_PATH lacks libigdgmm.so.12
    bool gpusOnBus;           // the bus of tests/fixtures/stack/pair
    const char* status;       // of ICD # 0
    std::string message;      // the start of its message; "" for none
    const char* platforms;    // its "Platform number"; "" when not asked
    const char* devices;      // "Platform # 0/Device number"; "" when there is none
};

const IcdRow kIcdRows[] = {
    {"Intel's runtime without a GPU: loads, no platform", "intel", Library::Named, kIntelRuntime, false, false,
     "INFO", "loads but gives no platform: clIcdGetPlatformIDsKHR answers ", "0", ""},
    // The loader's own message names the library (checked below): "cannot
    // open shared object file" where the machine has none, "file too short"
    // where its own copy is hidden.
    {"Intel's runtime with libigdgmm left out", "intel", Library::Named, kIntelRuntime, true, false, "WARNING",
     kIntelRuntime + " cannot be loaded: ", "", ""},
    {"Clover without a GPU: a platform with no device", "clover", Library::Named, kClover, false, false, "INFO",
     "loads but finds no device on platform Clover: no GPU on the bus and no render node", "1", "0"},
    {"Clover beside two GPUs that it does not drive", "clover", Library::Named, kClover, false, true, "WARNING",
     kClover + " loads but finds no device on platform Clover", "1", "0"},
    {"PoCL: all well", "", Library::Named, kPocl, false, false, "INFO", "", "1", "1"},
    {"a library that is not there", "", Library::Named, "/nonexistent/libOpenCL-driver.so", false, false,
     "WARNING", "/nonexistent/libOpenCL-driver.so cannot be loaded: /nonexistent/libOpenCL-driver.so: cannot open "
                "shared object file: No such file or directory", "", ""},
    {"a file that is no library", "", Library::TextFile, "", false, false, "WARNING", "", "", ""},
    {"a library without clIcdGetPlatformIDsKHR", "", Library::Named, "/usr/lib/x86_64-linux-gnu/libz.so.1", false,
     false, "WARNING",
     "/usr/lib/x86_64-linux-gnu/libz.so.1 is no OpenCL driver the loader takes: it gives no clGetExtensionFunctionAddress",
     "", ""},
    {"an empty .icd file", "", Library::Empty, "", false, false, "WARNING", "", "", ""},
    {"a dangling .icd file", "", Library::Dangling, "", false, false, "WARNING", "", "", ""},
    {"a FIFO in place of an .icd file", "", Library::Fifo, "", false, false, "FAIL", "", "", ""},
};

// What Debian's real loader gives with the same environment: the platform
// names, or whether a Level Zero driver initializes ("zeInit 0x0").
std::vector<std::string> ask_loader(const std::string& program, const std::vector<std::string>& environment)
{
    std::string command = "timeout 120 env";
    for (const std::string& word : environment)
        command += " " + shell_quote(word);
    command += " ASAN_OPTIONS=detect_leaks=0 " + shell_quote(program) + " 2>/dev/null";
    std::string output;
    run_command(command.c_str(), output, "no pipe");
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// The names of the platforms the check says the loader takes from ICD # 0,
// in the form the loader program prints them.
std::vector<std::string> taken_platforms(json_object* document)
{
    std::vector<std::string> names;
    for (size_t p = 0; stack_node(document, "OpenCL ICDs/ICD # 0/Platform # " + std::to_string(p)) != nullptr; ++p)
        if (node_value(document, "OpenCL ICDs/ICD # 0/Platform # " + std::to_string(p) + "/Taken by the loader") == "yes")
            names.push_back("platform " + node_value(document, "OpenCL ICDs/ICD # 0/Platform # " + std::to_string(p) + "/Name"));
    return names;
}

// A test root whose bus has no device at all (and /dev no render node).
std::string empty_bus(const TempDir& dir)
{
    std::filesystem::create_directories(dir.path + "/root/sys/bus/pci/devices");
    return dir.path + "/root";
}

// vendors/driver.icd of the kind; false when it cannot be made.
bool write_icd(Library kind, const std::string& vendors, const std::string& library)
{
    const std::string icd = vendors + "/driver.icd";
    switch (kind) {
    case Library::Named: std::ofstream(icd) << library << "\n"; break;
    case Library::TextFile:
        std::ofstream(vendors + "/notes.so") << std::string(4096, '#');
        std::ofstream(icd) << vendors << "/notes.so\n";
        break;
    case Library::Empty: std::ofstream(icd).flush(); break;
    case Library::Dangling: std::filesystem::create_symlink(vendors + "/gone.icd", icd); break;
    case Library::Fifo: return mkfifo(icd.c_str(), 0644) == 0;
    }
    return true;
}

// A library folder like the unpacked one, without libigdgmm.so.12. Where
// the machine has its own copy (intel-opencl-icd installed), the dynamic
// loader would find that one through its cache: inside, an empty file stands
// over it.
void hide_intel_dependency(const std::string& folder, const std::string& empty, NamespaceSetup& inside)
{
    for (const auto& entry : std::filesystem::directory_iterator(kLibraryDir))
        if (entry.path().filename().string().rfind("libigdgmm.so.12", 0) != 0)
            std::filesystem::create_symlink(entry.path(), folder + "/" + entry.path().filename().string());
    std::error_code error;
    const std::filesystem::path machines = std::filesystem::canonical("/usr/lib/x86_64-linux-gnu/libigdgmm.so.12", error);
    if (!error) {
        std::ofstream(empty).flush();
        inside.binds.push_back({empty, machines.string()});
    }
}

TEST(StackRealDriversTest, EachIcdFileAsTheLoaderReadsIt)
{
    for (const IcdRow& row : kIcdRows) {
        SCOPED_TRACE(row.label);
        if (*row.driver != '\0') {
            if (kSanitized && std::string(row.driver) == "intel") {
                std::cout << "skipped under the sanitizers (Intel's runtime opens a library with RTLD_DEEPBIND): "
                          << row.label << "\n";
                continue;
            }
            ASSERT_EQ(unavailable(row.driver), "");
        }
        TempDir vendors, libraries, empty;
        ASSERT_TRUE(write_icd(row.kind, vendors.path, row.library));
        NamespaceSetup inside;
        if (row.hideIntelDependency)
            hide_intel_dependency(libraries.path, empty.path + "/empty.so", inside);
        std::vector<std::string> environment{
            "OCL_ICD_VENDORS=" + vendors.path, "POCL_CACHE_DIR=" + empty.path,
            "LD_LIBRARY_PATH=" + (row.hideIntelDependency ? libraries.path : kLibraryDir),
            "GPUWHY_TEST_ROOT=" + (row.gpusOnBus ? kFixtures + "/pair" : empty_bus(empty))};
        int status = -1;
        Json document(run_gpuwhy(environment, status, inside.binds.empty() ? nullptr : &inside));
        ASSERT_NE(document.root, nullptr);
        EXPECT_EQ(node_status(document.root, "OpenCL ICDs/ICD # 0"), row.status);
        EXPECT_EQ(node_message(document.root, "OpenCL ICDs/ICD # 0").rfind(row.message, 0), 0u)
            << node_message(document.root, "OpenCL ICDs/ICD # 0");
        if (row.hideIntelDependency) {
            EXPECT_NE(node_message(document.root, "OpenCL ICDs/ICD # 0").find("libigdgmm.so.12: "), std::string::npos);
        }
        EXPECT_EQ(node_value(document.root, "OpenCL ICDs/ICD # 0/Platform number"), row.platforms);
        EXPECT_EQ(node_value(document.root, "OpenCL ICDs/ICD # 0/Platform # 0/Device number"), row.devices);
        EXPECT_EQ(stack_node(document.root, "OpenCL ICDs/ICD # 0/Remedy") != nullptr,
                  std::string(row.status) != "INFO");
        // The real loader takes the same platforms (where no namespace hides a
        // library, and no FIFO stops it for good).
        if (inside.binds.empty() && row.kind != Library::Fifo) {
            std::vector<std::string> loader = ask_loader(OPENCL_PLATFORMS, environment);
            loader.erase(std::remove_if(loader.begin(), loader.end(),
                                        [](const std::string& line) { return line.rfind("platform ", 0) != 0; }),
                         loader.end());
            EXPECT_EQ(taken_platforms(document.root), loader);
        }
    }
}

TEST(StackRealDriversTest, FilesThatAreNoDriverSayWhy)
{
    const struct {
        Library kind;
        const char* message; // the end of ICD # 0's message
    } kRows[] = {
        {Library::TextFile, "invalid ELF header"},
        {Library::Empty, "driver.icd is empty)"},
        {Library::Dangling, "/gone.icd, which does not exist)"},
        {Library::Fifo, "every OpenCL program on this node will hang opening it"},
    };
    for (const auto& row : kRows) {
        TempDir vendors;
        ASSERT_TRUE(write_icd(row.kind, vendors.path, ""));
        int status = -1;
        Json document(run_gpuwhy({"OCL_ICD_VENDORS=" + vendors.path}, status));
        const std::string message = node_message(document.root, "OpenCL ICDs/ICD # 0");
        const std::string end = row.message;
        EXPECT_TRUE(message.size() >= end.size() && message.compare(message.size() - end.size(), end.size(), end) == 0)
            << message;
    }
}

TEST(StackRealDriversTest, LevelZeroDriversAsTheLoaderFindsThem)
{
    const struct {
        const char* label;
        std::string alt; // ZE_ENABLE_ALT_DRIVERS
        bool intel;
        const char* status;  // of Driver # 0
        const char* message; // the start of its message
    } kRows[] = {
        {"Intel's driver without a GPU", kIntelLevelZero, true, "INFO", "loads but its zeInit answers 0x"},
        {"a driver that is not there", "/nonexistent/libze_driver.so.1", false, "WARNING",
         "/nonexistent/libze_driver.so.1 cannot be loaded: /nonexistent/libze_driver.so.1: cannot open shared object "
         "file"},
        {"a library without zeInit", "/usr/lib/x86_64-linux-gnu/libz.so.1", false, "WARNING",
         "/usr/lib/x86_64-linux-gnu/libz.so.1 is no Level Zero driver: it has no zeInit"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.label);
        if (row.intel) {
            if (kSanitized)
                continue; // Intel's runtime opens a library with RTLD_DEEPBIND
            ASSERT_EQ(unavailable("intel"), "");
        }
        TempDir empty;
        int status = -1;
        Json document(run_gpuwhy({"ZE_ENABLE_ALT_DRIVERS=" + row.alt, "LD_LIBRARY_PATH=" + kLibraryDir,
                                  "OCL_ICD_VENDORS=" + empty.path, "GPUWHY_TEST_ROOT=" + empty_bus(empty)},
                                 status));
        EXPECT_EQ(node_status(document.root, "Level Zero Drivers/Driver # 0"), row.status);
        EXPECT_EQ(node_message(document.root, "Level Zero Drivers/Driver # 0").rfind(row.message, 0), 0u)
            << node_message(document.root, "Level Zero Drivers/Driver # 0");
        // The real loader initializes a driver exactly when the check saw its zeInit succeed.
        const std::vector<std::string> loader =
            ask_loader(LEVEL_ZERO_DRIVERS, {"ZE_ENABLE_ALT_DRIVERS=" + row.alt, "LD_LIBRARY_PATH=" + kLibraryDir});
        EXPECT_EQ(std::find(loader.begin(), loader.end(), "zeInit 0x0") != loader.end(),
                  node_value(document.root, "Level Zero Drivers/Driver # 0/zeInit") == "0x0");
    }
}

TEST(StackRealDriversTest, EmptyEntryOfTheAlternativeDriversIsAProblem)
{
    TempDir empty;
    int status = -1;
    Json document(run_gpuwhy({"ZE_ENABLE_ALT_DRIVERS=,/nonexistent/libze.so.1", "OCL_ICD_VENDORS=" + empty.path,
                              "GPUWHY_TEST_ROOT=" + empty.path},
                             status));
    EXPECT_EQ(node_status(document.root, "Level Zero Drivers/Empty entries"), "WARNING");
    EXPECT_EQ(node_value(document.root, "Level Zero Drivers/Driver library number"), "1");
}

} // namespace
