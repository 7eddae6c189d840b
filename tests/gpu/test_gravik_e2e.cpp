// The whole GPU check on the machines it meets: no loader at all, only one
// of them, the real ones as installed here, and both loaders with test
// drivers behind them. Each set-up runs the program and a host-like probe
// that opens the library; both must print the same document.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <level_zero/ze_api.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "check_document.h"
#include "command_runner.h"
#include "fake_opencl_test.h"
#include "module_library.h"
#include "namespace_runner.h"
#include "scenario.h"

namespace {

const char kLevelZero[] = "Value/GPU/Value/Level Zero Drivers";
const char kOpenCL[] = "Value/GPU/Value/OpenCL Drivers";

// What one run printed and how it ended.
struct Outcome {
    std::string output;
    int status;
    // The document without the newline that ends the output.
    std::string Document() const
    {
        EXPECT_FALSE(output.empty());
        EXPECT_EQ(output.back(), '\n');
        return output.substr(0, output.empty() ? 0 : output.size() - 1);
    }
};

// The program, and the probe that opens the library and runs the check
// twice in its process.
const std::vector<std::vector<std::string>> kRunners = {
    {GRAVIK_PROGRAM},
    {GRAVIK_PROBE, GRAVIK_LIBRARY, "2"},
};

// Runs every runner in the namespace set-up; they must agree, and the
// program's run is returned.
Outcome run_everywhere(const NamespaceSetup& setup)
{
    std::vector<Outcome> outcomes;
    for (const std::vector<std::string>& argv : kRunners) {
        Outcome outcome;
        outcome.status = run_in_namespace(setup, argv, outcome.output);
        outcomes.push_back(outcome);
    }
    EXPECT_EQ(outcomes[1].output, outcomes[0].output) << "the library's document differs from the program's";
    EXPECT_EQ(outcomes[1].status, outcomes[0].status);
    return outcomes[0];
}

// The program run here, with this process's environment.
Outcome run_program()
{
    Outcome outcome;
    outcome.status = run_command(GRAVIK_PROGRAM, outcome.output, "Cannot open pipe");
    return outcome;
}

// A namespace where the named libraries, as the dynamic loader finds them
// here, are empty files: dlopen answers "file too short" for every name.
NamespaceSetup hiding(const std::set<std::string>& names)
{
    std::string cache;
    run_command("ldconfig -p", cache, "Cannot open pipe");
    std::set<std::string> files;
    std::istringstream lines(cache);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        size_t arrow = line.find("=> ");
        if (names.count(name) != 0 && arrow != std::string::npos)
            files.insert(std::filesystem::canonical(line.substr(arrow + 3)).string());
    }
    NamespaceSetup setup;
    for (const std::string& file : files)
        setup.binds.emplace_back("/dev/null", file);
    return setup;
}

// The backends fall back from the development name to the runtime one, so
// both names of a loader go.
const std::set<std::string> kLevelZeroLoader = {"libze_loader.so", "libze_loader.so.1"};
const std::set<std::string> kOpenCLLoader = {"libOpenCL.so", "libOpenCL.so.1"};

void expect_initialization_error(json_object* document, const char* section, const std::string& prefix)
{
    SCOPED_TRACE(section);
    json_object* node = at(document, section);
    EXPECT_EQ(member_names(node), (std::vector<std::string>{"Message", "RetVal", "Value"}));
    EXPECT_EQ(text_at(node, "RetVal"), "ERROR");
    EXPECT_EQ(text_at(node, "Value"), "Initialization error");
    EXPECT_EQ(text_at(node, "Message").rfind(prefix, 0), 0u) << text_at(node, "Message");
}

class GravikWithoutLoaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!namespaces_available(why))
            GTEST_SKIP() << why;
    }
};

TEST_F(GravikWithoutLoaders, NeitherLoaderGivesTwoInitializationErrors)
{
    std::set<std::string> both = kLevelZeroLoader;
    both.insert(kOpenCLLoader.begin(), kOpenCLLoader.end());
    Outcome run = run_everywhere(hiding(both));
    JsonPtr document = parse_json(run.Document());
    ASSERT_NE(document, nullptr) << run.output;
    expect_initialization_error(document.get(), kLevelZero, "Level Zero library initialization error: ");
    expect_initialization_error(document.get(), kOpenCL, "OpenCL library initialization error: ");
    EXPECT_EQ(run.status, 3);
}

TEST_F(GravikWithoutLoaders, LevelZeroAloneIsReportedBesideTheOpenCLError)
{
    LzScenario scenario("one-gpu.json");
    LzScenario::UseRealLoader();
    Outcome run = run_everywhere(hiding(kOpenCLLoader));
    JsonPtr document = parse_json(run.Document());
    ASSERT_NE(document, nullptr) << run.output;
    EXPECT_EQ(text_at(document.get(), std::string(kLevelZero) + "/RetVal"), "INFO");
    EXPECT_EQ(text_at(document.get(), std::string(kLevelZero) + "/Value/Driver # 0/Value/Driver version/Value"),
              "1.3.18987");
    expect_initialization_error(document.get(), kOpenCL, "OpenCL library initialization error: ");
    EXPECT_EQ(run.status, 3);
}

// The platform names that the real OpenCL loader lists, asked directly.
std::vector<std::string> loader_platform_names()
{
    // Stays loaded, as the backend's own binding does.
    void* loader = dlopen("libOpenCL.so.1", RTLD_NOW);
    EXPECT_NE(loader, nullptr) << dlerror();
    if (loader == nullptr)
        return {};
    auto getPlatformIDs = reinterpret_cast<decltype(&clGetPlatformIDs)>(dlsym(loader, "clGetPlatformIDs"));
    auto getPlatformInfo = reinterpret_cast<decltype(&clGetPlatformInfo)>(dlsym(loader, "clGetPlatformInfo"));
    cl_uint count = 0;
    EXPECT_EQ(getPlatformIDs(0, nullptr, &count), CL_SUCCESS);
    std::vector<cl_platform_id> platforms(count);
    if (count != 0)
        getPlatformIDs(count, platforms.data(), nullptr);
    std::vector<std::string> names;
    for (cl_platform_id platform : platforms) {
        char name[1024] = {};
        getPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr);
        names.push_back(name);
    }
    return names;
}

// How many drivers the real Level Zero loader finds here, asked in a process
// of its own (this loader crashes in zeInit when its only driver fails):
// -1 when that process crashed, 0 when there is no driver or no loader.
int loader_driver_count()
{
    pid_t child = fork();
    if (child == 0) {
        uint32_t count = 0;
        if (void* loader = dlopen("libze_loader.so.1", RTLD_NOW)) {
            auto init = reinterpret_cast<decltype(&zeInit)>(dlsym(loader, "zeInit"));
            auto driverGet = reinterpret_cast<decltype(&zeDriverGet)>(dlsym(loader, "zeDriverGet"));
            if (init == nullptr || driverGet == nullptr || init(0) != ZE_RESULT_SUCCESS ||
                driverGet(&count, nullptr) != ZE_RESULT_SUCCESS)
                count = 0;
        }
        _exit(static_cast<int>(std::min<uint32_t>(count, 100)));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GravikOnThisMachine, PoclThroughTheRealLoaderAndLevelZeroWithoutDriver)
{
    // The machine's own loaders, with the drivers named: PoCL as installed
    // here, and no Level Zero driver, whatever else the machine has.
    for (const char* name : {"FAKE_OPENCL_DATA", "LZ_FAKE_DATA", "ZES_ENABLE_SYSMAN", "LD_LIBRARY_PATH"})
        unsetenv(name);
    setenv("OCL_ICD_VENDORS", "/etc/OpenCL/vendors/pocl.icd", 1);
    setenv("ZE_ENABLE_ALT_DRIVERS", NO_LEVEL_ZERO_DRIVER, 1);
    int drivers = loader_driver_count();
    ASSERT_EQ(drivers, 0) << (drivers < 0 ? std::string("the Level Zero loader crashed starting a driver")
                                          : std::to_string(drivers) + " Level Zero drivers found")
                          << " with ZE_ENABLE_ALT_DRIVERS=" << NO_LEVEL_ZERO_DRIVER;
    Outcome run = run_program();
    JsonPtr document = parse_json(run.Document());
    ASSERT_NE(document, nullptr) << run.output;

    json_object* levelZero = at(document.get(), kLevelZero);
    EXPECT_EQ(text_at(levelZero, "RetVal"), "ERROR");
    EXPECT_EQ(text_at(levelZero, "Value"), "Initialization error");
    EXPECT_EQ(text_at(levelZero, "Message"), "Level Zero driver is not initialized");

    json_object* openCL = at(document.get(), kOpenCL);
    EXPECT_EQ(text_at(openCL, "RetVal"), "INFO");
    std::vector<std::string> expected = loader_platform_names();
    std::vector<std::string> reported;
    for (size_t i = 0; i < expected.size(); ++i)
        reported.push_back(text_at(openCL, "Value/Platform # " + std::to_string(i) + "/Value/Name/Value"));
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(json_object_get_int64(at(openCL, "Value/Platform number/Value")),
              static_cast<int64_t>(expected.size()));
    EXPECT_NE(std::find(reported.begin(), reported.end(), "Portable Computing Language"), reported.end());
    EXPECT_EQ(run.status, 3);
}

// Both loaders real, each with its test driver behind it.
class GravikWithTestDrivers : public ::testing::Test {
protected:
    void SetUp() override
    {
        LzScenario::UseRealLoader();
        setenv("OCL_ICD_VENDORS", FAKE_OPENCL_ICD_PATH, 1);
        use_fake_data("all_properties.json");
    }
    LzScenario scenario_{"one-gpu.json"};
};

TEST_F(GravikWithTestDrivers, ProgramShowsBothReports)
{
    Outcome run = run_program();
    std::string text = run.Document();
    JsonPtr document = parse_json(text);
    ASSERT_NE(document, nullptr) << run.output;

    EXPECT_EQ(text_at(document.get(), std::string(kLevelZero) + "/RetVal"), "INFO");
    EXPECT_EQ(text_at(document.get(), std::string(kOpenCL) + "/RetVal"), "INFO");
    // The paths that the product check reads.
    EXPECT_EQ(text_at(document.get(), "Value/GPU/Value/Level Zero Drivers/Value/Driver # 0/Value/Driver version/Value"),
              "1.3.18987");
    EXPECT_EQ(text_at(document.get(), "Value/GPU/Value/OpenCL Drivers/Value/Platform # 0/Value/Devices/Value/"
                                      "Device # 0/Value/Driver version/Value"),
              "23.17.1");

    size_t levelZero = text.find("\"Level Zero Drivers\"");
    size_t openCL = text.find("\"OpenCL Drivers\"");
    ASSERT_NE(levelZero, std::string::npos);
    ASSERT_NE(openCL, std::string::npos);
    EXPECT_LT(levelZero, openCL);
    EXPECT_NE(text.find("\"Memory bandwidth, GB\\/s\""), std::string::npos);
    EXPECT_EQ(text.find("GB/s"), std::string::npos);

    // Neither test driver reports a failed query.
    EXPECT_EQ(scan_status(text, 0), 0);
    EXPECT_EQ(run.status, 0);
}

TEST_F(GravikWithTestDrivers, LibraryGivesTheProgramsDocumentOnEveryRun)
{
    std::string output = run_program().output;

    ModuleLibrary module(GRAVIK_LIBRARY);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const check_descriptor& check = *module.CheckList()[0];
    std::string first = run_check(check, nullptr);
    EXPECT_EQ(first + "\n", output);
    EXPECT_EQ(run_check(check, "{}"), first);
}

// The program's answers that are not the document, and a document that
// cannot be delivered: never a silent success.
TEST_F(GravikWithTestDrivers, ArgumentsAndLostOutputHaveTheirOwnStatus)
{
    const std::string version = std::string("gravik ") + GRAVIK_VERSION + " (check gpu_backend_check 2.0)\n";
    // The check's own commands may add lines on standard error before the
    // program's last word.
    enum class Match { Whole, Start, End };
    const struct {
        const char* arguments; // shell words after the program, redirections included
        int status;
        std::string output; // standard error and standard output together
        Match match;
        bool runsCheck;
    } cases[] = {
        {"> /dev/full", 5, "gravik: cannot write the document to standard output: No space left on device\n",
         Match::End, true},
        {">&-", 5, "gravik: cannot write the document to standard output: Bad file descriptor\n", Match::End, true},
        {"--version", 0, version, Match::Whole, false},
        {"--help", 0, "Usage: gravik [--capture FILE | --replay FILE | --help | --version]\n", Match::Start, false},
        {"--help > /dev/full", 5, "gravik: cannot write the text to standard output: No space left on device\n",
         Match::Whole, false},
        {"--verbose", 4, "gravik: unknown argument '--verbose'\nTry 'gravik --help'.\n", Match::Whole, false},
        {"--help --version", 4, "gravik: too many arguments\nTry 'gravik --help'.\n", Match::Whole, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // A run of the check would read this and stop the process: the
        // answers to arguments must not run it.
        if (c.runsCheck) {
            use_fake_data("all_properties.json");
        } else {
            setenv("FAKE_OPENCL_DATA", "/nonexistent/fake-opencl-data.json", 1);
        }
        std::string command = shell_quote(GRAVIK_PROGRAM) + " 2>&1 " + c.arguments;
        std::string output;
        EXPECT_EQ(run_command(command.c_str(), output, "Cannot open pipe"), c.status);
        size_t at = c.match == Match::End && output.size() >= c.output.size() ? output.size() - c.output.size() : 0;
        size_t length = c.match == Match::Whole ? std::string::npos : c.output.size();
        EXPECT_EQ(output.substr(at, length), c.output) << output;
    }
}

} // namespace
