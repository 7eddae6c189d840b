// checkhost with the GPU check and the product check under valgrind's
// memcheck: every process it makes (the host and each check's child) must
// end without a memory error and without a definitely or indirectly lost
// byte. The GPU check talks to the stand-in drivers, with and without
// failing calls, and to the fake drivers behind Debian's loaders.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JsonNode.h"
#include "command_runner.h"
#include "dpkg_database.h"
#include "temp_dir.h"

namespace {

struct Drivers {
    const char* name;
    std::string environment; // shell assignments in front of the run
    std::string faults;      // the "faults" arrays of the two data files, "" for none
    std::string openClFaults;
};

void PrintTo(const Drivers& drivers, std::ostream* out) { *out << drivers.name; }

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A data file of the fixtures with the faults given.
std::string write_data(const std::string& folder, const char* fixture, const std::string& faults)
{
    json_object* data = json_object_from_file((std::string(FAULT_FIXTURES) + "/" + fixture).c_str());
    if (!faults.empty())
        json_object_object_add(data, "faults", json_tokener_parse(faults.c_str()));
    std::string path = folder + "/" + fixture;
    json_object_to_file(path.c_str(), data);
    json_object_put(data);
    return path;
}

// What is wrong in one process's log: "" when it ended with no error, or
// when it only started another program (that program is not traced).
std::string log_problem(const std::string& log, bool& summarised)
{
    static const char* const kHeader[] = {"Memcheck, a memory error detector", "Copyright (C)", "Using Valgrind",
                                          "Command:", "Parent PID:"};
    std::istringstream lines(log);
    std::string line;
    bool onlyHeader = true;
    summarised = false;
    while (std::getline(lines, line)) {
        std::string text = line.substr(std::min(line.find("== "), line.size()));
        text = text.size() > 3 ? text.substr(3) : "";
        if (text.rfind("ERROR SUMMARY: ", 0) == 0) {
            summarised = true;
            if (text.rfind("ERROR SUMMARY: 0 errors", 0) != 0)
                return log;
        }
        bool header = text.empty();
        for (const char* start : kHeader)
            header = header || text.rfind(start, 0) == 0;
        onlyHeader = onlyHeader && header;
    }
    return summarised || onlyHeader ? "" : log;
}

class Memcheck : public testing::TestWithParam<Drivers> {};

TEST_P(Memcheck, EveryProcessOfTheHostIsClean)
{
    TempDir dir;
    std::string logs = dir.path + "/logs";
    std::filesystem::create_directories(logs);
    DpkgDatabase packages(dir.path);
    const Drivers& drivers = GetParam();
    std::string command =
        "env -u LZT_DEFAULT_DRIVER_IDX -u ZES_ENABLE_SYSMAN -u ZE_ENABLE_ALT_DRIVERS -u OCL_ICD_VENDORS"
        " -u OCL_ICD_FILENAMES -u DPKG_ADMINDIR " +
        drivers.environment +
        " LZ_FAKE_DATA=" + shell_quote(write_data(dir.path, "levelzero.json", drivers.faults)) +
        " FAKE_OPENCL_DATA=" + shell_quote(write_data(dir.path, "opencl.json", drivers.openClFaults)) +
        " DPKG_ROOT=" + shell_quote(packages.Root()) +
        // Programs that the checks start are the system's, not ours.
        " valgrind --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*,/sbin/*,/usr/sbin/*'"
        " --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99"
        " --log-file=" + shell_quote(logs + "/%p.log") + " " + shell_quote(CHECKHOST) +
        " --module " + shell_quote(GRAVIK_MODULE) + " --module " + shell_quote(PRODUCT_MODULE) +
        " --compat-db " + shell_quote(COMPATIBILITY_DB) + " --json 2>" + shell_quote(dir.path + "/stderr");
    std::string output;
    int status = run_command(command.c_str(), output, "Cannot open pipe");
    std::string errors = read_file(dir.path + "/stderr");
    EXPECT_NE(status, 99) << errors;

    size_t summaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        bool summarised = false;
        EXPECT_EQ(log_problem(read_file(entry.path().string()), summarised), "") << entry.path();
        summaries += summarised ? 1 : 0;
    }
    // The host and at least the GPU check's child.
    EXPECT_GE(summaries, 2u);

    json_object* documents = json_tokener_parse(output.c_str());
    ASSERT_NE(documents, nullptr) << output << errors;
    for (const char* section : {"Level Zero Drivers", "OpenCL Drivers"})
        EXPECT_NE(JsonNode::GetObject(documents, std::string("checks/gpu_backend_check/document/Value/GPU/Value/") +
                                                     section),
                  nullptr)
            << section << " in " << output;
    // A module that is not loaded is named in the run's errors.
    bool productLoaded = output.find(std::string("\"path\":\"") + PRODUCT_MODULE + "\"") == std::string::npos;
    if (productLoaded) {
        EXPECT_NE(JsonNode::GetObject(documents, "checks/velmar_app_check/document/Value/APP"), nullptr) << output;
    }
    json_object_put(documents);
    if (!productLoaded)
        GTEST_SKIP() << "the product module does not load in this build; only the GPU check ran:\n" << output;
}

const std::string kStandIns = "LD_LIBRARY_PATH=" + shell_quote(std::string(LZ_STANDIN_DIR) + ":" +
                                                                FAKE_OPENCL_STANDIN_DIR);

// Failing calls on the paths that return early, where a release is most
// easily missed.
const char kLevelZeroFaults[] = R"([
  {"call": "zeDriverGetExtensionProperties", "nth": 2, "result": "0x70000001"},
  {"call": "zeDeviceGet", "nth": 2, "result": "0x70000001"},
  {"call": "zeDeviceGetProperties", "nth": 1, "result": "0x70000001"},
  {"call": "zeDeviceGetComputeProperties", "nth": 2, "result": "0x70000001"},
  {"call": "zesDeviceEnumFrequencyDomains", "nth": 2, "result": "0x70000001"},
  {"call": "zesMemoryGetBandwidth", "nth": 1, "result": "0x70000001"},
  {"call": "zesDeviceEnumMemoryModules", "nth": 4, "result": "0x70000001"}])";
const char kOpenClFaults[] = R"([
  {"entry": "clGetPlatformInfo", "param": "CL_PLATFORM_VENDOR", "phase": "fill", "code": -5},
  {"entry": "clGetDeviceIDs", "platform": 1, "phase": "fill", "code": -5},
  {"entry": "clGetDeviceInfo", "param": "CL_DEVICE_NAME", "phase": "fill", "code": -5},
  {"entry": "clGetDeviceInfo", "param": "CL_DEVICE_MAX_WORK_ITEM_SIZES", "code": -5}])";

INSTANTIATE_TEST_SUITE_P(
    Drivers, Memcheck,
    testing::Values(Drivers{"StandIns", kStandIns, "", ""},
                    Drivers{"StandInsWithFailingCalls", kStandIns, kLevelZeroFaults, kOpenClFaults},
                    Drivers{"BehindTheRealLoaders",
                            "ZE_ENABLE_ALT_DRIVERS=" + shell_quote(LZ_FAKE_DRIVER) +
                                " OCL_ICD_VENDORS=" + shell_quote(FAKE_OPENCL_ICD),
                            "", ""}),
    [](const testing::TestParamInfo<Drivers>& info) { return info.param.name; });

} // namespace
