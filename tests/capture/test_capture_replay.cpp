// gravik --capture and --replay: a capture replayed prints the captured
// machine's document byte for byte with its exit status, through Debian's
// real loaders with the replay drivers behind them, whatever drivers this
// machine has. Real PoCL, every stand-in scenario behind the real loaders,
// the real drivers' kept captures, what a capture must not hold, and
// captures that are broken or lack a question.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_file.h"
#include "command_runner.h"
#include "dpkg_database.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Settings of the caller's shell that would change a run.
const char kCleanEnvironment[] =
    "env -u LD_LIBRARY_PATH -u OCL_ICD_VENDORS -u OCL_ICD_FILENAMES -u ZE_ENABLE_ALT_DRIVERS "
    "-u LZT_DEFAULT_DRIVER_IDX -u ZES_ENABLE_SYSMAN -u DPKG_ADMINDIR -u DPKG_ROOT -u GRAVIK_REPLAY_CAPTURE "
    "-u RUSTICL_ENABLE -u FAKE_OPENCL_DATA -u LZ_FAKE_DATA"
    // A broken driver's absurd size is a failed allocation, as in the plain build.
    " ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1";

// Names no Level Zero driver, so that the loader loads none of this
// machine's (Intel's, where intel-opencl-icd is installed).
const std::string kNoLevelZeroDriver = std::string("ZE_ENABLE_ALT_DRIVERS=") + NO_LEVEL_ZERO_DRIVER;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// gravik with the settings given (NAME=value words) and the arguments.
Outcome gravik(const std::string& settings, const std::string& arguments, const std::string& prefix = "")
{
    TempDir dir;
    const std::string errors = dir.path + "/stderr";
    // A capture's stack facts read the bus, kernel log and package history
    // of an empty root, so that its size is not the machine's.
    const std::string stackRoot = dir.path + "/stack-root";
    fs::create_directories(stackRoot);
    std::string command = std::string(kCleanEnvironment) + " GPUWHY_TEST_ROOT=" + shell_quote(stackRoot) + " " +
                          settings + " " + prefix + shell_quote(GRAVIK_PROGRAM) + " " + arguments + " 2>" +
                          shell_quote(errors);
    Outcome run;
    run.status = run_command(command.c_str(), run.out, "Cannot open pipe");
    run.err = read_file(errors);
    return run;
}

// Standard error without the sanitizer's note on an allocation it refused
// (the sanitizer build only).
std::string without_allocation_notes(const std::string& errors)
{
    std::string kept;
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        end = end == std::string::npos ? errors.size() : end + 1;
        std::string line = errors.substr(start, end - start);
        if (line.find("AddressSanitizer failed to allocate") == std::string::npos)
            kept += line;
        start = end;
    }
    return kept;
}

// A capture made with the settings, then replayed with none of them: the
// same document, byte for byte, and the same status. The capture is left in
// dir for the caller.
Outcome expect_round_trip(const std::string& settings, const std::string& dir, const std::string& what)
{
    const std::string capture = dir + "/capture.json";
    Outcome live = gravik(settings, "--capture " + shell_quote(capture));
    EXPECT_TRUE(fs::is_regular_file(capture)) << what << "\n" << live.err;
    Outcome replayed = gravik("", "--replay " + shell_quote(capture));
    EXPECT_FALSE(live.out.empty()) << what;
    EXPECT_EQ(replayed.out, live.out) << what << "\n" << replayed.err;
    EXPECT_EQ(replayed.status, live.status) << what;
    EXPECT_EQ(without_allocation_notes(replayed.err), "") << what;
    return live;
}

std::string fake_drivers(const std::string& openclData, const std::string& levelZeroData, const std::string& dpkgRoot)
{
    return "OCL_ICD_VENDORS=" + shell_quote(FAKE_OPENCL_ICD) + " FAKE_OPENCL_DATA=" + shell_quote(openclData) +
           " ZE_ENABLE_ALT_DRIVERS=" + shell_quote(LZ_FAKE_DRIVER) + " LZ_FAKE_DATA=" + shell_quote(levelZeroData) +
           " DPKG_ROOT=" + shell_quote(dpkgRoot);
}

std::vector<std::string> data_files(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".json" && name.find(".report.") == std::string::npos)
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A private dpkg database where the Level Zero loader package is installed,
// so that its look-up is captured too.
struct Packages {
    TempDir dir;
    DpkgDatabase database{dir.path};
    Packages()
    {
        std::string error;
        EXPECT_TRUE(database.Install({{"level-zero", "1.8.12+ds-1", "loader"}}, error)) << error;
    }
};

// One question asked twice is answered in capture order, then with its last
// answer again.
TEST(CaptureReplay, AQuestionAskedTwiceIsAnsweredInCaptureOrder)
{
    const std::string text =
        "{\"format\":\"gravik capture\",\"version\":1,\"loaders\":[],\"commands\":[],\"settings\":{},\"calls\":["
        "{\"entry\":\"zeInit\",\"param\":0,\"size\":0,\"buffer\":false,\"wantsSize\":false,\"result\":1},"
        "{\"entry\":\"zeInit\",\"param\":0,\"size\":0,\"buffer\":false,\"wantsSize\":false,\"result\":2}]}";
    Capture capture;
    std::string error;
    ASSERT_TRUE(parse_capture(text, capture, error)) << error;
    const CallQuestion question = capture.calls[0].first;
    CaptureAnswers answers(std::move(capture));
    for (int64_t expected : {1, 2, 2}) {
        const CallAnswer* answer = answers.Next(question);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, expected);
    }
}

TEST(CaptureReplay, RealPoclRoundTrip)
{
    const std::string icd = "/etc/OpenCL/vendors/pocl.icd";
    ASSERT_TRUE(fs::exists(icd)) << "PoCL is installed by scripts/install-deps";
    TempDir dir;
    Outcome live = expect_round_trip("OCL_ICD_VENDORS=" + icd + " " + kNoLevelZeroDriver, dir.path, "PoCL");
    EXPECT_NE(live.out.find("Portable Computing Language"), std::string::npos) << live.out;
}

// Every scenario of the stand-in drivers behind the real loaders.
TEST(CaptureReplay, EveryStandInScenarioRoundTrip)
{
    Packages packages;
    const std::string openclDefault = std::string(OPENCL_FIXTURES) + "/all_properties.json";
    const std::string levelZeroDefault = std::string(LZ_FIXTURES) + "/one-gpu.json";
    size_t scenarios = 0;
    for (const std::string& data : data_files(OPENCL_FIXTURES)) {
        TempDir dir;
        expect_round_trip(fake_drivers(data, levelZeroDefault, packages.database.Root()), dir.path, data);
        ++scenarios;
    }
    for (const std::string& data : data_files(LZ_FIXTURES)) {
        for (const char* index : {"", "LZT_DEFAULT_DRIVER_IDX=1"}) {
            TempDir dir;
            Outcome live = expect_round_trip(
                std::string(index) + " " + fake_drivers(openclDefault, data, packages.database.Root()), dir.path,
                data + " " + index);
            ++scenarios;
            EXPECT_NE(live.out.find("Loader Version"), std::string::npos) << data;
        }
    }
    EXPECT_GT(scenarios, 10u);
}

// The machine's own drivers stay out of a replay: PoCL is registered here,
// yet a stand-in's capture replays without it.
TEST(CaptureReplay, MachineDriversAreNotLoaded)
{
    Packages packages;
    TempDir dir;
    expect_round_trip(fake_drivers(std::string(OPENCL_FIXTURES) + "/platforms_and_devices.json",
                                   std::string(LZ_FIXTURES) + "/two-drivers.json", packages.database.Root()),
                      dir.path, "stand-ins");
    Outcome replayed = gravik("", "--replay " + shell_quote(dir.path + "/capture.json"));
    EXPECT_EQ(replayed.out.find("Portable Computing Language"), std::string::npos);
}

// Captures of real drivers made on a machine that had them, replayed here
// (and in the sanitizer build, where Intel's runtime cannot run).
TEST(CaptureReplay, KeptRealDriverCapturesReplay)
{
    for (const char* driver : {"rusticl", "clover", "oclgrind", "intel"}) {
        const std::string base = std::string(CAPTURE_FIXTURES) + "/" + driver;
        Outcome replayed = gravik("", "--replay " + shell_quote(base + ".json"));
        EXPECT_EQ(replayed.out, read_file(base + ".document")) << driver << "\n" << replayed.err;
        EXPECT_EQ(replayed.status, 3) << driver; // no Level Zero device on the machine captured
        EXPECT_EQ(replayed.err, "") << driver;
    }
}

// The real drivers themselves, fetched by scripts/fetch-real-drivers.
TEST(CaptureReplay, RealDriversRoundTrip)
{
#if defined(DIAG_SANITIZE_BUILD)
    GTEST_SKIP() << "the real drivers are replayed from their kept captures in the sanitizer build";
#endif
    const std::string root = REAL_DRIVERS_DIR;
    if (!fs::exists(root + "/icd"))
        GTEST_SKIP() << "no real drivers in " << root << " (scripts/fetch-real-drivers " << root << ")";
    const std::string libraries = root + "/root/usr/lib/x86_64-linux-gnu";
    const struct {
        const char* name;
        std::string settings;
    } kDrivers[] = {
        {"rusticl", "RUSTICL_ENABLE=llvmpipe " + kNoLevelZeroDriver},
        {"clover", kNoLevelZeroDriver},
        {"oclgrind", kNoLevelZeroDriver},
        {"intel", "ZE_ENABLE_ALT_DRIVERS=" + shell_quote(libraries + "/libze_intel_gpu.so.1")},
    };
    for (const auto& driver : kDrivers) {
        const std::string icd = root + "/icd/" + driver.name + ".icd";
        ASSERT_TRUE(fs::exists(icd)) << read_file(root + "/unavailable");
        TempDir dir;
        expect_round_trip("OCL_ICD_VENDORS=" + shell_quote(icd) + " LD_LIBRARY_PATH=" + shell_quote(libraries) + " " +
                              driver.settings,
                          dir.path, driver.name);
    }
}

// The capture holds the driver answers and nothing of the environment:
// not a secret in a variable, not the host name.
TEST(CaptureReplay, CaptureHoldsNoEnvironmentAndNoHostName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a host name of its own needs a UTS namespace (root)";
    Packages packages;
    TempDir dir;
    const std::string secret = "s3cr3t-token-5d41402abc4b2a76";
    const std::string host = "poisoned-host-7f3a";
    const std::string capture = dir.path + "/capture.json";
    Outcome live = gravik("GRAVIK_TEST_SECRET=" + secret + " " +
                          fake_drivers(std::string(OPENCL_FIXTURES) + "/all_properties.json",
                                       std::string(LZ_FIXTURES) + "/one-gpu.json", packages.database.Root()),
                      "--capture " + shell_quote(capture),
                      "unshare -u sh -c 'hostname " + host + " && exec \"$0\" \"$@\"' ");
    ASSERT_TRUE(fs::is_regular_file(capture)) << live.err;
    const std::string text = read_file(capture);
    EXPECT_NE(text.find("zeDeviceGetProperties"), std::string::npos);
    for (const std::string& poison : {secret, host, std::string("GRAVIK_TEST_SECRET"), packages.database.Root()})
        EXPECT_EQ(text.find(poison), std::string::npos) << poison;
    Outcome replayed = gravik("", "--replay " + shell_quote(capture));
    EXPECT_EQ(replayed.out, live.out);
}

TEST(CaptureReplay, UnwritableCaptureIsExitStatusFive)
{
    Outcome run = gravik(std::string("OCL_ICD_VENDORS=") + NO_OPENCL_VENDORS + " " + kNoLevelZeroDriver,
                         "--capture /nonexistent/folder/capture.json");
    EXPECT_EQ(run.status, 5);
    EXPECT_NE(run.err.find("cannot write the capture"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"GPU\""), std::string::npos) << "the document is still printed";
}

TEST(CaptureReplay, OptionsWithoutAFileAreUsageErrors)
{
    for (const char* arguments : {"--capture", "--replay", "--replay ''", "--capture a b"}) {
        Outcome run = gravik("", arguments);
        EXPECT_EQ(run.status, 4) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
    }
}

// The driver list answer of the stand-in capture, and the same listing n drivers.
const std::string kDriverList = "\"entry\":\"zeDriverGet\",\"param\":0,\"size\":1,\"buffer\":true,\"wantsSize\":true,"
                                "\"result\":0,\"sizeReturned\":1,\"handles\":[0]";
std::string with_drivers(const std::string& list, int n)
{
    std::string handles;
    for (int i = 0; i < n; ++i)
        handles += (i > 0 ? "," : "") + std::to_string(i);
    std::string text = list;
    for (const char* from : {"\"size\":1,", "\"sizeReturned\":1,"})
        text.replace(text.find(from), std::strlen(from), std::string(from).replace(std::strlen(from) - 2, 1, std::to_string(n)));
    return text.replace(text.find("[0]"), 3, "[" + handles + "]");
}

// A capture this gravik cannot use: one line on standard error, nothing on
// standard output, exit status 6, and no crash.
TEST(CaptureReplay, HostileCapturesAreRefusedWithOneLine)
{
    TempDir dir;
    Packages packages;
    expect_round_trip(fake_drivers(std::string(OPENCL_FIXTURES) + "/all_properties.json",
                                   std::string(LZ_FIXTURES) + "/one-gpu.json", packages.database.Root()),
                      dir.path, "the capture the rows break");
    const std::string good = read_file(dir.path + "/capture.json");
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Counts, lists and sizes of the capture above, and what the rows make of them.
    const std::string kPlatformCount = "\"sizeReturned\":1},\n{\"entry\":\"clGetPlatformIDs\",\"param\":0,\"size\":1,";
    const std::string kPlatformCount3 = "\"sizeReturned\":3},\n{\"entry\":\"clGetPlatformIDs\",\"param\":0,\"size\":3,";
    const std::string kPlatformCount2 = "\"sizeReturned\":2},\n{\"entry\":\"clGetPlatformIDs\",\"param\":0,\"size\":2,";
    const std::string kPlatformCountHuge =
        "\"sizeReturned\":268435456},\n{\"entry\":\"clGetPlatformIDs\",\"param\":0,\"size\":268435456,";
    const std::string kPlatformList = "\"size\":1,\"buffer\":true,\"wantsSize\":false,\"result\":0,\"handles\":[0]";
    const std::string kPlatformListTwice = "\"size\":2,\"buffer\":true,\"wantsSize\":false,\"result\":0,\"handles\":[0,0]";
    const std::string kPlatformName = "\"size\":16,\"buffer\":true,\"wantsSize\":true,\"result\":0,\"sizeReturned\":16,";
    const std::string kPlatformNameLonger =
        "\"size\":200,\"buffer\":true,\"wantsSize\":true,\"result\":0,\"sizeReturned\":200,";
    const std::string kExtensions = "\"size\":2,\"buffer\":true,\"wantsSize\":true,\"result\":0,\"sizeReturned\":2,";
    const std::string kExtensionsMore =
        "\"size\":40,\"buffer\":true,\"wantsSize\":true,\"result\":0,\"sizeReturned\":40,";
    std::string manyHandles = "[0";
    for (int i = 1; i <= 70000; ++i)
        manyHandles += ",0";
    manyHandles += "]";
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } kRows[] = {
        {"cut short", good.substr(0, good.size() / 2), "cut short"},
        {"empty", "", "cut short"},
        {"not JSON", "GPU capture\n", "not JSON"},
        {"text after the end", good + "}", "not JSON"},
        {"not a capture", "{\"platforms\":[]}", "no \"format\""},
        {"wrong version", replaced("\"version\":1", "\"version\":2"), "format version 2"},
        {"version as text", replaced("\"version\":1", "\"version\":\"1\""), "\"version\" of the wrong kind"},
        {"unknown entry point", replaced("\"entry\":\"zeInit\"", "\"entry\":\"zeSomethingNew\""),
         "unknown entry point"},
        {"absurd handle index", replaced("\"object\":0", "\"object\":4000000000"), "out of bounds"},
        {"absurd handle count", replaced("\"handles\":[0]", "\"handles\":" + manyHandles), "more than 65536 handles"},
        {"negative handle", replaced("\"handles\":[0]", "\"handles\":[-7]"), "no index"},
        {"bytes not hexadecimal", replaced("\"bytes\":\"", "\"bytes\":\"zz"), "hexadecimal"},
        {"calls not a list", replaced("\"calls\":[", "\"calls\":{\"a\":[") + "}", "\"calls\" of the wrong kind"},
        {"result as text", replaced("\"result\":0", "\"result\":\"0\""), "\"result\" of the wrong kind"},
        {"a number", "1", "not a capture"},
        {"null", "null", "not a capture"},
        {"a list", "[]", "not a capture"},
        {"odd-length hexadecimal", replaced("\"bytes\":\"46616b6520", "\"bytes\":\"46616b652"), "hexadecimal"},
        {"platform count above the handles", replaced(kPlatformCount, kPlatformCount3), "holds 1"},
        {"platform count one above the handles", replaced(kPlatformCount, kPlatformCount2), "holds 1"},
        {"platform count of 2^28", replaced(kPlatformCount, kPlatformCountHuge), "holds 1"},
        {"platform listed twice", replaced(kPlatformList, kPlatformListTwice), "platform 0 twice"},
        {"handle no list holds", replaced("\"handles\":[0]", "\"handles\":[1]"), "skips the driver 0"},
        {"name longer than captured", replaced(kPlatformName, kPlatformNameLonger), "holds 16"},
        {"extension count above the records", replaced(kExtensions, kExtensionsMore), "holds 520"},
        {"driver listed, never asked about", replaced(kDriverList, with_drivers(kDriverList, 2)),
         "never asks about the driver 1"},
    };
    for (const auto& row : kRows) {
        const std::string path = dir.path + "/hostile.json";
        write_file(path, row.text);
        Outcome run = gravik("", "--replay " + shell_quote(path));
        EXPECT_EQ(run.status, 6) << row.name << "\n" << run.err;
        EXPECT_EQ(run.out, "") << row.name;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << row.name << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << row.name << ": " << run.err;
    }
    // A FIFO is refused, not waited on (a timeout ends a run that waits).
    const std::string fifo = dir.path + "/fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& program : {std::string(GRAVIK_PROGRAM), std::string(CHECKHOST)}) {
        std::string out;
        const std::string command = std::string(kCleanEnvironment) + " timeout 60 " + shell_quote(program) +
                                    " --replay " + shell_quote(fifo) + " 2>&1";
        EXPECT_EQ(run_command(command.c_str(), out, "Cannot open pipe"), 6) << program;
        EXPECT_NE(out.find("is not a file"), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    // A count the list question does not follow: the list is refused as a
    // driver refuses a question, and the document says so.
    write_file(dir.path + "/count.json", replaced(kPlatformCount, kPlatformCount3.substr(0, 16) +
                                                                     kPlatformCount.substr(16)));
    Outcome counted = gravik("", "--replay " + shell_quote(dir.path + "/count.json"));
    EXPECT_EQ(counted.status, 3) << counted.err;
    EXPECT_NE(counted.out.find("Can't get information from driver"), std::string::npos) << counted.out;
    EXPECT_EQ(without_allocation_notes(counted.err), "");
    // Each of many drivers asked one question, the least a capture can hold
    // of a handle: the document stays within the stated bound of the capture.
    std::string drivers = replaced(kDriverList, with_drivers(kDriverList, 2000));
    const std::string driverCount = "\"entry\":\"zeDriverGet\",\"param\":0,\"size\":0,\"buffer\":false,"
                                    "\"wantsSize\":true,\"result\":0,\"sizeReturned\":";
    drivers.replace(drivers.find(driverCount) + driverCount.size(), 1, "2000");
    std::string asks;
    for (int i = 1; i < 2000; ++i)
        asks += ",\n{\"entry\":\"zeDriverGetIpcProperties\",\"object\":" + std::to_string(i) +
                ",\"param\":0,\"size\":0,\"buffer\":false,\"wantsSize\":false,\"result\":1}";
    drivers.insert(drivers.rfind("]}"), asks);
    write_file(dir.path + "/drivers.json", drivers);
    Outcome inflated = gravik("", "--replay " + shell_quote(dir.path + "/drivers.json"));
    EXPECT_EQ(without_allocation_notes(inflated.err), "");
    EXPECT_GT(inflated.out.size(), 100 * good.size()) << "every driver is in the document";
    EXPECT_LE(inflated.out.size(), 64 * drivers.size());
    // Larger than any capture: refused before it is read.
    const std::string huge = dir.path + "/huge.json";
    fs::resize_file((write_file(huge, "{"), huge), 65u << 20);
    Outcome run = gravik("", "--replay " + shell_quote(huge));
    EXPECT_EQ(run.status, 6);
    EXPECT_NE(run.err.find("larger than 64 MiB"), std::string::npos) << run.err;
    run = gravik("", "--replay " + shell_quote(dir.path + "/missing.json"));
    EXPECT_EQ(run.status, 6);
    EXPECT_NE(run.err.find("cannot read the capture"), std::string::npos) << run.err;
}

// A replay driver that is there but cannot be loaded is this machine's
// problem, as a missing one is: exit status 7, one line.
TEST(CaptureReplay, UnloadableReplayDriverCannotReplayHere)
{
    TempDir dir;
    const fs::path program = fs::path(dir.path) / "gravik";
    fs::copy_file(GRAVIK_PROGRAM, program);
    fs::create_directory(dir.path + "/replay");
    const fs::path built = fs::path(GRAVIK_PROGRAM).parent_path() / "replay";
    for (const char* driver : {"libgravik-replay-opencl.so", "libgravik-replay-levelzero.so"}) {
        for (const char* other : {"libgravik-replay-opencl.so", "libgravik-replay-levelzero.so"})
            if (std::string(other) != driver)
                fs::copy_file(built / other, dir.path + "/replay/" + other, fs::copy_options::overwrite_existing);
        write_file(dir.path + "/replay/" + driver, "");
        std::string out;
        const std::string command = std::string(kCleanEnvironment) + " " + shell_quote(program.string()) +
                                    " --replay " + shell_quote(std::string(CAPTURE_FIXTURES) + "/clover.json") +
                                    " 2>&1";
        EXPECT_EQ(run_command(command.c_str(), out, "Cannot open pipe"), 7) << driver << "\n" << out;
        EXPECT_EQ(out.rfind("gravik: cannot replay here: the replay driver ", 0), 0u) << out;
        EXPECT_NE(out.find(driver), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

// The replaying machine's loader settings that load code (layers, a null
// driver, other vendor folders) load nothing into a replay: the dynamic
// loader's own list of the files it opened holds none of them.
TEST(CaptureReplay, LoaderLayersAreNotLoadedIntoAReplay)
{
    TempDir dir;
    // Any real library stands in for an OpenCL layer: the loader opens it
    // before it looks for the layer's entry point.
    const std::string layer = FAKE_OPENCL_ICD;
    const std::string settings = "OPENCL_LAYERS=" + shell_quote(layer) + " OCL_ICD_FILENAMES=" +
                                 shell_quote(layer) + " ZE_ENABLE_VALIDATION_LAYER=1 ZE_ENABLE_TRACING_LAYER=1"
                                 " ZE_ENABLE_LOADER_INTERCEPT=1 ZE_ENABLE_NULL_DRIVER=1 ZET_ENABLE_API_TRACING_EXP=1"
                                 " LD_DEBUG=files LD_DEBUG_OUTPUT=" + shell_quote(dir.path + "/opened");
    Outcome replayed = gravik(settings, "--replay " + shell_quote(std::string(CAPTURE_FIXTURES) + "/rusticl.json"));
    EXPECT_EQ(replayed.out, read_file(std::string(CAPTURE_FIXTURES) + "/rusticl.document"));
    std::string opened;
    for (const auto& entry : fs::directory_iterator(dir.path))
        if (entry.path().filename().string().rfind("opened", 0) == 0)
            opened += read_file(entry.path().string());
    EXPECT_NE(opened.find("libgravik-replay-levelzero.so"), std::string::npos) << "the list is the loader's own";
    for (const std::string& library : {layer, std::string("libze_validation_layer"),
                                       std::string("libze_tracing_layer"), std::string("libze_null"),
                                       std::string("libze_intel_gpu"), std::string("libpocl")})
        EXPECT_EQ(opened.find(library), std::string::npos) << library;
}

// A question that a newer gravik asks and the capture lacks is refused as a
// driver refuses an unknown query: the document is that of a driver that
// refuses it.
TEST(CaptureReplay, MissingQuestionIsRefusedAsByADriver)
{
    Packages packages;
    TempDir dir;
    const std::string levelZero = std::string(LZ_FIXTURES) + "/one-gpu.json";
    expect_round_trip(fake_drivers(std::string(OPENCL_FIXTURES) + "/all_properties.json", levelZero,
                                   packages.database.Root()),
                      dir.path, "complete");
    // The device name's size question taken out of the capture: the name is
    // refused, as by a driver that refuses CL_DEVICE_NAME (0x102b).
    json_object* capture = json_object_from_file((dir.path + "/capture.json").c_str());
    ASSERT_NE(capture, nullptr);
    json_object* calls = json_object_object_get(capture, "calls");
    json_object* kept = json_object_new_array();
    size_t removed = 0;
    for (size_t i = 0; i < json_object_array_length(calls); ++i) {
        json_object* call = json_object_array_get_idx(calls, i);
        bool nameQuestion = std::string(json_object_get_string(json_object_object_get(call, "entry"))) ==
                                "clGetDeviceInfo" &&
                            json_object_get_int64(json_object_object_get(call, "param")) == 0x102b;
        if (nameQuestion) {
            ++removed;
            continue;
        }
        json_object_array_add(kept, json_object_get(call));
    }
    EXPECT_GT(removed, 0u);
    json_object_object_add(capture, "calls", kept);
    const std::string lacking = dir.path + "/lacking.json";
    json_object_to_file(lacking.c_str(), capture);
    json_object_put(capture);

    const std::string refusing = dir.path + "/refusing.json";
    json_object* data = json_object_from_file((std::string(OPENCL_FIXTURES) + "/all_properties.json").c_str());
    json_object* device =
        json_object_array_get_idx(json_object_object_get(json_object_array_get_idx(json_object_object_get(data, "platforms"), 0), "devices"), 0);
    json_object_object_add(device, "CL_DEVICE_NAME", nullptr);
    json_object_to_file(refusing.c_str(), data);
    json_object_put(data);

    Outcome replayed = gravik("", "--replay " + shell_quote(lacking));
    Outcome refused = gravik(fake_drivers(refusing, levelZero, packages.database.Root()), "");
    EXPECT_EQ(replayed.out, refused.out);
    EXPECT_EQ(replayed.status, refused.status);
    EXPECT_EQ(replayed.err, "");
}

std::string checkhost(const std::string& settings, const std::string& arguments)
{
    std::string out;
    const std::string command = std::string(kCleanEnvironment) + " CHECKHOST_CONFIG_DIR=/nonexistent " + settings +
                                " " + shell_quote(CHECKHOST) + " " + arguments;
    run_command(command.c_str(), out, "Cannot open pipe");
    return out;
}

// A replayed verdict says which capture it came from in every form; a live
// run never replays, whatever its environment names.
TEST(CaptureReplay, ReplayedVerdictIsMarkedAndNeverInherited)
{
    TempDir dir;
    const std::string capture = std::string(CAPTURE_FIXTURES) + "/rusticl.json";
    const std::string metrics = dir.path + "/metrics.prom";
    const struct {
        const char* form;
        std::string arguments;
        std::string says;
    } kForms[] = {
        {"tree", "", "GPU findings replayed from the capture " + capture + ", not this machine"},
        {"json", "--json", "\"replayed_from\":\"" + capture + "\""},
        {"brief", "--brief", "[GPU replayed from " + capture + "]"},
    };
    for (const auto& form : kForms) {
        const std::string out = checkhost("", form.arguments + " --replay " + shell_quote(capture));
        EXPECT_NE(out.find(form.says), std::string::npos) << form.form << "\n" << out;
        const std::string live = checkhost("GRAVIK_REPLAY_CAPTURE=" + shell_quote(capture) + " GRAVIK_REPLAY_HOST=1",
                                           form.arguments);
        EXPECT_EQ(live.find("replayed"), std::string::npos) << form.form << "\n" << live;
        EXPECT_EQ(live.find("llvmpipe"), std::string::npos) << form.form << ": the capture's device in a live run";
    }
    checkhost("", "--prometheus " + shell_quote(metrics) + " --replay " + shell_quote(capture));
    EXPECT_NE(read_file(metrics).find("checkhost_gpu_replayed{capture=\"" + capture + "\"} 1"), std::string::npos)
        << read_file(metrics);
    checkhost("GRAVIK_REPLAY_CAPTURE=" + shell_quote(capture), "--prometheus " + shell_quote(metrics));
    EXPECT_EQ(read_file(metrics).find("checkhost_gpu_replayed"), std::string::npos);
}

// checkhost runs the GPU check from the capture and the product check live.
TEST(CaptureReplay, CheckhostReplaysTheGpuCheck)
{
    for (const char* driver : {"rusticl", "oclgrind"}) {
        const std::string capture = std::string(CAPTURE_FIXTURES) + "/" + driver + ".json";
        std::string out;
        std::string command = std::string(kCleanEnvironment) + " CHECKHOST_CONFIG_DIR=/nonexistent " +
                              shell_quote(CHECKHOST) + " --json --replay " + shell_quote(capture);
        int status = run_command(command.c_str(), out, "Cannot open pipe");
        EXPECT_EQ(status, 3) << driver;
        json_object* report = json_tokener_parse(out.c_str());
        ASSERT_NE(report, nullptr) << out;
        const std::string name = driver == std::string("rusticl") ? "llvmpipe" : "Oclgrind";
        EXPECT_NE(out.find(name), std::string::npos) << out;
        EXPECT_NE(out.find("velmar"), std::string::npos) << "the product check ran too";
        json_object_put(report);
    }
    std::string out;
    std::string command = std::string(kCleanEnvironment) + " " + shell_quote(CHECKHOST) + " --replay /nonexistent.json 2>&1";
    EXPECT_EQ(run_command(command.c_str(), out, "Cannot open pipe"), 6);
    EXPECT_NE(out.find("cannot replay"), std::string::npos) << out;
}

} // namespace
