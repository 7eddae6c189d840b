#pragma once
#include <string>

// OpenCL backend (placeholder until the backend lands).
class CL_DriverChecker {
public:
    virtual ~CL_DriverChecker();
    static bool Initialize(std::string& text);
    static void GetDriverInfo(std::string& text);
};
