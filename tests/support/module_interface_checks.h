/*
 * Loads a module through ModuleLibrary and compares it with an ExpectedDescriptor: first the
 * descriptor in memory, then the version text, and last the library file itself as nm and readelf
 * show it. An ASSERT_ ends the function at once, which guards the lines that would dereference a
 * null pointer, while an EXPECT_ lets the later comparisons run. A second function reads a
 * program's ELF header to see how it was linked.
 */
#pragma once
// What every check module library must show a host, checked the same way for
// each module.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "module_library.h"

struct ExpectedDescriptor {
    const char* name;
    const char* tags;
    const char* requiredData;
    const char* version;
    const char* entryName;
    const char* descriptorName;
    // Exported beyond the interface every module has (prepare_check).
    std::vector<std::string> optionalExports = {};
};

inline void expect_module_interface(const std::string& libraryPath, const ExpectedDescriptor& expected)
{
    ModuleLibrary module(libraryPath);
    ASSERT_NE(module.handle, nullptr) << dlerror();

    check_descriptor** list = module.CheckList();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr) << "exactly one descriptor, then the end of the list";
    // The list has to point at the exported object itself, not at a copy of it.
    EXPECT_EQ(static_cast<void*>(list[0]), module.Symbol<void*>(expected.descriptorName));

    // Read back by byte offset, as a host written in another language would.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(list[0]);
    // Texts start every 500 bytes from 0 to 2500, the number sits at 3000, one more text at 3004
    // and the pointer at 3504 = 3004 + 500. The text at 1500 is not compared, only checked for its
    // zero fill below.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 0), expected.name);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 500), "GetData");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1000), expected.tags);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 2000), expected.requiredData);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 2500), "user");
    int32_t number;
    std::memcpy(&number, bytes + 3000, sizeof number);
    EXPECT_EQ(number, 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 3004), expected.version);
    void* entry;
    std::memcpy(&entry, bytes + 3504, sizeof entry);
    EXPECT_EQ(entry, module.Symbol<void*>(expected.entryName));
    // Text fields are zero-filled up to their 500th byte.
    for (size_t field = 0; field < 6; ++field) {
        const char* text = reinterpret_cast<const char*>(bytes + field * 500);
        for (size_t i = std::strlen(text); i < 500; ++i)
            ASSERT_EQ(text[i], '\0') << "field at " << field * 500;
    }

    char* first = module.ApiVersion();
    char* second = module.ApiVersion();
    // Two calls give the same address, that of the exported api_version, so a caller gets a shared
    // text and not a new allocation to free.
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<void*>(first), module.Symbol<void*>("api_version"));
    EXPECT_STREQ(first, "0.1");

    // Only the interface leaves the library.
    std::string symbols;
    std::string command = "nm -D --defined-only " + shell_quote(libraryPath) + " | awk '{print $3}'";
    // The pipeline's status is awk's, so a failing nm shows up as an empty set in the comparison
    // below.
    ASSERT_EQ(run_command(command.c_str(), symbols, "Cannot open pipe"), 0);
    std::set<std::string> exported;
    std::istringstream lines(symbols);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            exported.insert(line);
    std::set<std::string> interface = {"get_check_list", "get_api_version", expected.entryName,
                                       expected.descriptorName, "api_version"};
    interface.insert(expected.optionalExports.begin(), expected.optionalExports.end());
    EXPECT_EQ(exported, interface);

    std::string soname;
    command = "readelf -d " + shell_quote(libraryPath) + " | grep SONAME";
    ASSERT_EQ(run_command(command.c_str(), soname, "Cannot open pipe"), 0);
    // The part after the last slash: "/build/libx.so.0" gives "libx.so.0". Without a slash, npos +
    // 1 is 0 and the whole text stays.
    std::string expectedSoname = libraryPath.substr(libraryPath.rfind('/') + 1);
    EXPECT_NE(soname.find("[" + expectedSoname + "]"), std::string::npos) << soname;
}

inline void expect_pie_program(const std::string& programPath)
{
    std::string header;
    std::string command = "readelf -h " + shell_quote(programPath) + " | grep 'Type:'";
    ASSERT_EQ(run_command(command.c_str(), header, "Cannot open pipe"), 0);
    // A program linked for a fixed address shows EXEC here.
    EXPECT_NE(header.find("DYN"), std::string::npos) << "a position-independent executable: " << header;
}
