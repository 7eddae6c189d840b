// The Level Zero section of the whole GPU document, from the built program,
// with the loader found the ways a machine may offer it.
#include <gtest/gtest.h>

#include "JsonNode.h"
#include "command_runner.h"
#include "scenario.h"

namespace {

const char kSection[] = "GPU/Value/Level Zero Drivers";

// Runs the GPU program with the library path given (none when empty).
std::string run_gravik(const std::string& libraryPath)
{
    std::string command = LZ_GRAVIK;
    if (!libraryPath.empty())
        command = "LD_LIBRARY_PATH=" + shell_quote(libraryPath) + " " + command;
    std::string output;
    run_command(command.c_str(), output, "Cannot open pipe");
    return output;
}

// The Message of a Level Zero section that failed to initialise; checks the
// prefix every such message has.
std::string initialization_error(const Json& document)
{
    json_object* section = JsonNode::GetObject(document.Root(), std::string("Value/") + kSection);
    EXPECT_STREQ(json_object_get_string(JsonNode::GetObject(section, "Value")), "Initialization error");
    const char* found = json_object_get_string(JsonNode::GetObject(section, "Message"));
    std::string message = found != nullptr ? found : "";
    EXPECT_EQ(message.rfind("Level Zero library initialization error: ", 0), 0u) << message;
    return message;
}

TEST(LevelZeroProgram, FirstDriverVersionIsAtItsDocumentPath)
{
    LzScenario scenario("one-gpu.json");
    LzScenario::UseRealLoader();
    Json document(run_gravik(""));
    // The path that the product check reads, from the group node down.
    json_object* group = JsonNode::GetObject(document.Root(), "Value");
    EXPECT_STREQ(json_object_get_string(JsonNode::GetObject(
                     group, "GPU/Value/Level Zero Drivers/Value/Driver # 0/Value/Driver version/Value")),
                 "1.3.18987");
}

TEST(LevelZeroProgram, RuntimeOnlyLoaderIsFoundByItsVersionedName)
{
    LzScenario scenario("one-gpu.json");
    LzScenario::UseRealLoader();
    Json document(run_gravik(LZ_RUNTIME_ONLY_DIR));
    EXPECT_EQ(document.At(std::string("Value/") + kSection, "RetVal"), R"j("INFO")j");
    EXPECT_EQ(document.At(std::string("Value/") + kSection + "/Value/Driver # 0/Value/API version", "Value"),
              R"j("1.3")j");
}

TEST(LevelZeroProgram, UnloadableLoaderIsAnInitializationError)
{
    LzScenario scenario("one-gpu.json");
    Json document(run_gravik(LZ_NO_LOADER_DIR));
    std::string message = initialization_error(document);
    EXPECT_NE(message.find("libze_loader.so.1"), std::string::npos) << message;
    // The other backend still answers.
    EXPECT_NE(JsonNode::GetObject(document.Root(), "Value/GPU/Value/OpenCL Drivers"), nullptr);
}

TEST(LevelZeroProgram, LoaderWithoutAnEntryPointNamesIt)
{
    LzScenario scenario("one-gpu.json");
    Json document(run_gravik(LZ_STANDIN_WITHOUT_ZEDEVICEGET_DIR));
    std::string message = initialization_error(document);
    EXPECT_NE(message.find("undefined symbol: zeDeviceGet"), std::string::npos) << message;
}

} // namespace
