#pragma once
// The Level Zero backend of the GPU check: opens the loader at run time, binds
// its entry points and reports drivers and devices as JSON text.
#include <level_zero/ze_api.h>

#include <cstdint>
#include <string>
#include <vector>

class ReportSink;

class LZ_DriverChecker {
public:
    virtual ~LZ_DriverChecker();

    // Opens the loader and binds the entry points; false with the reason in
    // text. text is left untouched on success.
    static bool ResolveFunctions(std::string& text);
    // Binds the loader, enables sysman for the process unless the user chose
    // otherwise, and initialises all drivers; text ends empty on success.
    static bool Initialize(std::string& text);

    // The whole report as JSON text, or an error text when the drivers
    // cannot be listed. Needs a successful Initialize.
    static void GetDriverInfo(std::string& text);
    // The installed loader package's upstream version; false with the reason.
    static bool GetLoaderVersion(std::string& text);
    // The report of one driver's devices as JSON text, or an error text.
    static void GetDeviceInfo(ze_driver_handle_t driver, std::string& text);

    static std::string GetErrorMessage(ze_result_t result);
    static std::string GetAPIVersionString(ze_api_version_t version);
    static std::string GetDriverVersionString(uint32_t version);
    static std::string GetUUIDString(ze_driver_uuid_t uuid);
    static std::string GetUUIDString(ze_device_uuid_t uuid);
    static std::string GetDeviceTypeString(ze_device_type_t type);

    static int ExecCommand(const char* command, std::string& output);
    static std::vector<std::string> SplitString(std::string text, std::string separator);
};

// The report of GetDriverInfo, node by node into out, each driver's devices
// one at a time. False, with the error text, only before anything was written.
bool write_level_zero_report(ReportSink& out, std::string& error);
