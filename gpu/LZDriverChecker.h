#pragma once
#include <string>

// Level Zero backend (placeholder until the backend lands).
class LZ_DriverChecker {
public:
    virtual ~LZ_DriverChecker();
    static bool Initialize(std::string& text);
    static void GetDriverInfo(std::string& text);
};
