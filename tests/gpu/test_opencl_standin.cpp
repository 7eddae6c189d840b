// The OpenCL report against the stand-in libOpenCL.so (first on
// LD_LIBRARY_PATH), which lets through failures the real loader never does.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "fake_opencl_test.h"
#include "peak_memory.h"

namespace {

// Turns literals into the vector type that member_names() is compared with. Vector equality
// includes order, so a node in the wrong place fails as surely as a missing one.
std::vector<std::string> strings(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

TEST(OpenCLStandInTest, EveryPropertyInOrderWithItsVerbosityAndFullWidth)
{
    use_fake_data("all_properties.json");
    // The text is kept beside its parsed form because the last check searches the raw characters:
    // 17179869184 is 2^34, which would become 0 if cut to 32 bits.
    std::string text = opencl_report_text();
    expect_all_properties_report(parse_json(text).get());
    // 16 GiB keeps its 64 bits in the text itself.
    EXPECT_NE(text.find("\"Value\": 17179869184 }"), std::string::npos) << text;
}

TEST(OpenCLStandInTest, RefusedQueriesLeaveOnlyTheirOwnNodesOut)
{
    use_fake_data("refusals.json");
    JsonPtr report = parse_json(opencl_report_text());
    json_object* platform = at(report.get(), "Platform # 0/Value");
    // The vendor's fill call fails: no node, nothing else touched.
    EXPECT_EQ(member_names(platform), strings({"Name", "Version", "Profile", "Extensions", "Devices"}));
    EXPECT_EQ(text_at(platform, "Name/Value"), "Refusing Platform");

    std::vector<std::string> allKeys;
    for (const ExpectedRow& row : kAllPropertiesDevice)
        allKeys.push_back(row.key);
    // Gives the expected keys in table order with the named ones dropped, so the comparisons also
    // prove that a left-out node does not shift the others. A misspelt name in left removes
    // nothing and makes the comparison fail.
    auto keysWithout = [&](std::set<std::string> left) {
        std::vector<std::string> keys;
        for (const std::string& key : allKeys)
            if (!left.count(key))
                keys.push_back(key);
        return keys;
    };
    json_object* devices = at(platform, "Devices/Value");
    // Six of these seven names are flags of one OpenCL parameter, CL_DEVICE_SINGLE_FP_CONFIG, so
    // refusing that single query takes all six out together. The read/write image args are a
    // parameter of their own.
    EXPECT_EQ(member_names(at(devices, "Device # 0/Value")),
              keysWithout({"Max number of read/write image args", "Denorms are supported",
                           "INF and quiet NaNs are supported", "Round to nearest even supported",
                           "Round to zero supported", "Round to infinity supported",
                           "IEEE754-2008 fused multiply-add supported"}));
    // OpenCL gives one work item size per dimension, so these two properties belong together, and
    // this device shows neither.
    EXPECT_EQ(member_names(at(devices, "Device # 1/Value")),
              keysWithout({"Max work item dimensions", "Max work item sizes"}));
    json_object* third = at(devices, "Device # 2/Value");
    EXPECT_EQ(member_names(third), keysWithout({"Extensions"}));
    // Texts end at the returned length when unterminated, else at the first NUL.
    EXPECT_EQ(text_at(third, "Name/Value"), "Unterminated GPU");
    EXPECT_EQ(text_at(third, "Driver version/Value"), "1.2");
}

// The value is compared with CL_TRUE, which is 1, not merely tested for being nonzero: the device
// that answers 7 still reads "No".
TEST(OpenCLStandInTest, ImageSupportIsYesOnlyForTrue)
{
    use_fake_data("image_support.json");
    JsonPtr report = parse_json(opencl_report_text());
    const char* expected[] = {"No", "No", "Yes"}; // CL_DEVICE_IMAGE_SUPPORT 0, 7, 1
    // The device number is also the index into expected, so the fixture's devices must keep the
    // order of that array.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text_at(report.get(), "Platform # 0/Value/Devices/Value/Device # " + std::to_string(i) +
                                            "/Value/Image support/Value"),
                  expected[i]);
}

// Device numbers restart at 0 on each platform: GPU A0 and GPU A1 are 0 and 1, and GPU C0 is 0
// again. The failing platform stands in the middle so that the last one proves the walk goes on
// after it.
TEST(OpenCLStandInTest, DevicesAreNumberedWithinTheirPlatformAndAFailedCountStopsOnlyItsPlatform)
{
    use_fake_data("platforms_and_devices.json");
    JsonPtr report = parse_json(opencl_report_text());
    json_object* root = report.get();
    EXPECT_EQ(member_names(root), strings({"Platform number", "Platform # 0", "Platform # 1", "Platform # 2"}));
    EXPECT_EQ(json_object_get_int64(at(root, "Platform number/Value")), 3);

    // The prefix ends in a slash and is also passed to at() as it stands, so the path lookup has
    // to accept a trailing slash.
    const std::string first = "Platform # 0/Value/Devices/Value/";
    EXPECT_EQ(member_names(at(root, first)), strings({"Device number", "Device # 0", "Device # 1"}));
    EXPECT_EQ(text_at(root, first + "Device # 0/Value/Name/Value"), "GPU A0");
    EXPECT_EQ(text_at(root, first + "Device # 1/Value/Name/Value"), "GPU A1");

    // A platform without devices: the loader's usual CL_DEVICE_NOT_FOUND.
    json_object* count = at(root, "Platform # 1/Value/Devices/Value/Device number");
    EXPECT_EQ(member_names(at(root, "Platform # 1/Value/Devices/Value")), strings({"Device number"}));
    EXPECT_EQ(member_names(count), strings({"Message", "Command", "RetVal", "Value"}));
    // CL_DEVICE_NOT_FOUND is -1, whose 32 bits print as 0xffffffff.
    EXPECT_EQ(text_at(count, "Message"), "Unknown internal error: 0xffffffff");
    EXPECT_EQ(text_at(count, "Command"), "clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)");
    EXPECT_EQ(text_at(count, "RetVal"), "ERROR");
    EXPECT_EQ(text_at(count, "Value"), "Unknown");

    const std::string third = "Platform # 2/Value/Devices/Value/";
    EXPECT_EQ(text_at(root, "Platform # 2/Value/Name/Value"), "One GPU");
    EXPECT_EQ(member_names(at(root, third)), strings({"Device number", "Device # 0"}));
    EXPECT_EQ(text_at(root, third + "Device # 0/Value/Name/Value"), "GPU C0");
}

// Here the count query succeeds and the query for the device handles fails. The count already in
// the report must then give way to an error node under the same key, since no device follows it.
TEST(OpenCLStandInTest, FailedDeviceListReplacesTheCountWhereItStands)
{
    use_fake_data("device_list_fails.json");
    JsonPtr report = parse_json(opencl_report_text());
    json_object* devices = at(report.get(), "Platform # 0/Value/Devices/Value");
    EXPECT_EQ(member_names(devices), strings({"Device number"}));
    json_object* count = at(devices, "Device number");
    // There is no "Command" member here, unlike the node for a failed count, so the two failures
    // can be told apart by their shape. The code 0xfffffffb is -5.
    EXPECT_EQ(member_names(count), strings({"Message", "RetVal", "Value"}));
    EXPECT_EQ(text_at(count, "Message"), "Unknown internal error: 0xfffffffb");
    EXPECT_EQ(text_at(count, "RetVal"), "ERROR");
    EXPECT_EQ(text_at(count, "Value"), "Unknown");
    EXPECT_EQ(member_names(at(report.get(), "Platform # 1/Value/Devices/Value")),
              strings({"Device number", "Device # 0"}));
}

TEST(OpenCLStandInTest, PlatformNamesUseUnpaddedDecimals)
{
    use_fake_data("eleven_platforms.json");
    JsonPtr report = parse_json(opencl_report_text());
    EXPECT_EQ(json_object_get_int64(at(report.get(), "Platform number/Value")), 11);
    EXPECT_EQ(text_at(report.get(), "Platform # 10/Value/Name/Value"), "Platform 10");
    // The last member shows that platforms stand in numeric order: sorted as text, "Platform # 10"
    // would come before "Platform # 2". Eleven platforms are the fewest that reach a two-digit
    // index.
    EXPECT_EQ(member_names(report.get()).back(), "Platform # 10");
}

TEST(OpenCLStandInTest, DeviceReportOfAnUnknownDeviceIsAnEmptyObject)
{
    use_fake_data("all_properties.json");
    std::string text;
    // Initialize has to succeed first because it binds the entry points that GetDeviceInfo calls
    // through, hence ASSERT and not EXPECT.
    ASSERT_TRUE(CL_DriverChecker::Initialize(text)) << text;
    cl_device_id unknown = nullptr;
    CL_DriverChecker::GetDeviceInfo(unknown, text);
    // With every property left out the result is still valid JSON: "{ }" is how json-c prints an
    // object without members.
    EXPECT_EQ(text, "{ }");
}

// Each case runs in a process of its own: the fake reads its data once.
struct NoReportCase {
    const char* fixture;
    const char* text;
};

// GoogleTest finds this overload through the namespace of NoReportCase and shows the fixture's
// name in its messages instead of the struct's raw bytes.
void PrintTo(const NoReportCase& c, std::ostream* out) { *out << c.fixture; }

class OpenCLStandInNoReportTest : public testing::TestWithParam<NoReportCase> {};

TEST_P(OpenCLStandInNoReportTest, OnlyTheErrorTextIsLeft)
{
    use_fake_data(GetParam().fixture);
    // The whole output must equal the message, so no partly built JSON may surround it. Of the
    // codes below, 0xffffffe2 is CL_INVALID_VALUE (-30) and 0xfffffc17 is -1001.
    EXPECT_EQ(opencl_report_text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    PlatformQueries, OpenCLStandInNoReportTest,
    testing::Values(NoReportCase{"no_platforms.json", "Unknown internal error: 0xffffffe2"},
                    NoReportCase{"platform_count_fails.json", "Unknown internal error: 0xfffffc17"},
                    NoReportCase{"platform_list_fails.json", "Unknown internal error: 0xfffffffb"}),
    [](const testing::TestParamInfo<NoReportCase>& info) {
        // Test names should hold only letters and digits, so the extension and the underscores go:
        // "platform_count_fails.json" becomes "platformcountfails". The names must stay distinct
        // within the suite.
        std::string name = info.param.fixture;
        name = name.substr(0, name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        return name;
    });

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
// A broken driver may report sizes far beyond its answers, or beyond any
// allocation. Nothing is built from them before the query that fills the
// room succeeds: such a query fails only itself, and room the driver never
// fills costs no memory. (Only in the plain build: the address sanitizer
// reserves more address space than the limit below allows.)
TEST(OpenCLStandInTest, AbsurdSizesFailOnlyTheirQueryAndCostNoMemory)
{
    // The limit must be set before the report is built. Under 4 GiB of address space a 1 TiB
    // request cannot succeed while a 1 GiB one still may, so both outcomes are covered. It holds
    // for the rest of the process.
    struct rlimit limit = {size_t{4} << 30, size_t{4} << 30};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    use_fake_data("absurd_sizes.json");
    std::string text;
    // Only building the report is measured; text lives outside the lambda so that it can be parsed
    // afterwards, without the parser's own memory counting.
    expect_memory_within(0, [&] { text = opencl_report_text(); });
    JsonPtr report = parse_json(text);
    json_object* devices = at(report.get(), "Platform # 0/Value/Devices/Value");
    const struct {
        const char* device;
        // 4294967295 is the largest 32-bit count, and 134217728 sizes of 8 bytes each make exactly
        // 1 GiB (2^27 * 2^3 = 2^30).
        uint64_t dimensions;
        const char* name;
    } cases[] = {
        {"Device # 0/Value", 4294967295, "Fake GPU"},             // 1 TiB claimed for the sizes
        {"Device # 1/Value", 134217728, "GPU with a long name"}, // 1 GiB claimed for each
        {"Device # 2/Value", 0, "Fake GPU"},                      // nothing to read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        json_object* device = at(devices, c.device);
        EXPECT_EQ(json_object_get_int64(at(device, "Max work item dimensions/Value")), int64_t(c.dimensions));
        // The dimension count is reported as the driver gave it, however absurd; only the sizes
        // that depend on it are left out.
        EXPECT_EQ(at(device, "Max work item sizes"), nullptr);
        EXPECT_EQ(text_at(device, "Name/Value"), c.name);
        // A property with an ordinary size is still there, so the failed query did not end the
        // device's report.
        EXPECT_NE(at(device, "Preferred vector width for char"), nullptr);
    }
    EXPECT_EQ(text_at(devices, "Device # 3/Value/Name/Value"), "Sane GPU");
    EXPECT_EQ(text_at(devices, "Device # 3/Value/Max work item sizes/Value"), "256,256,64");
}
#endif
