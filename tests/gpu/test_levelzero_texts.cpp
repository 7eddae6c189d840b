// The conversions every Level Zero report shares.
#include <gtest/gtest.h>

#include <cstring>

#include "LZDriverChecker.h"

namespace {

// Codes with no text of their own fall back to "Unknown internal error: " and the value in
// lowercase hex without leading zeros. Success, 0x0, has no text either, and 0x78000004 shows that
// a gap between known codes is not rounded to a neighbour.
TEST(LevelZeroTexts, ResultCodes)
{
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x78000001, "Level Zero driver is not initialized"},
        {0x7800000c, "Internal error: Enumerator argument is not valid"},
        {0x70000002, "Internal error: Insufficient host memory to satisfy call"},
        {0x78000007, "Internal error: Pointer argument may not be nullptr"},
        {0x78000005, "Internal error: Handle argument is not valid"},
        {0x70000001, "Device is lost; must be reset for use"},
        {0x0, "Unknown internal error: 0x0"},
        {0x1, "Unknown internal error: 0x1"},
        {0x7ffffffe, "Unknown internal error: 0x7ffffffe"},
        {0x78000004, "Unknown internal error: 0x78000004"},
    };
    // The cast lets through values that have no enumerator, and std::hex prints a failing row's
    // code as the table writes it.
    for (const auto& c : cases)
        EXPECT_EQ(LZ_DriverChecker::GetErrorMessage(static_cast<ze_result_t>(c.code)), c.text) << std::hex << c.code;
}

TEST(LevelZeroTexts, ApiAndDriverVersions)
{
    // The major version is the upper 16 bits and the minor the lower 16, so 0x00010003 gives 1.3.
    const struct {
        uint32_t version;
        const char* text;
    } api[] = {{0x00010003, "1.3"}, {0x00010000, "1.0"}, {0x00010006, "1.6"}, {0xffffffff, "65535.65535"}};
    for (const auto& c : api)
        EXPECT_EQ(LZ_DriverChecker::GetAPIVersionString(static_cast<ze_api_version_t>(c.version)), c.text);

    // Driver versions split differently: 8 bits, 8 bits, then 16 bits. 0x01034A2B is 0x01, 0x03
    // and 0x4A2B, which gives 1.3.18987.
    const struct {
        uint32_t version;
        const char* text;
    } driver[] = {{0x01034A2B, "1.3.18987"}, {0, "0.0.0"}, {0xFFFFFFFF, "255.255.65535"}, {0x0200FFFF, "2.0.65535"}};
    for (const auto& c : driver)
        EXPECT_EQ(LZ_DriverChecker::GetDriverVersionString(c.version), c.text);
}

// id[15] is printed first and id[0] last, in groups of 4, 2, 2, 2 and 6 bytes. In the third row
// 0xf0 at index 15 therefore leads the text and 0xab at index 0 ends it.
TEST(LevelZeroTexts, UuidsReadFromTheLastByte)
{
    const struct {
        uint8_t bytes[16];
        const char* text;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "0f0e0d0c-0b0a-0908-0706-050403020100"},
        {{}, "00000000-0000-0000-0000-000000000000"},
        {{0xab, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0}, "f0000000-0000-0000-0000-0000000000ab"},
    };
    for (const auto& c : cases) {
        ze_driver_uuid_t driver{};
        ze_device_uuid_t device{};
        std::memcpy(driver.id, c.bytes, 16);
        std::memcpy(device.id, c.bytes, 16);
        EXPECT_EQ(LZ_DriverChecker::GetUUIDString(driver), c.text);
        EXPECT_EQ(LZ_DriverChecker::GetUUIDString(device), c.text);
    }
}

// 0 and 5 lie just outside the named range of 1 to 4 and must both take the fallback text.
TEST(LevelZeroTexts, DeviceTypes)
{
    const struct {
        uint32_t type;
        const char* text;
    } cases[] = {
        {1, "Graphics Processing Unit"},     {2, "General Processing Unit"}, {3, "Field Programmable Gate Array"},
        {4, "Memory Copy Accelerator"},      {0, "Unknown"},                 {5, "Unknown"},
        {0x7fffffff, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LZ_DriverChecker::GetDeviceTypeString(static_cast<ze_device_type_t>(c.type)), c.text);
}

} // namespace
