// The product check module: descriptor, entry function, driver and program.
#include <cstdio>
#include <string>

#include "AptChecker.h"
#include "BInstallerChecker.h"
#include "DependencyChecker.h"
#include "JsonNode.h"
#include "check_document.h"
#include "check_module.h"
#include "product_list.h"

CHECK_EXPORT char* app_check(const char* input);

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

// One place the installed products are listed from.
struct ProductSource {
    bool (*initialize)(std::string& output);
    const char* command; // names the source in "Velmar Products"
};

const char kInstallerCommand[] = "Parse installed velmar caches";
const ProductSource kPackages = {AptChecker::Initialize, "Parse installed dpkg packages"};
const char kBothSourcesCommand[] = "Parse installed velmar caches and installed dpkg packages";

// A source that could not be set up is recorded under "Velmar Products"
// (the product list replaces it later) and makes the status 3.
void record_failed_setup(json_object* app, const std::string& text, int& status)
{
    JsonNode::AddJsonNode(app, kProducts, "ERROR", text, "", 0, std::string(kInitializationError));
    status = 3;
}

bool initialize(const ProductSource& source, json_object* app, std::string& text, int& status)
{
    if (source.initialize(text))
        return true;
    record_failed_setup(app, text, status);
    return false;
}

std::string nothing_discovered(const std::string& installerList, const std::string& packageList)
{
    std::string text = "No installed Velmar products are discovered. Additional information: \n";
    if (!installerList.empty())
        text += installerList + "\n";
    if (!packageList.empty())
        text += packageList;
    return text;
}

void add_products(json_object* app, bool fromInstaller, bool fromPackages, json_object* list)
{
    const char* command = fromInstaller && fromPackages ? kBothSourcesCommand
                          : fromInstaller               ? kInstallerCommand
                                                        : kPackages.command;
    JsonNode::AddJsonNode(app, kProducts, "INFO", "", command, 0, list);
}

void add_dependency_findings(json_object* app, const std::string& gpuDocument, json_object* productList,
                             std::string& text, int& status)
{
    if (!DependencyChecker::Initialize(text)) {
        JsonNode::AddJsonNode(app, kDependency, "ERROR", text, kDependencyCommand, 0,
                              std::string(kInitializationError));
        status = 3;
        return;
    }
    json_object* findings = nullptr;
    if (!check_dependencies(gpuDocument, productList, text, findings)) {
        JsonNode::AddJsonNode(app, kDependency, "ERROR", text, kDependencyCommand, 0, std::string());
        status = 3;
        return;
    }
    // Findings come as an object; nothing to report comes as plain text.
    if (findings != nullptr)
        JsonNode::AddJsonNode(app, kDependency, "INFO", "", kDependencyCommand, 0, findings);
    else
        JsonNode::AddJsonNode(app, kDependency, "INFO", "", kDependencyCommand, 0, text);
}

} // namespace

int test(std::string input, std::string& text)
{
    // The compatibility database belongs to this run only, whichever way it ends.
    struct CloseDatabaseAtEnd {
        ~CloseDatabaseAtEnd() { DependencyChecker::Close(); }
    } closeDatabaseAtEnd;

    int status = 0;
    CheckDocument document("APP");
    json_object* app = document.Group();
    // Both sources fill one list, the installer's first, by the rule of
    // product_list.h, as the parse of their joined texts did. The dpkg
    // listing runs while the installer databases are read.
    json_object* list = json_object_new_object();
    PackageListing packages;
    std::string installerList;
    std::string packageList;
    bool searched = false;
    bool fromInstaller =
        add_installer_products(list, text, installerList, searched, [&packages] { packages.Poll(); });
    if (!searched)
        record_failed_setup(app, text, status);
    bool fromPackages = initialize(kPackages, app, text, status) && packages.AddProducts(list, packageList);

    if (!fromInstaller && !fromPackages) {
        json_object_put(list);
        JsonNode::AddJsonNode(app, kProducts, "INFO", nothing_discovered(installerList, packageList));
        text = document.Text();
        return status;
    }
    add_products(app, fromInstaller, fromPackages, list);
    add_dependency_findings(app, input, list, text, status);
    return document.WriteText(text, status);
}

char* app_check(const char* input)
{
    std::string text;
    test(input != nullptr ? input : "", text);
    return copy_document(text);
}

int main()
{
    std::puts("The check can't be ran manually because it depends on another check.");
    return 1;
}
