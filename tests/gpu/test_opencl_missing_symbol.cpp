// Binding against a libOpenCL.so (first on LD_LIBRARY_PATH) that lacks
// clGetDeviceIDs.
#include <gtest/gtest.h>

#include "CLDriverChecker.h"

namespace {

TEST(OpenCLBindingTest, MissingEntryPointStopsTheBindingThere)
{
    std::string text = "before";
    EXPECT_FALSE(CL_DriverChecker::Initialize(text));
    EXPECT_EQ(text.rfind("OpenCL library initialization error: ", 0), 0u) << text;
    EXPECT_NE(text.find("undefined symbol: clGetDeviceIDs"), std::string::npos) << text;
    // Binding goes through the entry points in a fixed order and gives up at the first one it
    // cannot find, so pointers set before clGetDeviceIDs stay set and clGetDeviceInfo is still
    // null.
    EXPECT_NE(fp_clGetPlatformIDs, nullptr);
    EXPECT_NE(fp_clGetPlatformInfo, nullptr);
    EXPECT_EQ(fp_clGetDeviceIDs, nullptr);
    EXPECT_EQ(fp_clGetDeviceInfo, nullptr);
}

} // namespace
