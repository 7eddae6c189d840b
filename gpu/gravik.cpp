// The GPU check module: descriptor, entry function, driver and program.
#include <cstdio>
#include <string>

#include "CLDriverChecker.h"
#include "JsonNode.h"
#include "LZDriverChecker.h"
#include "check_document.h"
#include "check_module.h"
#include "report_sink.h"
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
    bool (*writeReport)(ReportSink&, std::string&);
};

// Level Zero first, then OpenCL; each section is written whatever the other did.
const Backend kBackends[] = {
    {"Level Zero Drivers", LZ_DriverChecker::Initialize, write_level_zero_report},
    {"OpenCL Drivers", CL_DriverChecker::Initialize, write_opencl_report},
};

// A section in one of its three forms. The report goes straight into the
// document; a backend fails, if at all, before it writes anything, and the
// error node then takes the section's place.
void add_backend_section(ReportSink& group, const Backend& backend, std::string& text)
{
    json_object* failed = json_object_new_object();
    if (!backend.initialize(text)) {
        JsonNode::AddJsonNode(failed, backend.section, "ERROR", text, "", 0, std::string("Initialization error"));
        group.Add(failed);
        return;
    }
    DeferredNodeSink section(group, backend.section, "INFO");
    if (!backend.writeReport(section, text)) {
        JsonNode::AddJsonNode(failed, backend.section, "ERROR", "Can't get information from driver", "", 0,
                              std::string());
        group.Add(failed);
        return;
    }
    json_object_put(failed);
    section.Close();
}

// The whole document into sink; text is the backends' working text.
int write_document(PrettyJsonWriter::Sink sink, std::string& text)
{
    DocumentWriter document("GPU", std::move(sink));
    for (const Backend& backend : kBackends)
        add_backend_section(document.Group(), backend, text);
    return document.Finish(0);
}

} // namespace

int test(std::string& text)
{
    std::string document;
    int status = write_document([&document](const char* piece, size_t length) { document.append(piece, length); },
                                text);
    text = std::move(document);
    return status;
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
    // The document goes out as it is made: a large one is never held whole.
    StandardOutput output("gravik", "the document");
    std::string text;
    int status = write_document([&output](const char* piece, size_t length) { output.Write(piece, length); }, text);
    output.Write("\n", 1);
    return output.Close() ? status : kOutputFailureStatus;
}
