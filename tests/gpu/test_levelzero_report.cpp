// The Level Zero report through Debian's loader, with the fake driver behind
// it and dpkg reading a private package database.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "LZDriverChecker.h"
#include "peak_memory.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

// Path from the report's root to the first device of the first driver. Names alternate with
// "Value" because each named node keeps its children in its own "Value" member.
const char kDevice0[] = "Driver # 0/Value/Devices/Value/Device # 0/Value";
// ZE_RESULT_ERROR_DEVICE_LOST, the result that the injected faults return; its message is
// kDeviceLostText below.
const uint32_t kDeviceLost = 0x70000001;

// Copies the text into a string, because json-c keeps the buffer it returns inside the tree and
// frees it with the tree.
std::string pretty(json_object* tree) { return json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PRETTY); }

// The exact text of a node whose query failed. Comparisons are on text, so the member order
// (Message, Command, Verbosity, RetVal, Value) matters as much as the values do.
std::string failure(const char* message, const char* command)
{
    return std::string(R"j({"Message":")j") + message + R"j(","Command":")j" + command +
           R"j(","Verbosity":1,"RetVal":"ERROR","Value":"unknown"})j";
}

// Builds the report while the scenario is alive and returns only its text, so a caller can go on
// checking after the scenario has been destroyed. The faults name the driver calls that are to
// fail; with none given, the fixture alone decides the answers.
std::string report_with(const std::string& fixture, const std::vector<LzFault>& faults = {})
{
    LzScenario scenario(fixture, faults);
    LzScenario::UseRealLoader();
    return lz_report();
}

// Compares the whole report with a stored one. Both trees are printed by the same json-c function,
// so spacing in the fixture file is irrelevant, but a member in another position or a number
// written as a string makes the texts differ.
TEST(LevelZeroReport, OneGpuReportsEveryNodeInOrder)
{
    Json report(report_with("one-gpu.json"));
    ASSERT_NE(report.Root(), nullptr);
    // json_object_from_file returns null for a missing or malformed file, hence the assertion that
    // follows. The tree belongs to this test and is released with json_object_put once it has been
    // compared.
    json_object* expected = json_object_from_file(lz_fixture("one-gpu.report.json").c_str());
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(pretty(report.Root()), pretty(expected));
    json_object_put(expected);
    // The values most easily got wrong, spelled out.
    EXPECT_EQ(report.At(kDevice0, "Device maximum frequency, MHz"),
              R"j({"Command":"zesFrequencyGetProperties(pFreqHandle, &pFreqProperties)","Verbosity":1,)j"
              R"j("RetVal":"INFO","Value":1299})j");
    // Bandwidths are strings with six decimals, while the frequency above is a bare JSON integer;
    // a reader of the report has to expect both kinds.
    EXPECT_EQ(report.At(kDevice0, "Memory bandwidth, GB/s"),
              R"j({"Command":"zesMemoryGetBandwidth(pMemHandle, &pMemBandwidth)","Verbosity":1,)j"
              R"j("RetVal":"INFO","Value":"500.000000"})j");
    EXPECT_EQ(report.At(kDevice0, "PCIe bandwidth, GB/s"),
              R"j({"Command":"zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)","Verbosity":1,)j"
              R"j("RetVal":"INFO","Value":"29.340386"})j");
    EXPECT_EQ(report.At("Driver # 0/Value/Extension properties/Value/ZE_extension_float_atomics", "Value"),
              R"j("0x10000")j");
}

#if !defined(__SANITIZE_ADDRESS__)
// A broken driver may report a device count no allocation can meet: its
// devices fail like a failed device list, the other drivers are still
// reported. A count far beyond the devices the driver then lists costs no
// memory: only the listed devices are read. (Only in the plain build: the
// address sanitizer reserves more address space than the limit below allows.)
TEST(LevelZeroReport, AbsurdDeviceCountsFailOnlyThatDriversDevicesAndCostNoMemory)
{
    // 4 GiB of address space, as soft and hard limit; an unprivileged process cannot raise the
    // hard limit again, so it holds for the rest of this process. The size_t is needed because 4
    // << 30 does not fit in a 32-bit int.
    struct rlimit limit = {size_t{4} << 30, size_t{4} << 30};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    std::string text;
    // The report is made inside the measured call and handed out through text; parsing it comes
    // afterwards, so the JSON tree is no part of the measurement.
    expect_memory_within(0, [&] { text = report_with("absurd-device-count.json"); });
    Json report(text);
    ASSERT_NE(report.Root(), nullptr);
    // The count that cannot be met costs driver 0 its device list only: the value is null, yet the
    // driver's version is still there, and driver 1 after it is complete.
    EXPECT_EQ(report.At("Driver # 0/Value/Devices", "Value"), "null");
    EXPECT_EQ(report.At("Driver # 0/Value/Driver version", "Value"), R"j("1.3.18987")j");
    EXPECT_EQ(report.At("Driver # 1/Value/Devices/Value/Device # 0/Value/Device name", "Value"), R"j("Sane GPU")j");
    // 134,217,728 devices reported, one listed.
    EXPECT_EQ(report.At("Driver # 2/Value/Devices/Value", "Device number"),
              R"j({"Command":"zeDeviceGet(driver, &deviceCount, NULL)","RetVal":"INFO","Value":134217728})j");
    // The reported count stays visible in "Device number", but nodes follow the devices actually
    // listed. With 134,217,728 (2 to the 27th) handles of 8 bytes the list alone would span 1 GiB,
    // which fits under the address limit, so this driver takes a different route from driver 0.
    EXPECT_EQ(report.Keys("Driver # 2/Value/Devices/Value"),
              (std::vector<std::string>{"Device number", "Device # 0"}));
    EXPECT_EQ(report.At("Driver # 2/Value/Devices/Value/Device # 0/Value/Device name", "Value"),
              R"j("Overcounting GPU")j");
}
#endif

// Unlike report_with, this test does not call UseRealLoader. Initialize then returns false and
// leaves the reason in its argument, as plain text and not as JSON.
TEST(LevelZeroReport, LoaderWithoutDriverIsNotInitialized)
{
    LzScenario scenario("one-gpu.json");
    std::string text;
    EXPECT_FALSE(LZ_DriverChecker::Initialize(text));
    EXPECT_EQ(text, "Level Zero driver is not initialized");
}

TEST(LevelZeroReport, PresetSysmanSettingIsKeptAndSysmanCallsFailAtTheirFirstStep)
{
    LzScenario scenario("one-gpu.json");
    LzScenario::UseRealLoader();
    // Set after the scenario is ready and before the report is made, so the checker meets a value
    // that is already there. The check after the report shows that it did not replace the "0" with
    // a value of its own.
    setenv("ZES_ENABLE_SYSMAN", "0", 1);
    Json report(lz_report());
    EXPECT_STREQ(std::getenv("ZES_ENABLE_SYSMAN"), "0");

    std::vector<std::string> keys = report.Keys(kDevice0);
    // Must be an assertion that stops the test: the slice below takes iterators up to begin() +
    // 12, which are valid only if the keys are there. The slice covers indexes 5 to 11, seven
    // names, so a node added before them shifts it.
    ASSERT_EQ(keys.size(), 24u);
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 5, keys.begin() + 12),
              (std::vector<std::string>{"Subdevice ID", "Device maximum frequency, MHz",
                                        "Device current frequency, MHz", "Device minimum frequency, MHz",
                                        "Memory bandwidth, GB/s", "PCIe bandwidth, GB/s",
                                        "Maximum memory allocation size"}));
    // All three frequency nodes begin by counting the frequency domains, so they fail with the
    // same message and the same command.
    const char countQuery[] = "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, NULL)";
    for (const char* node :
         {"Device maximum frequency, MHz", "Device current frequency, MHz", "Device minimum frequency, MHz"})
        EXPECT_EQ(report.At(kDevice0, node), failure("Can't get number of frequency domains", countQuery));
    EXPECT_EQ(report.At(kDevice0, "Memory bandwidth, GB/s"),
              failure("Can't get number of memory domains",
                      "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, NULL)"));
    // PCIe data has no count to ask for first; the properties call is itself the first step, so it
    // is the one named here.
    EXPECT_EQ(report.At(kDevice0, "PCIe bandwidth, GB/s"),
              failure("Can't get PCIe information", "zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)"));
}

// Collects the values at the edge of what a driver may report: all bits set in version and UUID, a
// CPU, a GPU without frequency domains and a driver without devices. The last three show how
// "nothing there" differs from a failed call.
TEST(LevelZeroReport, TwoDriversWithExtensionsAndUnusualDevices)
{
    Json report(report_with("two-drivers.json"));
    // The first key is the driver count and not "Loader Version": this scenario installs no
    // level-zero package, and the report leaves that node out.
    EXPECT_EQ(report.Keys(""), (std::vector<std::string>{"Installed driver number", "Default driver index",
                                                          "Driver # 0", "Driver # 1"}));
    EXPECT_EQ(report.At("Driver # 0/Value/API version", "Value"), R"j("1.6")j");
    // 255, 255 and 65535 are the largest values of 8, 8 and 16 bits, together the full 32 bits of
    // the driver version. A signed or too narrow conversion of any part would show here.
    EXPECT_EQ(report.At("Driver # 0/Value/Driver version", "Value"), R"j("255.255.65535")j");
    EXPECT_EQ(report.At("Driver # 0/Value/Driver UUID", "Value"), R"j("ffffffff-ffff-ffff-ffff-ffffffffffff")j");
    // Extension versions are shown as raw hexadecimal, unlike the API version's "1.6": 0x10000 is
    // major 1 in the upper 16 bits and minor 0 in the lower. The "Name" entry, with the value
    // "Version", stands first like a table heading.
    EXPECT_EQ(report.At("Driver # 0/Value/Extension properties", "Value"),
              R"j({"Name":{"Verbosity":1,"RetVal":"INFO","Value":"Version"},)j"
              R"j("ZE_extension_a":{"Verbosity":1,"RetVal":"INFO","Value":"0x10000"},)j"
              R"j("ZE_extension_b":{"Verbosity":1,"RetVal":"INFO","Value":"0x2"}})j");
    EXPECT_EQ(report.At("Driver # 1/Value/Extension properties/Value/ZE_extension_c", "Value"), R"j("0x10000")j");
    EXPECT_EQ(report.At("Driver # 1/Value/IPC flags", "Value"), R"j("0x1")j");

    // A CPU: one clock node, no memory module, PCIe bandwidth unknown.
    EXPECT_EQ(report.Keys("Driver # 0/Value/Devices/Value"),
              (std::vector<std::string>{"Device number", "Device # 0", "Device # 1"}));
    std::vector<std::string> cpu = report.Keys(kDevice0);
    // A GPU has three frequency nodes at indexes 6 to 8; the CPU has a single clock node at index
    // 6, so memory bandwidth follows at 7. The slice depends on the same leading nodes as the one
    // in the Sysman test above.
    EXPECT_EQ(std::vector<std::string>(cpu.begin() + 6, cpu.begin() + 10),
              (std::vector<std::string>{"Core clock rate, MHz", "Memory bandwidth, GB/s", "PCIe bandwidth, GB/s",
                                        "Maximum memory allocation size"}));
    EXPECT_EQ(report.At(kDevice0, "Device type"), R"j({"RetVal":"INFO","Value":"General Processing Unit"})j");
    EXPECT_EQ(report.At(kDevice0, "Core clock rate, MHz"), R"j({"Verbosity":1,"RetVal":"INFO","Value":2400})j");
    // The count query succeeded and gave zero, so the message differs from "Can't get number of
    // memory domains", which stands for a failed call, although both name the same command.
    EXPECT_EQ(report.At(kDevice0, "Memory bandwidth, GB/s"),
              failure("Driver can't get memory bandwidth",
                      "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, NULL)"));
    // Here the call worked but the bandwidth is unknown; a failing call would say "Can't get PCIe
    // information".
    EXPECT_EQ(report.At(kDevice0, "PCIe bandwidth, GB/s"),
              failure("Driver can't get PCIe bandwidth", "zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)"));

    // A GPU without frequency domains has no first domain to read.
    const std::string gpu = "Driver # 0/Value/Devices/Value/Device # 1/Value";
    EXPECT_EQ(report.At(gpu, "Device current frequency, MHz"),
              failure("Driver can't get frequency domains",
                      "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, NULL)"));
    // A bandwidth of zero that was really read is a valid answer: RetVal stays INFO, in contrast
    // to the CPU without a memory module.
    EXPECT_EQ(report.At(gpu, "Memory bandwidth, GB/s"),
              R"j({"Command":"zesMemoryGetBandwidth(pMemHandle, &pMemBandwidth)","Verbosity":1,)j"
              R"j("RetVal":"INFO","Value":"0.000000"})j");
    EXPECT_EQ(report.At(gpu, "PCIe bandwidth, GB/s"),
              R"j({"Command":"zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)","Verbosity":1,)j"
              R"j("RetVal":"INFO","Value":"1.000000"})j");

    // No devices is an object holding just the count 0. A failed zeDeviceGet gives null instead,
    // as the fault cases below expect.
    EXPECT_EQ(report.At("Driver # 1/Value/Devices", "Value"),
              R"j({"Device number":{"Command":"zeDeviceGet(driver, &deviceCount, NULL)","RetVal":"INFO","Value":0}})j");
}

// A broken driver fills a name field to its last byte, without a NUL; the
// bytes after it in the record (here the extension's version) are no part
// of the name.
TEST(LevelZeroReport, NamesAreReadOnlyWithinTheirFields)
{
    Json report(report_with("broken-values.json"));
    ASSERT_NE(report.Root(), nullptr);
    std::string deviceName;
    // 16 times 16 characters make 256, the full size of the device name field, which leaves no
    // room for a NUL.
    for (int i = 0; i < 16; ++i)
        deviceName += "0123456789abcdef";
    EXPECT_EQ(report.At(kDevice0, "Device name"), R"j({"RetVal":"INFO","Value":")j" + deviceName + R"j("})j");
    // The prefix has 13 characters, and 13 + 243 = 256 fills the extension name field in the same
    // way.
    const std::string extension = "ZE_extension_" + std::string(243, 'x');
    EXPECT_EQ(report.Keys("Driver # 0/Value/Extension properties/Value"),
              (std::vector<std::string>{"Name", extension, "ZE_extension_after_it"}));
    // The version directly follows the name in the record. On a little-endian machine 0x10002
    // begins with the byte 02, so a read running past the field would add that byte to the name
    // and the key would not be found.
    EXPECT_EQ(report.At("Driver # 0/Value/Extension properties/Value/" + extension, "Value"), R"j("0x10002")j");
}

// Values a broken driver sends for a frequency: negative, -1 for unknown,
// NaN, infinite. None is a frequency, and none may wrap to a huge number;
// they show as 0. A finite value beyond any clock is capped.
TEST(LevelZeroReport, FrequenciesThatAreNoFrequencyShowAsZero)
{
    Json report(report_with("broken-values.json"));
    ASSERT_NE(report.Root(), nullptr);
    // The sent pair is minimum then maximum, while the expected columns are maximum then minimum.
    // In the last case 0.5 shows as 0 and 1e30 is capped at 10 to the 18th, which still fits a
    // signed 64-bit integer; 1e30 does not, and converting it directly would be undefined.
    const struct {
        const char* sent; // as the fixture gives min, max
        const char* maximum;
        const char* minimum;
    } cases[] = {
        {"-1, -300.5", "0", "0"},
        {"nan, inf", "0", "0"},
        {"-inf, -nan", "0", "0"},
        {"0.5, 1e30", "1000000000000000000", "0"},
    };
    const std::string command = R"j({"Command":"zesFrequencyGetProperties(pFreqHandle, &pFreqProperties)",)j"
                                R"j("Verbosity":1,"RetVal":"INFO","Value":)j";
    // Case i is checked against device i, so the cases must stay in the order of the fixture's
    // devices.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string device = "Driver # 0/Value/Devices/Value/Device # " + std::to_string(i) + "/Value";
        EXPECT_EQ(report.At(device, "Device maximum frequency, MHz"), command + cases[i].maximum + "}")
            << cases[i].sent;
        EXPECT_EQ(report.At(device, "Device minimum frequency, MHz"), command + cases[i].minimum + "}")
            << cases[i].sent;
        // The current frequency is sound on each of these devices and must survive beside the bad
        // limits.
        EXPECT_EQ(report.At(device, "Device current frequency, MHz"), command + "1000}") << cases[i].sent;
    }
    // A negative PCIe bandwidth other than -1 is no bandwidth either, not "-0.000000".
    EXPECT_EQ(report.At("Driver # 0/Value/Devices/Value/Device # 0/Value", "PCIe bandwidth, GB/s"),
              failure("Driver can't get PCIe bandwidth", "zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)"));
}

// Initialize runs once and GetDriverInfo once per case; since the nodes differ within one process,
// the variable has to be read anew at each call and not kept from the first.
TEST(LevelZeroReport, DefaultDriverIndexWithOneDriver)
{
    LzScenario scenario("one-gpu.json");
    LzScenario::UseRealLoader();
    std::string text;
    ASSERT_TRUE(LZ_DriverChecker::Initialize(text)) << text;
    const std::string command = R"json("Command":"getenv(\"LZT_DEFAULT_DRIVER_IDX\")",)json";
    const std::string invalid =
        R"j({"Message":"Invalid value of LZT_DEFAULT_DRIVER_IDX environment variable.",)j" + command;
    // Parsing takes leading digits as strtoul does: " +0junk" is 0, and "-1" wraps to 4294967295,
    // the largest 32-bit unsigned value. A number that parses but has no driver is an error with
    // the number unquoted ("1", as the only driver is 0). Text without digits, or a number too
    // large such as 99999999999, is an error showing the original text in quotes.
    const struct {
        const char* value; // null: not set
        std::string node;
    } cases[] = {
        {nullptr, "{" + command + R"j("Verbosity":1,"RetVal":"INFO","Value":"not set"})j"},
        {"0", "{" + command + R"j("Verbosity":1,"RetVal":"INFO","Value":0})j"},
        {" +0junk", "{" + command + R"j("Verbosity":1,"RetVal":"INFO","Value":0})j"},
        {"1", R"j({"Message":"1 is invalid on this machine.",)j" + command + R"j("RetVal":"ERROR","Value":1})j"},
        {"-1", R"j({"Message":"4294967295 is invalid on this machine.",)j" + command +
                   R"j("RetVal":"ERROR","Value":4294967295})j"},
        {"abc", invalid + R"j("RetVal":"ERROR","Value":"abc"})j"},
        {"", invalid + R"j("RetVal":"ERROR","Value":""})j"},
        {"99999999999", invalid + R"j("RetVal":"ERROR","Value":"99999999999"})j"},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr)
            unsetenv("LZT_DEFAULT_DRIVER_IDX");
        else
            setenv("LZT_DEFAULT_DRIVER_IDX", c.value, 1);
        LZ_DriverChecker::GetDriverInfo(text);
        Json report(text);
        EXPECT_EQ(report.At("", "Default driver index"), c.node) << (c.value ? c.value : "(not set)");
        // At gives an empty string for a member that is absent, so this only asks that the driver
        // node exists, also when the index is an error.
        EXPECT_NE(report.At("Driver # 0", "Value"), "") << "drivers are reported whatever the index";
    }
}

TEST(LevelZeroReport, DefaultDriverIndexWithThreeDrivers)
{
    LzScenario scenario("three-drivers.json");
    LzScenario::UseRealLoader();
    // The digits before the "x" count, and 2 is the last valid index with three drivers, so this
    // also guards against an off-by-one in the range check.
    setenv("LZT_DEFAULT_DRIVER_IDX", "2x", 1);
    Json report(lz_report());
    EXPECT_EQ(report.At("Default driver index", "RetVal"), R"j("INFO")j");
    EXPECT_EQ(report.At("Default driver index", "Value"), "2");
    EXPECT_EQ(report.At("Driver # 2/Value/Driver version", "Value"), R"j("0.0.3")j");
}

// One injected fault and the one member to look at afterwards. A fault that affects several
// members needs a case for each of them.
struct FaultCase {
    // The call's name, which of its calls fails, counted from 1, and the result it returns.
    LzFault fault;
    std::string parent; // "" with key "": the whole report text
    std::string key;
    std::string expected; // "" when the member is left out
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same one
// as FaultCase. Without it a failing case would be described by the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.fault.call << " call " << c.fault.nth; }

class LevelZeroFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LevelZeroFault, FailingCallBecomesItsNode)
{
    const FaultCase& c = GetParam();
    std::string text = report_with("one-gpu.json", {c.fault});
    // When the driver list itself cannot be read, the report is a plain message and not JSON, so
    // it has to be compared before any parsing.
    if (c.parent.empty() && c.key.empty()) {
        EXPECT_EQ(text, c.expected);
        return;
    }
    Json report(text);
    ASSERT_NE(report.Root(), nullptr) << text;
    EXPECT_EQ(report.At(c.parent, c.key), c.expected);
}

const std::string kDriver0 = "Driver # 0/Value";
const std::string kDeviceLostText = "Device is lost; must be reset for use";

// Calls that list things are made twice: the first asks for the count, the second fills the array,
// so nth 1 and 2 reach different error branches. The outcomes are not uniform. A failed
// zeDriverGetProperties spoils both UUID and version; a failed second extension call drops its
// node altogether; a failed zeDeviceGet leaves null, and failed device properties an empty object,
// both still marked INFO.
INSTANTIATE_TEST_SUITE_P(
    EveryCallSite, LevelZeroFault,
    ::testing::Values(
        FaultCase{{"zeDriverGet", 1, kDeviceLost}, "", "", kDeviceLostText},
        FaultCase{{"zeDriverGet", 2, kDeviceLost}, "", "", kDeviceLostText},
        FaultCase{{"zeDriverGetApiVersion", 1, kDeviceLost}, kDriver0, "API version",
                  R"j({"Command":"zeDriverGetApiVersion(driver, &version)","RetVal":"ERROR","Value":"unknown"})j"},
        FaultCase{{"zeDriverGetProperties", 1, kDeviceLost}, kDriver0, "Driver UUID",
                  R"j({"Command":"zeDriverGetProperties(driver, &driverProperties)","RetVal":"ERROR","Value":"unknown"})j"},
        FaultCase{{"zeDriverGetProperties", 1, kDeviceLost}, kDriver0, "Driver version",
                  R"j({"Command":"zeDriverGetProperties(driver, &driverProperties)","RetVal":"ERROR","Value":"unknown"})j"},
        FaultCase{{"zeDriverGetIpcProperties", 1, kDeviceLost}, kDriver0, "IPC flags",
                  R"j({"Command":"zeDriverGetIpcProperties(driver, &ipcProperties)","RetVal":"ERROR","Value":"unknown"})j"},
        FaultCase{{"zeDriverGetExtensionProperties", 1, kDeviceLost}, kDriver0, "Extension properties",
                  R"j({"Command":"zeDriverGetExtensionProperties(driver, &propCount, properties)",)j"
                  R"j("RetVal":"ERROR","Value":"unknown"})j"},
        FaultCase{{"zeDriverGetExtensionProperties", 2, kDeviceLost}, kDriver0, "Extension properties", ""},
        FaultCase{{"zeDeviceGet", 1, kDeviceLost}, kDriver0, "Devices", R"j({"RetVal":"INFO","Value":null})j"},
        FaultCase{{"zeDeviceGet", 2, kDeviceLost}, kDriver0, "Devices", R"j({"RetVal":"INFO","Value":null})j"},
        FaultCase{{"zeDeviceGetProperties", 1, kDeviceLost}, kDriver0 + "/Devices/Value", "Device # 0",
                  R"j({"Command":"zeDeviceGetProperties(devices[iter], &deviceProperties)","RetVal":"INFO","Value":{}})j"},
        FaultCase{{"zeDeviceGetComputeProperties", 1, kDeviceLost}, kDevice0, "Compute properties",
                  R"j({"Message":"Device is lost; must be reset for use",)j"
                  R"j("Command":"zeDeviceGetComputeProperties(device, &deviceComputeProperties)",)j"
                  R"j("RetVal":"ERROR","Value":{}})j"},
        FaultCase{{"zesDeviceEnumFrequencyDomains", 1, kDeviceLost}, kDevice0, "Device maximum frequency, MHz",
                  failure("Can't get number of frequency domains",
                          "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, NULL)")},
        FaultCase{{"zesDeviceEnumFrequencyDomains", 2, kDeviceLost}, kDevice0, "Device current frequency, MHz",
                  failure("Can't get frequency domains",
                          "zesDeviceEnumFrequencyDomains(hSysmanDevice, &numFreqDomains, pFreqHandles)")},
        FaultCase{{"zesFrequencyGetProperties", 1, kDeviceLost}, kDevice0, "Device minimum frequency, MHz",
                  failure("Can't get frequency properties", "zesFrequencyGetProperties(pFreqHandle, &pFreqProperties)")},
        FaultCase{{"zesDeviceEnumMemoryModules", 1, kDeviceLost}, kDevice0, "Memory bandwidth, GB/s",
                  failure("Can't get number of memory domains",
                          "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, NULL)")},
        FaultCase{{"zesDeviceEnumMemoryModules", 2, kDeviceLost}, kDevice0, "Memory bandwidth, GB/s",
                  failure("Driver can't get memory bandwidth",
                          "zesDeviceEnumMemoryModules(hSysmanDevice, &numMemDomains, pMemHandles)")},
        FaultCase{{"zesMemoryGetBandwidth", 1, kDeviceLost}, kDevice0, "Memory bandwidth, GB/s",
                  failure("Can't get memory bandwidth", "zesMemoryGetBandwidth(pMemHandle, &pMemBandwidth)")},
        FaultCase{{"zesDevicePciGetProperties", 1, kDeviceLost}, kDevice0, "PCIe bandwidth, GB/s",
                  failure("Can't get PCIe information", "zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)")}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // The index keeps names unique, as GoogleTest requires: the two zeDriverGetProperties
        // cases have the same call and number and become zeDriverGetProperties_1_3 and
        // zeDriverGetProperties_1_4.
        return info.param.fault.call + "_" + std::to_string(info.param.fault.nth) + "_" + std::to_string(info.index);
    });

TEST(LevelZeroLoaderVersion, ReadFromTheRealDpkg)
{
    LzScenario scenario("one-gpu.json");
    std::string error;
    // The package has to be in the private database before the report is made, since the report
    // runs dpkg to find the version.
    ASSERT_TRUE(scenario.Packages().Install({{"level-zero", "1.8.8+build5", "loader for tests"}}, error)) << error;
    LzScenario::UseRealLoader();
    Json report(lz_report());
    EXPECT_EQ(report.Keys("").front(), "Loader Version");
    // In a dpkg listing the second letter is the package's state, so /^.i/ accepts installed
    // packages whatever the first letter, the selection, is. The awk exit status is 1 when no line
    // matched. "+build5" is cut from the version.
    EXPECT_EQ(report.At("", "Loader Version"),
              R"j({"Command":"dpkg --no-pager -l 'level-zero' | awk '$1 ~ /^.i/ {print; found = 1} END {exit !found}'",)j"
              R"j("RetVal":"INFO","Value":"1.8.8"})j");
}

// Checks the awk filter against listings from dpkg: a held package is "hi" and one marked for
// removal "ri", and both still count as installed. A package of which only the configuration is
// left has the state letter "c" and does not.
TEST(LevelZeroLoaderVersion, OnlyAnInstalledPackageCountsWhateverItsSelection)
{
    const struct {
        const char* name;
        const char* selection;
        bool removedKeepingConfig;
        bool found;
    } cases[] = {
        {"installed", "install", false, true},
        {"held", "hold", false, true},
        {"marked for removal, still installed", "deinstall", false, true},
        // "rc" with "ascii" in its description: its line holds "ii".
        {"removed, its configuration kept", "install", true, false},
    };
    for (const auto& c : cases) {
        // A scenario for each case, so that the package installed for one cannot be found by the
        // next.
        LzScenario scenario("one-gpu.json");
        // The "ii" in "ascii" is in each case's description, so a filter that searched the whole
        // line would wrongly accept the last one.
        DebPackage loader{"level-zero", "1.8.8+build5", "loader with ascii docs"};
        loader.selection = c.selection;
        loader.removedKeepingConfig = c.removedKeepingConfig;
        std::string text;
        ASSERT_TRUE(scenario.Packages().Install({loader}, text)) << c.name << ": " << text;
        EXPECT_EQ(LZ_DriverChecker::GetLoaderVersion(text), c.found) << c.name << ": " << text;
        // The same string carries the version on success and the error text on failure, so it is
        // compared as a version only when one was found.
        if (c.found) {
            EXPECT_EQ(text, "1.8.8") << c.name;
        }
    }
}

// With no "+" in the version there is nothing to cut, and it must not be shortened or rejected.
TEST(LevelZeroLoaderVersion, VersionWithoutPackagingSuffixIsTakenWhole)
{
    LzScenario scenario("one-gpu.json");
    std::string error;
    ASSERT_TRUE(scenario.Packages().Install({{"level-zero", "1.9.2", "loader for tests"}}, error)) << error;
    std::string version;
    EXPECT_TRUE(LZ_DriverChecker::GetLoaderVersion(version));
    EXPECT_EQ(version, "1.9.2");
}

TEST(LevelZeroLoaderVersion, MissingPackageOrShortListingIsAFailedLookUp)
{
    LzScenario scenario("one-gpu.json");
    std::string text;
    EXPECT_FALSE(LZ_DriverChecker::GetLoaderVersion(text));
    // error=1 is the exit status of awk, the last command of the pipeline, when no line matched.
    // Only the start of the message is compared.
    EXPECT_EQ(text.rfind("Cannot obtain installed level-zero package. error=1. ", 0), 0u) << text;

    // No real dpkg prints a package line this short; a stand-in on PATH does.
    TempDir bin;
    // The line passes the awk filter, as its second letter is "i", but ends before the version
    // column; the look-up must fail on the missing field though the command succeeded. The stream
    // is a temporary, closed at the end of this statement, so the script is complete before it is
    // run.
    std::ofstream(bin.path + "/dpkg") << "#!/bin/sh\necho 'ii  level-zero'\n";
    // The new directory goes first so that the shell finds this dpkg before the real one; the rest
    // of PATH stays because the pipeline still needs awk.
    std::string path = bin.path + ":" + std::getenv("PATH");
    ASSERT_EQ(chmod((bin.path + "/dpkg").c_str(), 0755), 0);
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(LZ_DriverChecker::GetLoaderVersion(text));
}

} // namespace
