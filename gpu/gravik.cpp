// The GPU check module: descriptor, entry function, driver and program.
#include <cstdio>
#include <string>

#include "CLDriverChecker.h"
#include "JsonNode.h"
#include "LZDriverChecker.h"
#include "check_document.h"
#include "check_module.h"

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

int main()
{
    std::string text;
    int status = test(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return status;
}
