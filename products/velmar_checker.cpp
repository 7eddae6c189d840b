// The product check module: descriptor, entry function, driver and program.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "AptChecker.h"
#include "BInstallerChecker.h"
#include "DependencyChecker.h"
#include "check_document.h"
#include "check_module.h"
#include "document_text.h"
#include "product_list.h"
#include "program_answers.h"

CHECK_EXPORT char* app_check(const char* input);
CHECK_EXPORT void prepare_check(const char* name);

extern "C" {
CHECK_VISIBLE check_descriptor app_check_struct = {
    "velmar_app_check",
    "GetData",
    "default,sysinfo,compile,runtime,host,target",
    "This check shows version information of installed Velmar products.",
    "{\"GPU\":{}}",
    "user",
    10,
    "1.0",
    app_check,
};
}

CHECK_MODULE_INTERFACE(app_check_struct)

namespace {

const char kProducts[] = "Velmar Products";
const char kDependency[] = "Velmar Product Dependency";
const char kDependencyCommand[] = "Parse dependency database from diagnostics utility folder";
const char kInitializationError[] = "Initialization error";

const char kInstallerCommand[] = "Parse installed velmar caches";
const char kPackagesCommand[] = "Parse installed dpkg packages";
const char kBothSourcesCommand[] = "Parse installed velmar caches and installed dpkg packages";

std::string nothing_discovered(const std::string& installerList, const std::string& packageList)
{
    std::string text = "No installed Velmar products are discovered. Additional information: \n";
    if (!installerList.empty())
        text += installerList + "\n";
    if (!packageList.empty())
        text += packageList;
    return text;
}

void write_products(ReportSink& app, bool fromInstaller, bool fromPackages, const ProductList& list)
{
    const char* command = fromInstaller && fromPackages ? kBothSourcesCommand
                          : fromInstaller               ? kInstallerCommand
                                                        : kPackagesCommand;
    app.BeginNode(kProducts, "INFO", "", command, 0);
    list.Write(app);
    app.EndNode();
}

void write_dependency_findings(ReportSink& app, const std::string& gpuDocument, const ProductList& list,
                               std::string& text, int& status)
{
    if (!DependencyChecker::Initialize(text)) {
        app.AddText(kDependency, "ERROR", text, kDependencyCommand, 0, kInitializationError);
        status = 3;
        return;
    }
    json_object* findings = nullptr;
    if (!check_dependencies(gpuDocument, list, text, findings)) {
        app.AddText(kDependency, "ERROR", text, kDependencyCommand, 0, "");
        status = 3;
        return;
    }
    // Findings come as an object; nothing to report comes as plain text.
    if (findings == nullptr) {
        app.AddText(kDependency, "INFO", "", kDependencyCommand, 0, text);
        return;
    }
    app.BeginNode(kDependency, "INFO", "", kDependencyCommand, 0);
    app.Add(findings);
    app.EndNode();
}

} // namespace

namespace {

// Where write_check's text goes: the text returned to the host, or the
// string of the program's own call.
struct StringText {
    std::string& text;
    void Reserve(size_t capacity) { text.reserve(capacity); }
    void Append(const char* piece, size_t length) { text.append(piece, length); }
};

// What the two sources found, before anything is written: it needs no input.
struct Discovery {
    ProductList list;
    // A source that cannot be set up makes the status 3; "Velmar Products"
    // always says what was found instead.
    int status = 0;
    std::string reason; // the output text of the steps so far
    std::string installerList;
    std::string packageList;
    bool fromInstaller = false;
    bool fromPackages = false;
};

Discovery discover()
{
    // Both sources fill one list, the installer's first, by the rule of
    // product_list.h. The dpkg listing runs while the installer databases
    // are read.
    Discovery found;
    PackageListing packages;
    bool searched = false;
    found.fromInstaller = add_installer_products(found.list, found.reason, found.installerList, searched,
                                                 [&packages] { packages.Poll(); });
    if (!searched)
        found.status = 3;
    if (AptChecker::Initialize(found.reason))
        found.fromPackages = packages.AddProducts(found.list, found.packageList);
    else
        found.status = 3;
    return found;
}

// A discovery made ahead by prepare_check, for the next run of the check.
std::unique_ptr<Discovery>& prepared_discovery()
{
    static std::unique_ptr<Discovery> prepared;
    return prepared;
}

// The whole check, its document written into document; the status code.
template <typename Text>
int write_check(const std::string& input, Text& document)
{
    // The compatibility database belongs to this run only, whichever way it ends.
    struct CloseDatabaseAtEnd {
        ~CloseDatabaseAtEnd() { DependencyChecker::Close(); }
    } closeDatabaseAtEnd;

    const std::unique_ptr<Discovery> ahead = std::move(prepared_discovery());
    const Discovery found = ahead ? std::move(*ahead) : discover();
    const ProductList& list = found.list;
    int status = found.status;
    std::string reason = found.reason;

    // Room for the whole text at once, as long as the bound is modest; a
    // larger text grows as it is written. The room is only asked for: where
    // the system will not promise that much memory ahead, the text grows too.
    constexpr size_t kFrameAndFindings = 64 * 1024, kLargestReserve = 256 * 1024 * 1024;
    try {
        document.Reserve(std::min(list.TextBound() + kFrameAndFindings, kLargestReserve));
    } catch (const std::bad_alloc&) {
    }
    DocumentWriter writer("APP", [&document](const char* piece, size_t length) { document.Append(piece, length); });
    ReportSink& app = writer.Group();
    if (!found.fromInstaller && !found.fromPackages) {
        // The status stands as the sources left it: the reasons in this
        // text are no findings.
        app.AddText(kProducts, "INFO", "", "", 0, nothing_discovered(found.installerList, found.packageList));
        writer.Finish(status);
        return status;
    }
    write_products(app, found.fromInstaller, found.fromPackages, list);
    write_dependency_findings(app, input, list, reason, status);
    return writer.Finish(status);
}

} // namespace

int test(std::string input, std::string& text)
{
    text.clear();
    StringText document{text};
    return write_check(input, document);
}

char* app_check(const char* input)
{
    DocumentText document;
    write_check(input != nullptr ? input : "", document);
    return document.Release();
}

// The discovery needs no input: it can run while the GPU check does.
void prepare_check(const char* name)
{
    if (name != nullptr && std::strcmp(name, app_check_struct.name) == 0)
        prepared_discovery() = std::make_unique<Discovery>(discover());
}

namespace {

const char kUsage[] =
    "Usage: velmar_checker [--help | --version]\n"
    "The installed-product check: which Velmar products are installed and\n"
    "whether they fit the GPU drivers. It needs the GPU check's document, so\n"
    "it runs only under a host (checkhost runs it); run alone it refuses.\n"
    "\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 1 when run without an argument (it refuses); 0 for --help\n"
    "and --version; 4 for a usage error.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2)
        return answer_help_or_version("velmar_checker", VELMAR_CHECKER_VERSION, app_check_struct, kUsage, argv[1]);
    if (argc > 2)
        return usage_error("velmar_checker", "too many arguments");
    std::puts("The check can't be ran manually because it depends on another check.");
    return 1;
}
