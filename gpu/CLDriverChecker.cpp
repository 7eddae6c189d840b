#include "CLDriverChecker.h"

CL_DriverChecker::~CL_DriverChecker() = default;

bool CL_DriverChecker::Initialize(std::string& text)
{
    text = "OpenCL library initialization error: not built";
    return false;
}

void CL_DriverChecker::GetDriverInfo(std::string& text) { text.clear(); }
