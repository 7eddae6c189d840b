/*
 * Compares the checker's OpenCL report, parsed into a json-c tree, with tables of expected rows,
 * checking member order and value types as well as values. A test calls use_fake_data first, takes
 * the text from opencl_report_text, turns it into a tree with parse_json and hands the root to
 * expect_all_properties_report, which passes the platform and device objects on to expect_rows.
 * The root's JsonPtr owns the whole tree; the pointers that at gives are borrowed from it and must
 * not outlive it.
 */
#pragma once
// What the OpenCL tests share: pointing the fake driver at a data file,
// reading the report back, and the device report that all_properties.json
// must give.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CLDriverChecker.h"
#include "JsonNode.h"
#include "json_members.h"

// json_object_put drops one reference, and dropping the root's last one also lets go of its
// children. So only the root belongs in a JsonPtr; wrapping a node found through at would release
// it twice.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

// The slash is added here, so a name such as all_properties.json is given without one in front.
inline std::string opencl_fixture(const std::string& name) { return std::string(OPENCL_FIXTURES) + "/" + name; }

// The fake reads its data at its first call, so this goes before any query.
inline void use_fake_data(const std::string& fixture)
{
    // setenv copies the string, so the temporary path may die at the end of this statement. The
    // final 1 replaces a value left by an earlier test.
    setenv("FAKE_OPENCL_DATA", opencl_fixture(fixture).c_str(), 1);
}

// Binds the loader and gives the platform report text (or its error text).
inline std::string opencl_report_text()
{
    std::string text;
    // On failure the same string carries the reason, which becomes the test's failure message.
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller still runs on with
    // an empty text.
    if (!CL_DriverChecker::Initialize(text)) {
        ADD_FAILURE() << text;
        return std::string();
    }
    CL_DriverChecker::GetDriverInfo(text);
    return text;
}

// Text that is not JSON gives an empty JsonPtr rather than an error, so callers check for null
// before they look inside.
inline JsonPtr parse_json(const std::string& text) { return JsonPtr(json_tokener_parse(text.c_str())); }

// Path steps are separated by slashes, as in "Platform # 0/Value". A key that itself holds a slash
// can't be reached this way.
inline json_object* at(json_object* root, const std::string& path) { return JsonNode::GetObject(root, path); }

inline std::string text_at(json_object* root, const std::string& path)
{
    json_object* value = at(root, path);
    // The placeholder keeps a null out of std::string and puts the path into the failure message,
    // such as "<missing Device number/RetVal>". A JSON null is also a null pointer in json-c, so
    // it reads as missing too.
    return value != nullptr ? json_object_get_string(value) : "<missing " + path + ">";
}


// One expected node of a report: a text value, or a number when text is null.
struct ExpectedRow {
    // Only the pointer is kept, so the text must outlive the row; the tables here use string
    // literals.
    const char* key;
    unsigned verbosity; // 0: no "Verbosity" member
    const char* text;
    // Not looked at when text is set; the tables then put 0 here.
    uint64_t number;
};

// Checks that the object holds exactly these nodes, in this order, each with
// only "Verbosity" (when set), "RetVal" "INFO" and its value; then the
// trailing members, which are checked elsewhere.
inline void expect_rows(json_object* object, const std::vector<ExpectedRow>& rows,
                        const std::vector<std::string>& trailing = {})
{
    std::vector<std::string> keys;
    for (const ExpectedRow& row : rows)
        keys.push_back(row.key);
    keys.insert(keys.end(), trailing.begin(), trailing.end());
    // One comparison catches missing, extra and reordered members. It has to be an ASSERT, since
    // the loop below relies on each key being there; it leaves only this function, and the caller
    // goes on.
    ASSERT_EQ(member_names(object), keys);
    for (const ExpectedRow& row : rows) {
        SCOPED_TRACE(row.key);
        // Not a path: "Max number of read/write image args" holds a slash.
        json_object* node = json_object_object_get(object, row.key);
        // Order counts here too: verbosity 0 expects RetVal, Value, while verbosity 2 expects
        // Verbosity, RetVal, Value, hence the insert at the front.
        std::vector<std::string> members = {"RetVal", "Value"};
        if (row.verbosity != 0) {
            members.insert(members.begin(), "Verbosity");
            EXPECT_EQ(json_object_get_int64(at(node, "Verbosity")), row.verbosity);
        }
        EXPECT_EQ(member_names(node), members);
        EXPECT_STREQ(json_object_get_string(at(node, "RetVal")), "INFO");
        json_object* value = at(node, "Value");
        if (row.text != nullptr) {
            // The type is checked first because json-c converts on reading: the number 96 read as
            // a string gives "96" and would pass for text. A wrong type ends the function, so
            // later rows go unchecked.
            ASSERT_TRUE(json_object_is_type(value, json_type_string));
            EXPECT_STREQ(json_object_get_string(value), row.text);
        } else {
            ASSERT_TRUE(json_object_is_type(value, json_type_int));
            // Read as 64 bits because sizes such as 17179869184 don't fit in 32.
            EXPECT_EQ(json_object_get_uint64(value), row.number);
        }
    }
}

// Works on its own copy, so the shared table stays whole for other tests. The remaining rows keep
// their order, which expect_rows depends on, and keys that match no row are ignored. Leaving out
// "Type" and "Name" from the 64 device rows gives 62, starting with "Vendor".
inline std::vector<ExpectedRow> without(std::vector<ExpectedRow> rows, const std::set<std::string>& keys)
{
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const ExpectedRow& row) { return keys.count(row.key); }),
               rows.end());
    return rows;
}

// The platform of all_properties.json.
inline const std::vector<ExpectedRow> kAllPropertiesPlatform = {
    {"Name", 0, "Fake Platform A", 0},
    {"Vendor", 2, "Fake Vendor Inc.", 0},
    {"Version", 0, "OpenCL 3.0 fake-platform", 0},
    {"Profile", 2, "FULL_PROFILE", 0},
    {"Extensions", 1, "cl_khr_icd cl_khr_fp64", 0},
};

// The 64 rows of the device of all_properties.json, in report order.
inline const std::vector<ExpectedRow> kAllPropertiesDevice = {
    {"Type", 0, "GPU", 0},
    {"Name", 0, "Fake GPU 0", 0},
    {"Vendor", 2, "Fake Vendor Inc.", 0},
    {"Version", 0, "OpenCL 3.0 fake-device", 0},
    {"Profile", 2, "EMBEDDED_PROFILE", 0},
    {"Driver version", 2, "23.17.1", 0},
    {"Extensions", 1, "cl_khr_fp64 cl_khr_int64_base_atomics", 0},
    {"Max compute units", 1, nullptr, 96},
    {"Max work item dimensions", 1, nullptr, 3},
    {"Max work item sizes", 1, "1024,512,64", 0},
    {"Max work group size", 1, nullptr, 1024},
    {"Preferred vector width for char", 2, nullptr, 11},
    {"Preferred vector width for short", 2, nullptr, 12},
    {"Preferred vector width for half", 2, nullptr, 13},
    {"Preferred vector width for int", 2, nullptr, 14},
    {"Preferred vector width for long", 2, nullptr, 15},
    {"Preferred vector width for float", 2, nullptr, 16},
    {"Preferred vector width for double", 2, nullptr, 17},
    {"Native vector width for char", 2, nullptr, 21},
    {"Native vector width for short", 2, nullptr, 22},
    {"Native vector width for half", 2, nullptr, 23},
    {"Native vector width for int", 2, nullptr, 24},
    {"Native vector width for long", 2, nullptr, 25},
    {"Native vector width for float", 2, nullptr, 26},
    {"Native vector width for double", 2, nullptr, 27},
    {"Max clock frequency (MHz)", 2, nullptr, 2100},
    {"Address bits", 2, nullptr, 64},
    {"Max memory allocation size (bytes)", 2, nullptr, 4294967296},
    {"Image support", 2, "Yes", 0},
    {"Max number of read image args", 2, nullptr, 129},
    {"Max number of write image args", 2, nullptr, 65},
    {"Max number of read/write image args", 2, nullptr, 33},
    {"Max width of 2D image (pixels)", 2, nullptr, 16384},
    {"Max height of 2D image (pixels)", 2, nullptr, 8192},
    {"Max width of 3D image (pixels)", 2, nullptr, 2048},
    {"Max height of 3D image (pixels)", 2, nullptr, 1023},
    {"Max depth of 3D image (pixels)", 2, nullptr, 511},
    {"Max number of samplers", 2, nullptr, 18},
    {"Max parameter size (bytes)", 2, nullptr, 4352},
    {"Base address alignment (bits)", 2, nullptr, 4096},
    {"The smallest alignment (bytes)", 2, nullptr, 127},
    {"Denorms are supported", 2, "Yes", 0},
    {"INF and quiet NaNs are supported", 2, "No", 0},
    {"Round to nearest even supported", 2, "Yes", 0},
    {"Round to zero supported", 2, "Yes", 0},
    {"Round to infinity supported", 2, "No", 0},
    {"IEEE754-2008 fused multiply-add supported", 2, "Yes", 0},
    {"Global memory cache type", 2, "read only", 0},
    {"Size of global memory cache line (bytes)", 2, nullptr, 128},
    {"Size of global memory cache (bytes)", 2, nullptr, 3145728},
    {"Size of global device memory (bytes)", 2, nullptr, 17179869184},
    {"Max size of constant buffer (bytes)", 2, nullptr, 65536},
    {"Max number of constant arguments", 2, nullptr, 9},
    {"Local memory type", 2, "global", 0},
    {"Local memory size (bytes)", 2, nullptr, 32768},
    {"Error correction support", 2, "Yes", 0},
    {"Profiling timer resolution (ns)", 2, nullptr, 83},
    {"Device available", 2, "Yes", 0},
    {"Compiler available", 2, "No", 0},
    {"Little endian", 2, "Yes", 0},
    {"Can execute OpenCL kernels", 2, "Yes", 0},
    {"Can execute OpenCL native kernels", 2, "Yes", 0},
    {"Out-of-order supported", 2, "No", 0},
    {"Profiling of command-queue enabled", 2, "Yes", 0},
};

// The whole report of all_properties.json, through whichever library.
inline void expect_all_properties_report(json_object* report)
{
    // Stops here on the null that parse_json gives for unreadable text.
    ASSERT_NE(report, nullptr);
    // The parentheses around the vector are needed: the preprocessor doesn't group by braces, so
    // the commas would otherwise split the macro's arguments.
    EXPECT_EQ(member_names(report), (std::vector<std::string>{"Platform number", "Platform # 0"}));
    using Names = std::vector<std::string>;
    EXPECT_EQ(member_names(at(report, "Platform number")), (Names{"RetVal", "Value"}));
    EXPECT_EQ(json_object_get_int64(at(report, "Platform number/Value")), 1);
    EXPECT_EQ(member_names(at(report, "Platform # 0")), (Names{"Command", "RetVal", "Value"}));
    EXPECT_EQ(text_at(report, "Platform # 0/Command"),
              "clGetPlatformInfo(platform, CL_PLATFORM_NAME, 0, NULL, &parameterSize)");
    json_object* platform = at(report, "Platform # 0/Value");
    // "Devices" is passed as trailing because its Value is an object, not the text or number that
    // a row can describe; the lines below check it.
    expect_rows(platform, kAllPropertiesPlatform, {"Devices"});
    EXPECT_EQ(member_names(at(platform, "Devices")), (std::vector<std::string>{"RetVal", "Value"}));
    json_object* devices = at(platform, "Devices/Value");

    EXPECT_EQ(member_names(devices), (std::vector<std::string>{"Device number", "Device # 0"}));
    // Unlike "Platform number", this node also carries the Command that produced it.
    EXPECT_EQ(member_names(at(devices, "Device number")), (Names{"Command", "RetVal", "Value"}));
    EXPECT_EQ(text_at(devices, "Device number/RetVal"), "INFO");
    EXPECT_EQ(text_at(devices, "Device number/Command"),
              "clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)");
    EXPECT_EQ(json_object_get_int64(at(devices, "Device number/Value")), 1);
    EXPECT_EQ(member_names(at(devices, "Device # 0")), (std::vector<std::string>{"Command", "RetVal", "Value"}));
    EXPECT_EQ(text_at(devices, "Device # 0/Command"),
              "clGetDeviceInfo(deviceId, CL_DEVICE_TYPE, 0, NULL, &parameterSize)");
    // With no trailing members, the device object must hold the table's rows and nothing more.
    expect_rows(at(devices, "Device # 0/Value"), kAllPropertiesDevice);
}
