#include "LZDriverChecker.h"

LZ_DriverChecker::~LZ_DriverChecker() = default;

bool LZ_DriverChecker::Initialize(std::string& text)
{
    text = "Level Zero library initialization error: not built";
    return false;
}

void LZ_DriverChecker::GetDriverInfo(std::string& text) { text.clear(); }
