// The OpenCL report through Debian's real ICD loader, with the fake ICD or
// PoCL behind it, and the gravik program run with its own library folders.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "command_runner.h"
#include "fake_opencl_test.h"
#include "temp_dir.h"

namespace {

const char kPoclVendor[] = "/etc/OpenCL/vendors/pocl.icd";

// Points the real loader at the vendors before its first call.
void use_vendors(const std::string& vendors) { setenv("OCL_ICD_VENDORS", vendors.c_str(), 1); }

// Finds a platform by its reported name, because the loader may list platforms in another order
// than the driver does. Members that are not platforms, such as "Platform number", are passed over
// since their name does not match. Gives nullptr when nothing matches. Callers use the result only
// while the report lives and do not release it.
json_object* platform_named(json_object* report, const std::string& name)
{
    for (const std::string& key : member_names(report))
        if (text_at(report, key + "/Value/Name/Value") == name)
            return at(report, key + "/Value");
    return nullptr;
}

TEST(OpenCLLoaderTest, FakeIcdReportPassesThroughTheRealLoader)
{
    // The environment has to be complete before opencl_report_text() makes the first OpenCL call.
    // Nothing here restores it, so it stays set for the rest of the process.
    use_vendors(FAKE_OPENCL_ICD_PATH);
    use_fake_data("all_properties.json");
    // The parsed report is a temporary that lives until the end of this statement, so the raw
    // pointer stays valid for the whole call.
    expect_all_properties_report(parse_json(opencl_report_text()).get());
}

TEST(OpenCLLoaderTest, LoaderListsGpuPlatformsFirst)
{
    use_vendors(FAKE_OPENCL_ICD_PATH);
    use_fake_data("gpu_platform_last.json");
    JsonPtr report = parse_json(opencl_report_text());
    // Checked by index and not through platform_named(), because the position is what this test is
    // about.
    EXPECT_EQ(text_at(report.get(), "Platform # 0/Value/Name/Value"), "GPU platform");
    EXPECT_EQ(text_at(report.get(), "Platform # 0/Value/Devices/Value/Device # 0/Value/Type/Value"), "GPU");
    EXPECT_EQ(text_at(report.get(), "Platform # 1/Value/Name/Value"), "CPU platform");
    EXPECT_EQ(text_at(report.get(), "Platform # 1/Value/Devices/Value/Device # 0/Value/Type/Value"), "CPU");
}

TEST(OpenCLLoaderTest, DriverErrorCodesPassThroughTheLoader)
{
    use_vendors(FAKE_OPENCL_ICD_PATH);
    use_fake_data("platforms_and_devices.json");
    JsonPtr report = parse_json(opencl_report_text());
    EXPECT_EQ(json_object_get_int64(at(report.get(), "Platform number/Value")), 3);
    json_object* empty = platform_named(report.get(), "No devices");
    ASSERT_NE(empty, nullptr);
    // The driver's -1, CL_DEVICE_NOT_FOUND, is shown as an unsigned 32-bit value, hence
    // 0xffffffff. The error sits on the device count, and the platform itself still appears in the
    // report and in the count of 3.
    EXPECT_EQ(text_at(empty, "Devices/Value/Device number/Message"), "Unknown internal error: 0xffffffff");
    json_object* two = platform_named(report.get(), "Two GPUs");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(text_at(two, "Devices/Value/Device # 1/Value/Name/Value"), "GPU A1");
}

TEST(OpenCLLoaderTest, NoPlatformLeavesTheLoadersErrorText)
{
    TempDir noVendors;
    use_vendors(noVendors.path);
    // 0xfffffc17 is -1001 as unsigned 32 bits, the ICD loader's code for finding no platform. The
    // whole report is then plain text and not JSON, so it is compared without parsing.
    EXPECT_EQ(opencl_report_text(), "Unknown internal error: 0xfffffc17");
}

// PoCL asked directly through the real loader, for the values to expect.
class PoclDirect {
public:
    // Binds the loader and takes the first platform and its first device.
    void Open()
    {
        // A failed ASSERT leaves only this function, so callers must check HasFatalFailure()
        // before they query anything. The library was opened by the initializer of loader_, and
        // dlerror() gives the reason if that failed.
        ASSERT_NE(loader_, nullptr) << dlerror();
        bind(getPlatformIDs_, "clGetPlatformIDs");
        bind(getPlatformInfo_, "clGetPlatformInfo");
        bind(getDeviceIDs_, "clGetDeviceIDs");
        bind(getDeviceInfo_, "clGetDeviceInfo");
        // Asking for one entry with no count returns the first one, which the tests compare with
        // "Platform # 0" and "Device # 0" of the report.
        ASSERT_EQ(getPlatformIDs_(1, &platform_, nullptr), CL_SUCCESS);
        ASSERT_EQ(getDeviceIDs_(platform_, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr), CL_SUCCESS);
    }
    std::string PlatformText(cl_platform_info param) { return Text(getPlatformInfo_, platform_, param); }
    std::string DeviceText(cl_device_info param) { return Text(getDeviceInfo_, device_, param); }
    template <typename T>
    T DeviceValue(cl_device_info param)
    {
        // T must be the type OpenCL defines for the parameter, such as cl_uint for the compute
        // units and cl_ulong for the global memory size. A query that writes nothing leaves zero.
        T value{};
        getDeviceInfo_(device_, param, sizeof value, &value, nullptr);
        return value;
    }
    std::string WorkItemSizes()
    {
        // The number of dimensions sets the length of the array that the next query fills.
        std::vector<size_t> sizes(DeviceValue<cl_uint>(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS));
        getDeviceInfo_(device_, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizes.size() * sizeof(size_t), sizes.data(), nullptr);
        std::string joined;
        // Joins the sizes with commas and no spaces, as the report does: 8, 8 and 4 would give
        // "8,8,4".
        for (size_t size : sizes)
            joined += (joined.empty() ? "" : ",") + std::to_string(size);
        return joined;
    }

private:
    // Object is deduced from the query function, so one body serves both the platform and the
    // device calls.
    template <typename Object>
    static std::string Text(cl_int (*query)(Object, cl_uint, size_t, void*, size_t*), Object object, cl_uint param)
    {
        size_t size = 0;
        // The first call only asks for the size, and the second fills a buffer of exactly that
        // size.
        query(object, param, 0, nullptr, &size);
        std::string text(size, '\0');
        query(object, param, size, text.data(), nullptr);
        // The size OpenCL gives counts the terminating null. Returning through c_str() drops it;
        // otherwise the text would be one character longer than the report's and never compare
        // equal.
        return text.c_str();
    }

    template <typename Function>
    void bind(Function& target, const char* name)
    {
        // The name must belong to the function whose type the target has, since the cast checks
        // nothing.
        target = reinterpret_cast<Function>(dlsym(loader_, name));
        ASSERT_NE(target, nullptr) << name;
    }

    // Stays loaded, as the backend's own binding does.
    void* loader_ = dlopen("libOpenCL.so.1", RTLD_LAZY);
    // decltype takes only the signature from the header, so these members need no link against
    // libOpenCL.
    decltype(&clGetPlatformIDs) getPlatformIDs_ = nullptr;
    decltype(&clGetPlatformInfo) getPlatformInfo_ = nullptr;
    decltype(&clGetDeviceIDs) getDeviceIDs_ = nullptr;
    decltype(&clGetDeviceInfo) getDeviceInfo_ = nullptr;
    cl_platform_id platform_ = nullptr;
    cl_device_id device_ = nullptr;
};

TEST(OpenCLLoaderTest, PoclPlatformAndCpuDeviceAsPoclReportsThem)
{
    use_vendors(kPoclVendor);
    JsonPtr report = parse_json(opencl_report_text());
    PoclDirect pocl;
    pocl.Open();
    // Stops here if Open() failed, before its unset pointers are used.
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(json_object_get_int64(at(report.get(), "Platform number/Value")), 1);
    json_object* platform = at(report.get(), "Platform # 0/Value");
    EXPECT_EQ(text_at(platform, "Name/Value"), pocl.PlatformText(CL_PLATFORM_NAME));
    EXPECT_EQ(text_at(platform, "Version/Value"), pocl.PlatformText(CL_PLATFORM_VERSION));
    json_object* device = at(platform, "Devices/Value/Device # 0/Value");
    EXPECT_EQ(text_at(device, "Type/Value"), "CPU");
    EXPECT_EQ(text_at(device, "Name/Value"), pocl.DeviceText(CL_DEVICE_NAME));
    EXPECT_EQ(text_at(device, "Driver version/Value"), pocl.DeviceText(CL_DRIVER_VERSION));
    EXPECT_EQ(json_object_get_uint64(at(device, "Max compute units/Value")),
              pocl.DeviceValue<cl_uint>(CL_DEVICE_MAX_COMPUTE_UNITS));
    EXPECT_EQ(json_object_get_uint64(at(device, "Size of global device memory (bytes)/Value")),
              pocl.DeviceValue<cl_ulong>(CL_DEVICE_GLOBAL_MEM_SIZE));
    EXPECT_EQ(text_at(device, "Max work item sizes/Value"), pocl.WorkItemSizes());
    // Pins the number of members in a device's report, so adding or removing a property means
    // changing this number.
    EXPECT_EQ(member_names(device).size(), 64u);
}

// Runs the gravik program with extra environment and parses its document.
JsonPtr run_gravik(const std::string& environment, int& status)
{
    std::string output;
    // The environment goes into the shell command as it is, so callers must quote the values
    // themselves. It reaches only the child process, not this one.
    status = run_command(("env " + environment + " " + shell_quote(GRAVIK_PROGRAM)).c_str(), output,
                         "Cannot open pipe");
    return parse_json(output);
}

const char kDriverVersionPath[] =
    "GPU/Value/OpenCL Drivers/Value/Platform # 0/Value/Devices/Value/Device # 0/Value/Driver version/Value";

TEST(OpenCLProgramTest, GpuDocumentCarriesPoclsDriverVersionAtItsPath)
{
    int status = 0;
    JsonPtr document = run_gravik("OCL_ICD_VENDORS=" + shell_quote(kPoclVendor), status);
    // The variable given to the child does not apply here, so it is set again for the direct
    // query. Both then read the same PoCL.
    use_vendors(kPoclVendor);
    PoclDirect pocl;
    pocl.Open();
    ASSERT_FALSE(HasFatalFailure());
    json_object* holder = at(document.get(), "Value");
    // Checked on its own so that a missing node is told apart from a wrong version text.
    ASSERT_NE(at(holder, kDriverVersionPath), nullptr);
    EXPECT_EQ(text_at(holder, kDriverVersionPath), pocl.DeviceText(CL_DRIVER_VERSION));
}

TEST(OpenCLProgramTest, VersionedLibraryNameIsTriedWhenTheUnversionedOneFails)
{
    int status = 0;
    JsonPtr document = run_gravik("LD_LIBRARY_PATH=" + shell_quote(FAKE_OPENCL_FALLBACK_DIR) +
                                      " FAKE_OPENCL_DATA=" + shell_quote(opencl_fixture("all_properties.json")),
                                  status);
    json_object* section = at(document.get(), "Value/GPU/Value/OpenCL Drivers");
    EXPECT_EQ(text_at(section, "RetVal"), "INFO");
    // This name comes from the fake driver's data, so it shows which library was loaded in the
    // end.
    EXPECT_EQ(text_at(section, "Value/Platform # 0/Value/Name/Value"), "Fake Platform A");
}

TEST(OpenCLProgramTest, InitializationErrorNamesBothLibraryFiles)
{
    int status = 0;
    JsonPtr document = run_gravik("LD_LIBRARY_PATH=" + shell_quote(FAKE_OPENCL_UNLOADABLE_DIR), status);
    json_object* section = at(document.get(), "Value/GPU/Value/OpenCL Drivers");
    // The exact list also makes sure that no further member appears beside the error.
    EXPECT_EQ(member_names(section), (std::vector<std::string>{"Message", "RetVal", "Value"}));
    // Both load errors are kept, in the order the names are tried and joined by "; ". "file too
    // short" is the dynamic loader's own wording.
    EXPECT_EQ(text_at(section, "Message"), std::string("OpenCL library initialization error: ") +
                                               FAKE_OPENCL_UNLOADABLE_DIR + "/libOpenCL.so: file too short; " +
                                               FAKE_OPENCL_UNLOADABLE_DIR + "/libOpenCL.so.1: file too short");
    EXPECT_EQ(text_at(section, "RetVal"), "ERROR");
    EXPECT_EQ(text_at(section, "Value"), "Initialization error");
    // The document is still complete JSON here; the failure also shows in the status.
    EXPECT_EQ(status, 3);
}

} // namespace
