// The GPU check module: descriptor, entry function, driver and program.
#include <cstdio>
#include <string>

#include "CLDriverChecker.h"
#include "JsonNode.h"
#include "LZDriverChecker.h"
#include "check_document.h"
#include "check_module.h"
#include "standard_output.h"

CHECK_EXPORT char* gpu_backend_check(const char* input);

extern "C" {
CHECK_VISIBLE check_descriptor gpu_backend_check_struct = {
    "gpu_backend_check",
    "GetData",
    "default,gpu,sysinfo,compile,runtime,host,target",
    "This check shows information from OpenCL and LevelZero drivers.",
    "{}",
    "user",
    10,
    "2.0",
    gpu_backend_check,
};
}

CHECK_MODULE_INTERFACE(gpu_backend_check_struct)

namespace {

struct Backend {
    const char* section;
    bool (*initialize)(std::string&);
    void (*getDriverInfo)(std::string&);
};

// Level Zero first, then OpenCL; each section is written whatever the other did.
const Backend kBackends[] = {
    {"Level Zero Drivers", LZ_DriverChecker::Initialize, LZ_DriverChecker::GetDriverInfo},
    {"OpenCL Drivers", CL_DriverChecker::Initialize, CL_DriverChecker::GetDriverInfo},
};

void add_backend_section(json_object* group, const Backend& backend, std::string& text)
{
    if (!backend.initialize(text)) {
        JsonNode::AddJsonNode(group, backend.section, "ERROR", text, "", 0, std::string("Initialization error"));
        return;
    }
    backend.getDriverInfo(text);
    json_object* report = json_tokener_parse(text.c_str());
    if (report == nullptr) {
        JsonNode::AddJsonNode(group, backend.section, "ERROR", "Can't get information from driver", "", 0,
                              std::string());
        return;
    }
    JsonNode::AddJsonNode(group, backend.section, "INFO", report);
}

} // namespace

int test(std::string& text)
{
    {
        CheckDocument document("GPU");
        for (const Backend& backend : kBackends)
            add_backend_section(document.Group(), backend, text);
        text = document.Text();
    } // the tree is released before the scan
    return scan_status(text, 0);
}

char* gpu_backend_check(const char* /*input: the check needs none*/)
{
    std::string text;
    test(text);
    return copy_document(text);
}

namespace {

constexpr int kUsageError = 4;

const char kUsage[] =
    "Usage: gravik [--help | --version]\n"
    "Reports what the Level Zero and OpenCL stacks see, as one JSON document on\n"
    "standard output.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: the most severe finding (0 INFO, 1 WARNING, 2 FAIL, 3 ERROR);\n"
    "4 for a usage error; 5 when the output cannot be written.\n";

// Answers the one argument instead of running the check; the exit status.
int answer_argument(const std::string& argument)
{
    std::string text;
    if (argument == "--help") {
        text = kUsage;
    } else if (argument == "--version") {
        text = std::string("gravik ") + GRAVIK_VERSION + " (check " + gpu_backend_check_struct.name + " " +
               gpu_backend_check_struct.version + ")\n";
    } else {
        std::fprintf(stderr, "gravik: unknown argument '%s'\nTry 'gravik --help'.\n", argument.c_str());
        return kUsageError;
    }
    return write_standard_output("gravik", "the text", text) ? 0 : kOutputFailureStatus;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fputs("gravik: too many arguments\nTry 'gravik --help'.\n", stderr);
        return kUsageError;
    }
    if (argc == 2)
        return answer_argument(argv[1]);
    std::string text;
    int status = test(text);
    text += '\n';
    if (!write_standard_output("gravik", "the document", text))
        return kOutputFailureStatus;
    return status;
}
