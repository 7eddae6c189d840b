// The stack check module: descriptor, entry function, driver and program.
// It says, layer by layer from the PCI bus up to the loaders, why a GPU,
// platform or driver is missing.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "capture_file.h"
#include "check_document.h"
#include "check_module.h"
#include "driver_journal.h"
#include "program_answers.h"
#include "stack_document.h"
#include "stack_replay.h"
#include "standard_output.h"

// Declared ahead of the descriptor below, which stores this function's address.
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
    // A replayed group takes the place of the live one, and this machine is then not read for it.
    // Both go through stack_document_around, so a replay and a live run are wrapped alike.
    if (std::optional<std::string> replayed = replayed_stack_group())
        return stack_document_around(*replayed);
    return stack_document_around(stack_group_text());
}

char* gpu_stack_check(const char* /*input: the check needs none*/)
{
    // The string is a temporary that ends with this statement, so its text has to be copied before
    // a pointer to it can be returned.
    return copy_document(stack_document());
}

namespace {

const char kUsage[] =
    "Usage: gpuwhy [--job-user NAME] [--replay FILE | --help | --version]\n"
    "Says why a GPU, platform or driver is missing: the PCI bus and kernel\n"
    "drivers, access to the render nodes, the OpenCL ICD files and the Level\n"
    "Zero drivers, as one JSON document on standard output.\n"
    "\n"
    "  --job-user NAME  also judge, by owner, group and mode, whether user NAME\n"
    "                   (the one jobs run as) may open each render node\n"
    "  --replay FILE    print the stack facts that gravik --capture kept in FILE,\n"
    "                   not this machine's\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: the most severe finding (0 INFO, 1 WARNING, 2 FAIL, 3 ERROR);\n"
    "4 for a usage error; 5 when the output cannot be written; 6 when the capture\n"
    "to replay cannot be read or is not one.\n";

// Hides the shared function of the same name to fill in the program's name. The leading :: is
// needed, because inside this namespace the plain name finds only this one-argument version.
int usage_error(const std::string& text) { return ::usage_error("gpuwhy", text); }

} // namespace

int main(int argc, char** argv)
{
    // Index of the first argument not yet used up. With "gpuwhy --job-user ann --replay f", argc
    // is 5 and next becomes 3, so 3 + 2 == argc lets --replay through as the last pair.
    int next = 1;
    if (argc >= 2 && std::string(argv[1]) == "--job-user") {
        if (argc < 3 || argv[2][0] == '\0')
            return usage_error("--job-user needs a user name");
        // The name travels through the environment, so it must be set before stack_document()
        // runs.
        setenv("GPUWHY_JOB_USER", argv[2], 1);
        next = 3;
    }
    if (next + 2 == argc && std::string(argv[next]) == "--replay" && argv[next + 1][0] != '\0') {
        // Checked here, so that a capture that is not one is one line.
        Capture capture;
        std::string error;
        if (!read_capture(argv[next + 1], capture, error)) {
            std::fprintf(stderr, "gpuwhy: cannot replay %s: %s\n", argv[next + 1], error.c_str());
            return kBadCaptureStatus;
        }
        setenv(kReplayCaptureVariable, argv[next + 1], 1);
        setenv(kReplayHostVariable, std::to_string(getpid()).c_str(), 1);
        // Marks the arguments as used up, which skips the option handling below and goes straight
        // to the document.
        next = argc;
    }
    if (next < argc) {
        const std::string option = argv[next];
        if (next + 1 < argc)
            return usage_error("too many arguments");
        if (option == "--replay")
            return usage_error("--replay needs a file name");
        return answer_help_or_version("gpuwhy", GPUWHY_VERSION, gpu_stack_check_struct, kUsage, option);
    }
    const std::string document = stack_document();
    const int status = scan_status(document, 0);
    // The exit status comes from the document's own findings, but a failed write replaces it, so a
    // caller does not take a finding's status for output that never arrived.
    return write_standard_output("gpuwhy", "the document", document + "\n") ? status : kOutputFailureStatus;
}
