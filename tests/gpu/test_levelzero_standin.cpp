// The stand-in loader comes first on the library path here (see
// levelzero.cmake): it reaches a failing zeInit, which Debian's loader does
// not pass on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LZDriverChecker.h"
#include "scenario.h"

namespace {

TEST(LevelZeroStandIn, FailingZeInitGivesItsTextAndALaterRunSucceeds)
{
    LzScenario scenario("one-gpu.json", {{"zeInit", 1, 0x70000001}, {"zeInit", 2, 0x7ffffffe}});
    std::string text = "left over";
    EXPECT_FALSE(LZ_DriverChecker::Initialize(text));
    EXPECT_EQ(text, "Device is lost; must be reset for use");
    EXPECT_FALSE(LZ_DriverChecker::Initialize(text));
    EXPECT_EQ(text, "Unknown internal error: 0x7ffffffe");
    text = "left over";
    EXPECT_TRUE(LZ_DriverChecker::Initialize(text));
    EXPECT_EQ(text, "");
}

TEST(LevelZeroStandIn, SysmanIsEnabledBeforeZeInitWhenUnset)
{
    LzScenario scenario("one-gpu.json");
    Json report(lz_report());
    EXPECT_STREQ(std::getenv("ZES_ENABLE_SYSMAN"), "1");
    EXPECT_EQ(report.At("Driver # 0/Value/Devices/Value/Device # 0/Value", "PCIe bandwidth, GB/s"),
              R"j({"Command":"zesDevicePciGetProperties(hSysmanDevice, &pPCIProps)","Verbosity":1,)j"
              R"j("RetVal":"INFO","Value":"29.340386"})j");
}

} // namespace
