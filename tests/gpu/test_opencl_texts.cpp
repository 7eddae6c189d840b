/*
 * Calls the text helpers of CL_DriverChecker directly, without Initialize, and compares their
 * results with exact strings. Each test walks a table of inputs and expected texts. EXPECT_EQ lets
 * the loop go on after a mismatch, so one wrong row does not hide the rest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CLDriverChecker.h"

namespace {

// Negative codes appear as their two's complement bits, so -1001 gives 0xfffffc17, and there is no
// zero padding, so 0 gives 0x0.
TEST(OpenCLTextsTest, ErrorTextShowsTheCodeAs32BitHex)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Unknown internal error: 0x0"},
        {CL_DEVICE_NOT_FOUND, "Unknown internal error: 0xffffffff"},
        {CL_INVALID_VALUE, "Unknown internal error: 0xffffffe2"},
        {-1001, "Unknown internal error: 0xfffffc17"},
        {0x7fffffff, "Unknown internal error: 0x7fffffff"},
        {static_cast<int>(0x80000000u), "Unknown internal error: 0x80000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CL_DriverChecker::GetErrorMessage(c.code), c.text) << c.code;
}

TEST(OpenCLTextsTest, EnumerationTexts)
{
    using Text = std::string (*)(uint64_t);
    const Text deviceType = CL_DriverChecker::GetDeviceTypeString;
    // The cache and local memory helpers take 32 bits while the table holds 64-bit values, so
    // lambdas narrow them. They capture nothing, which lets them convert to the plain function
    // pointer Text.
    const Text cacheType = [](uint64_t v) { return CL_DriverChecker::GetCacheTypeString(static_cast<uint32_t>(v)); };
    const Text localMemType = [](uint64_t v) {
        return CL_DriverChecker::GetLocalMemTypeString(static_cast<uint32_t>(v));
    };
    // A device type is a set of bits: DEFAULT and the unknown bit 40 do not disturb GPU, but CPU
    // and GPU together name no single type and give "unknown".
    const struct {
        Text operation;
        uint64_t value;
        const char* text;
    } cases[] = {
        {deviceType, CL_DEVICE_TYPE_GPU, "GPU"},
        {deviceType, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, "GPU"},
        {deviceType, CL_DEVICE_TYPE_GPU | (uint64_t{1} << 40), "GPU"},
        {deviceType, CL_DEVICE_TYPE_ACCELERATOR, "ACCELERATOR"},
        {deviceType, CL_DEVICE_TYPE_CPU, "CPU"},
        {deviceType, CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU, "unknown"},
        {deviceType, CL_DEVICE_TYPE_CUSTOM, "unknown"},
        {deviceType, CL_DEVICE_TYPE_DEFAULT, "unknown"},
        {deviceType, 0, "unknown"},
        {cacheType, CL_NONE, "none"},
        {cacheType, CL_READ_ONLY_CACHE, "read only"},
        {cacheType, CL_READ_WRITE_CACHE, "read/write"},
        {cacheType, 3, "unknown"},
        {localMemType, CL_LOCAL, "dedicated local"},
        {localMemType, CL_GLOBAL, "global"},
        {localMemType, CL_NONE, "unknown"},
        {localMemType, 3, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.operation(c.value), c.text) << "value " << c.value;
}

TEST(OpenCLTextsTest, ArrayTextJoinsDecimalsWithCommas)
{
    const struct {
        std::vector<uint64_t> values;
        const char* text;
    } cases[] = {
        {{256, 256, 64}, "256,256,64"},
        {{1024, 1024, 1024}, "1024,1024,1024"},
        {{18446744073709551615u}, "18446744073709551615"},
        {{}, ""},
    };
    // For the empty row the length is 0 and data() may be null, so the helper must not read
    // through the pointer.
    for (const auto& c : cases)
        EXPECT_EQ(CL_DriverChecker::GetArrayString(c.values.data(), c.values.size()), c.text);
}

} // namespace
