// The stack check module: descriptor, entry function, driver and program.
// It says, layer by layer from the PCI bus up to the loaders, why a GPU,
// platform or driver is missing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JsonNode.h"
#include "access_layer.h"
#include "bus_layer.h"
#include "check_document.h"
#include "check_module.h"
#include "icd_layer.h"
#include "level_zero_layer.h"
#include "stack_cause.h"
#include "standard_output.h"

CHECK_EXPORT char* gpu_stack_check(const char* input);

extern "C" {
CHECK_VISIBLE check_descriptor gpu_stack_check_struct = {
    "gpu_stack_check",
    "GetData",
    "default,gpu,sysinfo,runtime,host",
    "This check says why a GPU, platform or driver is missing, from the PCI bus up to the loaders.",
    "{}",
    "user",
    30,
    "1.0",
    gpu_stack_check,
};
}

CHECK_MODULE_INTERFACE(gpu_stack_check_struct)

std::string stack_document()
{
    // From the bus up: each layer judges with what the ones below found.
    const BusFacts bus = read_bus();
    const AccessFacts access = read_access(bus);
    const IcdFacts icds = read_icds();
    const LevelZeroFacts levelZero = read_level_zero();

    // Without a GPU, a GPU driver that finds none is what the machine gives.
    const std::string nothingToFind =
        !bus.readable || !bus.gpus.empty() ? ""
        : access.nodes.empty()             ? "no GPU on the bus and no render node"
                                           : "no GPU on the bus";
    Problems problems;
    const struct {
        const char* name;
        json_object* group;
    } layers[] = {
        {"Bus and Kernel", bus_group(bus, problems)},
        {"Access", access_group(access, problems)},
        {"OpenCL ICDs", icd_group(icds, nothingToFind, problems)},
        {"Level Zero Drivers", level_zero_group(levelZero, nothingToFind, problems)},
    };
    CheckDocument document("STACK");
    const Cause cause = explain(bus_summary(bus), problems);
    JsonNode::AddJsonNode(document.Group(), "Cause", status_text(cause.status), cause.sentence);
    for (const auto& layer : layers)
        JsonNode::AddJsonNode(document.Group(), layer.name, "INFO", layer.group);
    return document.Text();
}

char* gpu_stack_check(const char* /*input: the check needs none*/)
{
    return copy_document(stack_document());
}

namespace {

constexpr int kUsageError = 4;

const char kUsage[] =
    "Usage: gpuwhy [--job-user NAME] [--help | --version]\n"
    "Says why a GPU, platform or driver is missing: the PCI bus and kernel\n"
    "drivers, access to the render nodes, the OpenCL ICD files and the Level\n"
    "Zero drivers, as one JSON document on standard output.\n"
    "\n"
    "  --job-user NAME  also judge, by owner, group and mode, whether user NAME\n"
    "                   (the one jobs run as) may open each render node\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: the most severe finding (0 INFO, 1 WARNING, 2 FAIL, 3 ERROR);\n"
    "4 for a usage error; 5 when the output cannot be written.\n";

int usage_error(const std::string& text)
{
    std::fprintf(stderr, "gpuwhy: %s\nTry 'gpuwhy --help'.\n", text.c_str());
    return kUsageError;
}

} // namespace

int main(int argc, char** argv)
{
    int next = 1;
    if (argc >= 2 && std::string(argv[1]) == "--job-user") {
        if (argc < 3 || argv[2][0] == '\0')
            return usage_error("--job-user needs a user name");
        setenv("GPUWHY_JOB_USER", argv[2], 1);
        next = 3;
    }
    if (next < argc) {
        const std::string option = argv[next];
        if (next + 1 < argc)
            return usage_error("too many arguments");
        std::string text;
        if (option == "--help")
            text = kUsage;
        else if (option == "--version")
            text = std::string("gpuwhy ") + GPUWHY_VERSION + " (check " + gpu_stack_check_struct.name + " " +
                   gpu_stack_check_struct.version + ")\n";
        else
            return usage_error("unknown argument '" + option + "'");
        return write_standard_output("gpuwhy", "the text", text) ? 0 : kOutputFailureStatus;
    }
    const std::string document = stack_document();
    const int status = scan_status(document, 0);
    return write_standard_output("gpuwhy", "the document", document + "\n") ? status : kOutputFailureStatus;
}
