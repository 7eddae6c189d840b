#include <gtest/gtest.h>

#include <json-c/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "JsonNode.h"
#include "check_document.h"
#include "command_runner.h"
#include "json_members.h"
#include "module_interface_checks.h"
#include "temp_dir.h"

namespace {

const std::string kLibrary = PROJECT_BINARY_DIR "/gpu/libgravik.so.0";
const std::string kProgram = PROJECT_BINARY_DIR "/gpu/gravik";

TEST(GravikModuleTest, ShowsTheModuleInterface)
{
    expect_module_interface(kLibrary, {"gpu_backend_check", "default,gpu,sysinfo,compile,runtime,host,target", "{}",
                                       "2.0", "gpu_backend_check", "gpu_backend_check_struct"});
    expect_pie_program(kProgram);
}

TEST(GravikModuleTest, ReturnsTheSameWholeDocumentForAnyInputAndEveryRun)
{
    ModuleLibrary module(kLibrary);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    const check_descriptor& check = *module.CheckList()[0];

    char* raw = check.entry(nullptr);
    std::string first(raw);
    delete[] raw;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), '{');
    EXPECT_EQ(first.back(), '}');

    json_object* parsed = json_tokener_parse(first.c_str());
    ASSERT_NE(parsed, nullptr);
    json_object* group = JsonNode::GetObject(parsed, "Value/GPU/Value");
    ASSERT_NE(group, nullptr);
    // Level Zero always comes before OpenCL, and nothing else is there.
    EXPECT_EQ(member_names(group), (std::vector<std::string>{"Level Zero Drivers", "OpenCL Drivers"}));
    json_object_put(parsed);

    EXPECT_EQ(run_check(check, "{\"anything\":{}}"), first);
    EXPECT_EQ(run_check(check, "not even json"), first);
    EXPECT_EQ(run_check(check, nullptr), first);
}

// The capture variable is obeyed only for the host that names itself (its
// process or its parent); inherited by any other host, the check is live.
TEST(GravikModuleTest, ReplaysOnlyForTheHostThatAsks)
{
    const std::string capture = TEST_SOURCE_DIR "/fixtures/captures/rusticl.json";
    TempDir dir;
    for (bool asked : {false, true}) {
        const std::string out = dir.path + "/document";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each in a process of its own: the loaders read their settings once.
            setenv("GRAVIK_REPLAY_CAPTURE", capture.c_str(), 1);
            setenv("GRAVIK_REPLAY_HOST", asked ? std::to_string(getppid()).c_str() : "1", 1);
            ModuleLibrary module(kLibrary);
            char* raw = module.handle != nullptr ? module.CheckList()[0]->entry(nullptr) : nullptr;
            std::ofstream(out) << (raw != nullptr ? raw : "");
            delete[] raw;
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::ifstream in(out);
        const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(document.empty()) << asked;
        EXPECT_EQ(document.find("llvmpipe") != std::string::npos, asked) << document.substr(0, 2000);
    }
}

TEST(GravikModuleTest, ProgramPrintsTheDocumentAndExitsWithItsStatus)
{
    // Neither loader finds a driver: both sections are errors, whatever this
    // machine has installed. Read once per process, so set before either
    // loader starts, for the program and the library alike.
    TempDir empty;
    setenv("OCL_ICD_VENDORS", empty.path.c_str(), 1);
    setenv("ZE_ENABLE_ALT_DRIVERS", (empty.path + "/libze_none.so").c_str(), 1);
    std::string output;
    int status = run_command(kProgram.c_str(), output, "Cannot open pipe");
    ASSERT_GE(output.size(), 3u);
    EXPECT_EQ(output.back(), '\n');
    std::string document = output.substr(0, output.size() - 1);
    EXPECT_EQ(document.front(), '{');
    EXPECT_EQ(document.back(), '}');
    EXPECT_EQ(status, 3);
    json_object* parsed = json_tokener_parse(document.c_str());
    for (const char* section : {"Level Zero Drivers", "OpenCL Drivers"})
        EXPECT_STREQ(json_object_get_string(
                         JsonNode::GetObject(parsed, std::string("Value/GPU/Value/") + section + "/RetVal")),
                     "ERROR")
            << section;
    json_object_put(parsed);

    ModuleLibrary module(kLibrary);
    ASSERT_NE(module.handle, nullptr) << dlerror();
    EXPECT_EQ(run_check(*module.CheckList()[0], nullptr), document);
}

} // namespace
