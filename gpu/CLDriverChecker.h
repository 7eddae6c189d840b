#pragma once
// OpenCL backend: binds the ICD loader at run time and reports every
// platform and device it knows.
#include <CL/cl.h>

#include <cstdint>
#include <string>

class ReportSink;

// Entry points of the loader, bound by CL_DriverChecker::Initialize (never
// linked); null until bound.
extern decltype(&clGetPlatformIDs) fp_clGetPlatformIDs;
extern decltype(&clGetPlatformInfo) fp_clGetPlatformInfo;
extern decltype(&clGetDeviceIDs) fp_clGetDeviceIDs;
extern decltype(&clGetDeviceInfo) fp_clGetDeviceInfo;

class CL_DriverChecker {
public:
    virtual ~CL_DriverChecker();

    // Opens the loader and binds the four entry points. False with the reason
    // in text; text is left alone on success.
    static bool Initialize(std::string& text);

    // Replaces text with the platform report (JSON), or with the error text
    // when the platforms cannot be listed.
    static void GetDriverInfo(std::string& text);

    // Replaces text with the report of one device (JSON). Properties the
    // device refuses are left out.
    static void GetDeviceInfo(cl_device_id device, std::string& text);

    // "Unknown internal error: 0x" and the code's 32-bit pattern in hex.
    static std::string GetErrorMessage(int code);

    static std::string GetDeviceTypeString(uint64_t type);
    // The values in decimal joined by ",".
    static std::string GetArrayString(const uint64_t* values, uint64_t count);
    static std::string GetCacheTypeString(uint32_t type);
    static std::string GetLocalMemTypeString(uint32_t type);
};

// The report of GetDriverInfo, node by node into out, one device at a time.
// False, with the error text, only before anything was written.
bool write_opencl_report(ReportSink& out, std::string& error);
