// The GPU check module: descriptor, entry function, driver and program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CLDriverChecker.h"
#include "JsonNode.h"
#include "LZDriverChecker.h"
#include "atomic_file.h"
#include "driver_journal.h"
#include "check_document.h"
#include "check_module.h"
#include "program_answers.h"
#include "report_sink.h"
#include "stack_replay.h"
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
    // A host that replays a capture names it; a capture that cannot be
    // replayed makes both sections say why.
    static bool replaying = false;
    if (const char* capture = capture_the_host_replays(); capture != nullptr && !replaying) {
        std::string ignored;
        DriverJournal::StartReplay(capture, ignored);
        replaying = true;
    }
    std::string text;
    test(text);
    return copy_document(text);
}

namespace {

const char kUsage[] =
    "Usage: gravik [--capture FILE | --replay FILE | --help | --version]\n"
    "Reports what the Level Zero and OpenCL stacks see, as one JSON document on\n"
    "standard output.\n"
    "\n"
    "  --capture FILE  also write every driver call and its answer to FILE, for\n"
    "                  someone else to replay; FILE holds no environment and no\n"
    "                  host name\n"
    "  --replay FILE   print the document of the machine that made the capture\n"
    "                  FILE, with its exit status; this machine's drivers are not\n"
    "                  loaded\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: the most severe finding (0 INFO, 1 WARNING, 2 FAIL, 3 ERROR);\n"
    "4 for a usage error; 5 when the output or the capture cannot be written;\n"
    "6 when the capture to replay cannot be read or is not one; 7 when this\n"
    "machine cannot replay (no replay drivers or no loaders).\n";

int usage_error(const std::string& text) { return ::usage_error("gravik", text); }

// The check, its document streamed to standard output.
int run_check()
{
    // The document goes out as it is made: a large one is never held whole.
    StandardOutput output("gravik", "the document");
    std::string text;
    int status = write_document([&output](const char* piece, size_t length) { output.Write(piece, length); }, text);
    output.Write("\n", 1);
    return output.Close() ? status : kOutputFailureStatus;
}

int capture(const std::string& file)
{
    DriverJournal::StartCapture();
    int status = run_check();
    // The stack check's facts join the driver answers, once the GPU check is done.
    Capture captured = DriverJournal::Captured();
    capture_stack_facts(captured);
    std::string error;
    if (!replace_file(file, capture_text(captured), error)) {
        std::fprintf(stderr, "gravik: cannot write the capture: %s\n", error.c_str());
        return kOutputFailureStatus;
    }
    return status;
}

int replay(const std::string& file)
{
    std::string error;
    switch (DriverJournal::StartReplay(file, error)) {
    case DriverJournal::ReplayProblem::None:
        return run_check();
    case DriverJournal::ReplayProblem::Capture:
        std::fprintf(stderr, "gravik: cannot replay %s: %s\n", file.c_str(), error.c_str());
        return kBadCaptureStatus;
    case DriverJournal::ReplayProblem::Machine:
        std::fprintf(stderr, "gravik: cannot replay here: %s\n", error.c_str());
        return kCannotReplayStatus;
    }
    return kCannotReplayStatus;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return run_check();
    const std::string option = argv[1];
    if (option == "--capture" || option == "--replay") {
        if (argc != 3 || argv[2][0] == '\0')
            return usage_error(argc < 3 || argv[2][0] == '\0' ? option + " needs a file name" : "too many arguments");
        return option == "--capture" ? capture(argv[2]) : replay(argv[2]);
    }
    if (argc > 2)
        return usage_error("too many arguments");
    return answer_help_or_version("gravik", GRAVIK_VERSION, gpu_backend_check_struct, kUsage, option);
}
