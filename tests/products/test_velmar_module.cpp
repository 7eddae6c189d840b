// The product check end to end: its library opened as a host opens it, with
// a GPU document as input, products from a private dpkg database and from
// installer databases seen at the fixed folder /var/zarvo (through a private
// mount namespace), and real compatibility databases.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "command_runner.h"
#include "dpkg_database.h"
#include "installer_fixture.h"
#include "json_members.h"
#include "module_interface_checks.h"
#include "namespace_runner.h"
#include "test_dependency_fixture.h"

namespace fs = std::filesystem;

namespace {

// Ends in a newline because the reasons of the sources follow it; with no installer product and no
// package the full value is this text plus kNoPackage.
const std::string kNothingDiscovered = "No installed Velmar products are discovered. Additional information: \n";
const std::string kNoPackage = "Cannot obtain installed package. Error=1. ";
const std::string kDependencyCommand = "Parse dependency database from diagnostics utility folder";
const std::string kShippedDatabaseFolder = PROJECT_BINARY_DIR "/products";

// The order is used as an index: runCheck() looks up the folder for each value in
// installerFolders. A new value needs an entry at the same position there.
enum class Installer { Absent, EmptyFolder, Databases, TwoVersions, LinkedDatabases, LockedFolder };

// Owns the parsed document and releases it at the end of its scope. It is handed to runCheck() by
// reference; a copy would release the same document twice. The status stays -1 until a run has
// delivered one.
struct CheckRun {
    int status = -1;
    json_object* document = nullptr;
    ~CheckRun() { json_object_put(document); }

    // Both accessors return pointers into document, which stay valid only as long as this object.
    // Node() also takes a path, such as "Velmar Products/Value".
    json_object* App() const { return JsonNode::GetObject(document, "Value/APP/Value"); }
    json_object* Node(const char* name) const { return JsonNode::GetObject(App(), name); }
};


// The text at a path below object, or "<missing>".
std::string text_at(json_object* object, const std::string& path)
{
    // A fixed word stands for a missing node, so tests can expect absence as plainly as a value,
    // and an empty text is not confused with it. Numbers come back as their text too.
    json_object* value = JsonNode::GetObject(object, path);
    return value != nullptr ? json_object_get_string(value) : "<missing>";
}

// The findings under "Velmar Product Dependency", as json-c writes them.
void expect_findings(json_object* dependency, const char* expectedJson)
{
    // The expected text is parsed and written again, so its line breaks and indentation do not
    // matter. The order of the members does, since json-c writes them as they were added.
    json_object* expected = json_tokener_parse(expectedJson);
    ASSERT_NE(expected, nullptr) << expectedJson;
    // An EXPECT, so the expected tree is released after a mismatch too. The two texts belong to
    // their objects and must be compared before that.
    EXPECT_STREQ(json_object_to_json_string(JsonNode::GetObject(dependency, "Value")),
                 json_object_to_json_string(expected));
    json_object_put(expected);
}

class VelmarModuleTest : public ::testing::Test {
protected:
    // Prepares one folder for each installer state; runCheck() later shows one of them as
    // /var/zarvo. Where namespaces cannot be made, the skip leaves before any folder is written
    // and the test body does not run.
    void SetUp() override
    {
        std::string why;
        if (!namespaces_available(why))
            GTEST_SKIP() << why;
        fs::create_directories(dir.path + "/installer-empty");
        // In ID order: the advisor, then the runtime, whose title is also a
        // dpkg product's name.
        write_installer_database(
            dir.path + "/installer", {"/opt/zarvo"},
            {{"velmar.advisor", "2022.1.0-100",
              velmar_manifest(true, {{"en-us", "Velmar Advisor", "Finds the hot spots.", "2022.1"}})},
             {"velmar.runtime", "2021.4.0-3000",
              velmar_manifest(true, {{"en-us", "Velmar Runtime for Linux ", "The runtime.", "2021.4"}})}});
        // One title at three versions, in one database and across two, and a
        // title that dpkg lists at a lower version.
        write_installer_database(
            dir.path + "/installer-versions", {"/opt/zarvo"},
            {{"velmar.advisor", "2022.1.0-100", advisor},
             {"velmar.advisor", "2022.1.0-99", advisor},
             {"velmar.runtime", "2021.4.0-4000",
              velmar_manifest(true, {{"en-us", "Velmar Runtime for Linux ", "The runtime.", "2021.4"}})}});
        // This database lies below the other one, so both appear under /var/zarvo when the outer
        // folder is mounted. Its advisor is the oldest of the three, build 98.
        write_installer_database(dir.path + "/installer-versions/older", {"/opt/zarvo/older"},
                                 {{"velmar.advisor", "2022.1.0-98", advisor}});
        // The databases, and a folder the test user cannot read.
        fs::copy(dir.path + "/installer", dir.path + "/installer-locked", fs::copy_options::recursive);
        write_installer_database(dir.path + "/installer-locked/locked", {"/opt/locked"},
                                 {{"velmar.locked", "1", velmar_manifest(true, {{"en-us", "Locked", "", "1"}})}});
        // Only the owner may enter. The search therefore runs as another user in this test, since
        // the one who made the folder would get in.
        chmod((dir.path + "/installer-locked/locked").c_str(), 0700);
        // The test user has to pass through this folder to reach its home and the copied probe, so
        // it is opened for others to read and enter.
        chmod(dir.path.c_str(), 0755);
        fs::create_directories(dir.path + "/bare-home");
        // Replaces the whole of /etc/passwd inside the namespace, hence the line for root beside
        // the test user's. The number 4242 must match the user that runCheck() sets.
        std::ofstream(dir.path + "/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                            << "velmartest:x:4242:4242::" << dir.path << "/bare-home:/bin/sh\n";
        writeGpuInput();
    }

    // Set when the fixture is built, ahead of SetUp(), which uses this one manifest for three
    // versions of the same title.
    const std::string advisor = velmar_manifest(true, {{"en-us", "Velmar Advisor", "Finds the hot spots.", "2022.1"}});

    // The input a host passes: {"GPU": the GPU check's group node}.
    void writeGpuInput()
    {
        json_object* gpuDocument = json_tokener_parse(read_text(PRODUCT_MODULE_FIXTURES "/gpu_document.json").c_str());
        ASSERT_NE(gpuDocument, nullptr);
        json_object* input = json_object_new_object();
        // Adding to an object hands over a reference, while this node still belongs to
        // gpuDocument. The extra json_object_get gives each tree its own, so both can be released
        // below.
        json_object_object_add(input, "GPU", json_object_get(JsonNode::GetObject(gpuDocument, "Value/GPU")));
        std::ofstream(gpuInput) << json_object_to_json_string_ext(input, JSON_C_TO_STRING_PRETTY);
        json_object_put(input);
        json_object_put(gpuDocument);
    }

    // A private dpkg database, with or without the Velmar packages.
    std::string dpkgRoot(bool withProducts)
    {
        // Built at the first call and used again by later runs of the same test; the two variants
        // have separate folders. Without products the database exists but lists no package.
        std::string root = dir.path + (withProducts ? "/dpkg-products" : "/dpkg-none");
        if (!fs::exists(root)) {
            fs::create_directories(root);
            DpkgDatabase database(root);
            std::string error;
            if (withProducts) {
                // Two packages share the description "Velmar Compiler" and should become one
                // product with both package names. The fourth has no Velmar name and must not be
                // listed.
                EXPECT_TRUE(database.Install({{"zarvo-velmar-compiler", "2021.1.1-189", "Velmar Compiler"},
                                              {"zarvo-velmar-compiler-common", "2021.1.1-189", "Velmar Compiler"},
                                              {"zarvo-velmar-runtime", "2021.4.0-3561", "Velmar Runtime for Linux"},
                                              {"other-tool", "1.0", "Not a Velmar product"}},
                                             error))
                    << error;
            }
        }
        return root;
    }

    // A private dpkg database with the Velmar packages as a real machine
    // has them: one at a version with an epoch, one held, and one removed
    // but for its configuration.
    std::string dpkgRootAsOnAMachine()
    {
        std::string root = dir.path + "/dpkg-machine";
        fs::create_directories(root);
        DpkgDatabase database(root);
        DebPackage held{"zarvo-velmar-held", "2.0-1", "Velmar Held"};
        held.selection = "hold";
        // Removed with its configuration kept, so dpkg still knows the package although it is not
        // installed. The expected lists have no such product, while the held one is there.
        DebPackage removed{"zarvo-velmar-gone", "0.9", "Velmar ascii Gone"};
        removed.removedKeepingConfig = true;
        std::string error;
        EXPECT_TRUE(database.Install({{"zarvo-velmar-compiler", "2021.1.1-189", "Velmar Compiler"},
                                      {"zarvo-velmar-runtime", "2021.4.0-3561", "Velmar Runtime for Linux"},
                                      {"zarvo-velmar-epoch", "1:2022.0-5", "Velmar Epoch"}, held, removed},
                                     error))
            << error;
        return root;
    }

    // Runs the check through the probe in compatibilityFolder; inputPath
    // empty passes a null input; a dpkgFolder replaces the database that
    // withPackages chooses.
    void runCheck(CheckRun& result, Installer installer, bool withPackages, const std::string& compatibilityFolder,
             const std::optional<std::string>& inputPath, const std::string& dpkgFolder = "")
    {
        // Indexed by Installer. LinkedDatabases shares its folder with Databases and differs only
        // in how it is shown; the entry for Absent is a placeholder that is not used.
        static const char* const installerFolders[] = {"",           "/installer-empty", "/installer",
                                                       "/installer-versions", "/installer", "/installer-locked"};
        NamespaceSetup setup;
        // What follows decides how the folder appears at /var/zarvo: not at all, through a
        // symbolic link, or as a mount.
        const std::string installerFolder = dir.path + installerFolders[static_cast<int>(installer)];
        if (installer == Installer::Absent)
            setup.absent.push_back("/var/zarvo");
        else if (installer == Installer::LinkedDatabases)
            setup.links.emplace_back(installerFolder, "/var/zarvo");
        else
            setup.binds.emplace_back(installerFolder, "/var/zarvo");
        // The locked folder is locked for the test user only, whose home
        // holds no installer folder.
        if (installer == Installer::LockedFolder) {
            setup.binds.emplace_back(dir.path + "/passwd", "/etc/passwd");
            setup.user = "4242:4242";
        }
        // The module opens ./compatibility_map.db, so the working folder chooses the database that
        // a run sees.
        std::string probe = VELMAR_MODULE_PROBE, module = VELMAR_MODULE, workingFolder = compatibilityFolder;
        if (!setup.user.empty()) {
            // The build tree may sit in a folder the test user cannot enter
            // (a checkout in a private temporary folder): run copies of the
            // probe, the module and the database from a folder of ours.
            const std::string bin = dir.path + "/bin";
            fs::create_directories(bin);
            probe = bin + "/velmar_module_probe";
            module = bin + "/" + fs::path(VELMAR_MODULE).filename().string();
            // Overwriting lets a test call runCheck() more than once, since bin already holds the
            // files of the run before.
            fs::copy_file(VELMAR_MODULE_PROBE, probe, fs::copy_options::overwrite_existing);
            fs::copy_file(VELMAR_MODULE, module, fs::copy_options::overwrite_existing);
            const std::string database = compatibilityFolder + "/compatibility_map.db";
            if (fs::exists(database))
                fs::copy_file(database, bin + "/compatibility_map.db", fs::copy_options::overwrite_existing);
            workingFolder = bin;
        }
        // The env command sets DPKG_ROOT for the probe alone, which keeps the machine's own
        // packages out of the result. A given dpkgFolder wins over withPackages.
        std::vector<std::string> argv = {"env",
                                         "DPKG_ROOT=" + (dpkgFolder.empty() ? dpkgRoot(withPackages) : dpkgFolder),
                                         probe, module};
        // Leaving the argument out is how the probe is told to pass a null input; an empty string
        // would be a path instead.
        if (inputPath)
            argv.push_back(*inputPath);

        std::string output;
        {
            // The working folder is changed for the run only and is back before the output is
            // examined. A failed ASSERT from here on ends runCheck() but not its caller.
            WorkingFolder inside(workingFolder);
            ASSERT_EQ(run_in_namespace(setup, argv, output), 0) << output;
        }
        json_object* report = json_tokener_parse(output.c_str());
        ASSERT_NE(report, nullptr) << output;
        // Copied into a string, because the report is released before the document in it is
        // parsed.
        const std::string returned = text_at(report, "Document");
        // A second run in the same process gives the same document, and so
        // does a run whose products were found ahead of its input.
        EXPECT_EQ(text_at(report, "Again"), returned);
        EXPECT_EQ(text_at(report, "Prepared"), returned);
        EXPECT_EQ(text_at(report, "Open databases"), "0");
        result.status = std::stoi(text_at(report, "Status"));
        json_object_put(report);

        // front() and back() are undefined on an empty string, so this has to be settled first.
        // The two checks after it demand the bare object, with no white space or line break around
        // it.
        ASSERT_FALSE(returned.empty());
        EXPECT_EQ(returned.front(), '{');
        EXPECT_EQ(returned.back(), '}');
        // The result now owns the tree. The pointer is replaced without a release, so each
        // CheckRun serves one call.
        result.document = json_tokener_parse(returned.c_str());
        ASSERT_NE(result.document, nullptr) << returned;
        EXPECT_EQ(text_at(result.document, "Value/APP/RetVal"), "INFO");
    }

    TempDir dir;
    // Built from dir, which must therefore stay declared above it.
    const std::string gpuInput = dir.path + "/gpu-input.json";
};

// Both states give the same text and no dependency node at all, as there is no product to judge.
// They differ in the status alone: 3 when the installer folder is absent, 0 when it is there
// without databases.
TEST_F(VelmarModuleTest, NothingDiscoveredShowsTheReasonsAndSkipsTheDependencyCheck)
{
    const struct {
        const char* name;
        Installer installer;
        int status; // a failed installer set-up leaves 3 behind, seen nowhere in the text
    } cases[] = {
        {"no installer folder", Installer::Absent, 3},
        {"an installer folder without databases", Installer::EmptyFolder, 0},
    };
    for (const auto& c : cases) {
        CheckRun run;
        runCheck(run, c.installer, false, kShippedDatabaseFolder, gpuInput);
        EXPECT_EQ(member_names(run.App()), std::vector<std::string>{"Velmar Products"}) << c.name;
        json_object* products = run.Node("Velmar Products");
        // The node has no Command here, unlike a list of products, because no source contributed
        // one.
        EXPECT_EQ(member_names(products), (std::vector<std::string>{"RetVal", "Value"})) << c.name;
        EXPECT_EQ(text_at(products, "RetVal"), "INFO") << c.name;
        EXPECT_EQ(text_at(products, "Value"), kNothingDiscovered + kNoPackage) << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
    }
}

TEST_F(VelmarModuleTest, ProductsAreListedFromEverySourceThatFoundSome)
{
    CompatibilityDatabase findings(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql"));
    // The title ends in a space on purpose: a dpkg product's name is its description plus a space,
    // so "Velmar Runtime for Linux " comes from both sources as one name.
    const std::vector<std::string> installerProducts = {"Velmar Advisor", "Velmar Runtime for Linux "};
    const std::vector<std::string> dpkgProducts = {"Velmar Compiler ", "Velmar Runtime for Linux "};
    // Each case fixes the command text, the names in order and the status. With the installer
    // absent, the same products give 3 without findings and 2 with them: the word FAIL in a
    // finding outranks the failed set-up.
    const struct {
        const char* name;
        Installer installer;
        bool withPackages;
        std::string compatibilityFolder;
        const char* command;
        std::vector<std::string> products;
        int status;
    } cases[] = {
        // The installer's failed set-up gives 3 unless a status word decides.
        {"installer failed, dpkg products", Installer::Absent, true, kShippedDatabaseFolder,
         "Parse installed dpkg packages", dpkgProducts, 3},
        {"installer failed, dpkg products with findings", Installer::Absent, true, findings.Folder(),
         "Parse installed dpkg packages", dpkgProducts, 2},
        {"installer products only", Installer::Databases, false, kShippedDatabaseFolder,
         "Parse installed velmar caches", installerProducts, 0},
        {"installer folder through a symbolic link", Installer::LinkedDatabases, false, kShippedDatabaseFolder,
         "Parse installed velmar caches", installerProducts, 0},
        // One member per name, where the installer put it.
        {"both", Installer::Databases, true, kShippedDatabaseFolder,
         "Parse installed velmar caches and installed dpkg packages",
         {"Velmar Advisor", "Velmar Runtime for Linux ", "Velmar Compiler "}, 0},
    };
    for (const auto& c : cases) {
        CheckRun run;
        runCheck(run, c.installer, c.withPackages, c.compatibilityFolder, gpuInput);
        EXPECT_EQ(member_names(run.App()), (std::vector<std::string>{"Velmar Products", "Velmar Product Dependency"}))
            << c.name;
        json_object* products = run.Node("Velmar Products");
        EXPECT_EQ(member_names(products), (std::vector<std::string>{"Command", "RetVal", "Value"})) << c.name;
        EXPECT_EQ(text_at(products, "Command"), c.command) << c.name;
        EXPECT_EQ(text_at(products, "RetVal"), "INFO") << c.name;
        // The names are compared in order. With both sources the installer's two come first, and
        // dpkg adds only the compiler, because the runtime is listed already.
        EXPECT_EQ(member_names(JsonNode::GetObject(products, "Value")), c.products) << c.name;
        EXPECT_EQ(text_at(run.Node("Velmar Product Dependency"), "RetVal"), "INFO") << c.name;
        EXPECT_EQ(run.status, c.status) << c.name;
    }
}

TEST_F(VelmarModuleTest, JoinedListHoldsTheDpkgEntryWhereTheInstallerPutTheName)
{
    CheckRun run;
    runCheck(run, Installer::Databases, true, kShippedDatabaseFolder, gpuInput);
    json_object* list = run.Node("Velmar Products/Value");
    EXPECT_EQ(text_at(list, "Velmar Advisor/Value/Product ID/Value"), "velmar.advisor");
    EXPECT_EQ(text_at(list, "Velmar Runtime for Linux /Value/Packages/Value"), "zarvo-velmar-runtime");
    // The installer has build 3000 and dpkg build 3561 of the same version, so the package's entry
    // replaces the installer's but stays second in the list.
    EXPECT_EQ(text_at(list, "Velmar Runtime for Linux /Value/Full Version/Value"), "2021.4.0-3561");
    // The entry is exchanged as a whole: Product ID, which an installer entry has, must not remain
    // from the one it replaced.
    EXPECT_EQ(text_at(list, "Velmar Runtime for Linux /Value/Product ID"), "<missing>");
    EXPECT_EQ(text_at(list, "Velmar Compiler /Value/Packages/Value"),
              "zarvo-velmar-compiler, zarvo-velmar-compiler-common");

    json_object* dependency = run.Node("Velmar Product Dependency");
    EXPECT_EQ(member_names(dependency), (std::vector<std::string>{"Command", "RetVal", "Value"}));
    EXPECT_EQ(text_at(dependency, "Command"), kDependencyCommand);
    EXPECT_EQ(text_at(dependency, "Value"), "Checked successfully");
}

// Several databases: a title met again is one product in the place where it
// was first listed, whichever database find reports first, with the higher
// version; a database that fails part way adds nothing, not even the
// products read before its failure.
TEST_F(VelmarModuleTest, ATitleInTwoDatabasesIsOneProductWhereItWasFirstListed)
{
    // Adds two databases below the folder that SetUp() filled, so a run with Installer::Databases
    // finds three.
    const std::string installer = dir.path + "/installer";
    write_installer_database(installer + "/more", {"/opt/more"},
                             {{"velmar.advisor.next", "2023.0.0-1",
                               velmar_manifest(true, {{"en-us", "Velmar Advisor", "Newer.", "2023.0"}})},
                              {"velmar.debugger", "2023.0.0-1",
                               velmar_manifest(true, {{"en-us", "Velmar Debugger", "Debugs.", "2023.0"}})}});
    // velmar.aaa comes before velmar.zzz in ID order and is read before the failure; its title
    // must still be absent from the list.
    write_installer_database(installer + "/broken", {"/opt/broken"},
                             {{"velmar.aaa", "1.0", velmar_manifest(true, {{"en-us", "Velmar Broken", "", "1.0"}})},
                              {"velmar.zzz", "1.0", ""}});

    // The products each database gives, in the order find reports them.
    std::string found;
    // find reports folders in the order the file system keeps them, which differs between
    // machines. The test asks for that order itself and works out the expected list from it.
    ASSERT_EQ(run_command(("find " + shell_quote(installer) + " -name packagemanager.db -type f -print0").c_str(),
                          found, "Cannot open pipe"),
              0);
    std::vector<std::string> expected;
    // The separator is built with a length, because a plain "\0" literal would become an empty
    // string. Paths end in NUL here since a newline may be part of a name.
    for (const std::string& path : JsonNode::SplitString(found, std::string(1, '\0'))) {
        std::vector<std::string> titles;
        if (path.find("/more/") != std::string::npos) {
            titles = {"Velmar Advisor", "Velmar Debugger"};
        } else if (path.find("/broken/") == std::string::npos) {
            titles = {"Velmar Advisor", "Velmar Runtime for Linux "};
        }
        // Keeps a title where it first came up. If find reports "more" first, the list is Advisor,
        // Debugger, Runtime; if it reports the main database first, Advisor, Runtime, Debugger.
        for (const std::string& title : titles)
            if (std::find(expected.begin(), expected.end(), title) == expected.end())
                expected.push_back(title);
    }

    CheckRun run;
    runCheck(run, Installer::Databases, false, kShippedDatabaseFolder, gpuInput);
    json_object* list = run.Node("Velmar Products/Value");
    EXPECT_EQ(member_names(list), expected) << found;
    // Holds for either order: 2023.0.0-1 is higher than 2022.1.0-100, so this entry wins even when
    // its database was read first.
    EXPECT_EQ(text_at(list, "Velmar Advisor/Value/Product ID/Value"), "velmar.advisor.next");
}

// The node itself says INFO although its findings say FAIL; the status 2 comes from the findings'
// words, not from the node's.
TEST_F(VelmarModuleTest, DependencyFindingsAreShownAndTheirWordsGiveTheStatus)
{
    CompatibilityDatabase findings(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql"));
    CheckRun run;
    runCheck(run, Installer::Databases, true, findings.Folder(), gpuInput);
    json_object* dependency = run.Node("Velmar Product Dependency");
    EXPECT_EQ(text_at(dependency, "RetVal"), "INFO");
    EXPECT_EQ(text_at(dependency, "Command"), kDependencyCommand);
    // Errors stand before warnings, each with its own numbering. The compiler's message has two
    // spaces because the product's name ends in one.
    expect_findings(dependency, R"({
      "Error1": {"Message": "Velmar Compiler  2021.1.1-189 is incompatible with OpenCL 23.17.26241.33. Please install the latest version.\n",
                 "RetVal": "FAIL", "Value": ""},
      "Warning1": {"Message": "Level Zero version is 1.3.26241. Available version is 1.3.27000 Please install the latest version.\n",
                   "RetVal": "FAIL", "Value": ""},
      "Warning2": {"Message": "Velmar Advisor version is 2022.1.0-100. Available version is 2023.0 Please install the latest version.\n",
                   "RetVal": "FAIL", "Value": ""}
    })");
    EXPECT_EQ(run.status, 2);
}

TEST_F(VelmarModuleTest, EveryInstalledProductIsListedAtItsHigherVersionAndJudged)
{
    // Read without its epoch, the dpkg product 1:2022.0-5 was older than
    // 2021.0; the held product's "1.3.2" was met by Level Zero 1.3.26241.
    CompatibilityDatabase findings(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql") + R"sql(
      INSERT INTO Component (Id, Name) VALUES (6, 'Velmar Epoch '), (7, 'Velmar Held ');
      INSERT INTO LatestVersion (ComponentId, OSId, Version) VALUES (6, 1, '2021.0');
      INSERT INTO Version (Id, ComponentId, Version) VALUES (70, 7, '2.0'), (71, 1, '1.3.2');
      INSERT INTO Dependency (ConsumerId, ServiceId) VALUES (70, 71);
    )sql");
    CheckRun run;
    // The dpkg folder is given here, so the true for withPackages has no effect.
    runCheck(run, Installer::TwoVersions, true, findings.Folder(), gpuInput, dpkgRootAsOnAMachine());
    json_object* list = run.Node("Velmar Products/Value");
    // The removed package is missing and the held one is present. A title that was found at
    // several versions appears once.
    EXPECT_EQ(member_names(list), (std::vector<std::string>{"Velmar Advisor", "Velmar Runtime for Linux ",
                                                            "Velmar Compiler ", "Velmar Epoch ", "Velmar Held "}));
    // Builds 98, 99 and 100 were installed. Compared as text, "99" would come after "100";
    // compared as numbers, 100 is the highest.
    EXPECT_EQ(text_at(list, "Velmar Advisor/Value/Full Version/Value"), "2022.1.0-100");
    EXPECT_EQ(text_at(list, "Velmar Advisor/Value/Path/Value"), "/opt/zarvo");
    // The installer's runtime is newer than the package's.
    EXPECT_EQ(text_at(list, "Velmar Runtime for Linux /Value/Product ID/Value"), "velmar.runtime");
    // The reverse of the joined list above: build 4000 from the installer beats the package's
    // 3561, so the entry keeps its Product ID.
    EXPECT_EQ(text_at(list, "Velmar Runtime for Linux /Value/Full Version/Value"), "2021.4.0-4000");
    EXPECT_EQ(text_at(list, "Velmar Epoch /Value/Full Version/Value"), "1:2022.0-5");
    EXPECT_EQ(text_at(list, "Velmar Held /Value/Packages/Value"), "zarvo-velmar-held");

    // Velmar Epoch is absent from the findings although the database has a latest version for it:
    // 1:2022.0-5 is not older than 2021.0.
    expect_findings(run.Node("Velmar Product Dependency"), R"({
      "Error1": {"Message": "Velmar Compiler  2021.1.1-189 is incompatible with OpenCL 23.17.26241.33. Please install the latest version.\n",
                 "RetVal": "FAIL", "Value": ""},
      "Error2": {"Message": "Velmar Held  2.0-1 is incompatible with Level Zero 1.3.26241. Please install the latest version.\n",
                 "RetVal": "FAIL", "Value": ""},
      "Warning1": {"Message": "Level Zero version is 1.3.26241. Available version is 1.3.27000 Please install the latest version.\n",
                   "RetVal": "FAIL", "Value": ""},
      "Warning2": {"Message": "Velmar Advisor version is 2022.1.0-100. Available version is 2023.0 Please install the latest version.\n",
                   "RetVal": "FAIL", "Value": ""}
    })");
    EXPECT_EQ(run.status, 2);
}

TEST_F(VelmarModuleTest, AFolderThatCannotBeReadIsAWarningBesideTheProductsFound)
{
    CheckRun run;
    runCheck(run, Installer::LockedFolder, true, kShippedDatabaseFolder, gpuInput);
    json_object* products = run.Node("Velmar Products");
    EXPECT_EQ(text_at(products, "Command"), "Parse installed velmar caches and installed dpkg packages");
    json_object* list = JsonNode::GetObject(products, "Value");
    // The warning sits in the product list as a member of its own, after the installer's products
    // and before what dpkg adds, since it comes from the installer's search.
    const std::string warning = "Installer database search # 0";
    EXPECT_EQ(member_names(list), (std::vector<std::string>{"Velmar Advisor", "Velmar Runtime for Linux ", warning,
                                                            "Velmar Compiler "}));
    EXPECT_EQ(member_names(JsonNode::GetObject(list, warning)), (std::vector<std::string>{"Message", "RetVal", "Value"}));
    EXPECT_EQ(text_at(list, warning + "/RetVal"), "WARNING");
    EXPECT_EQ(text_at(list, warning + "/Message"),
              "Not every folder below /var/zarvo can be searched; products installed there are not listed.");
    // The text of find itself, which names the folder as the module sees it, below /var/zarvo and
    // not in the test's own folder.
    EXPECT_EQ(text_at(list, warning + "/Value"), "find: '/var/zarvo/locked': Permission denied");
    // The warning is no product to judge.
    EXPECT_EQ(text_at(run.Node("Velmar Product Dependency"), "Value"), "Checked successfully");
    // A warning alone gives 1; in these tests a finding gives 2 and an error 3.
    EXPECT_EQ(run.status, 1);
}

// A dpkg that fails (a damaged status file) is a warning with its reason
// beside the installer's products, passed over by the dependency check as
// the folder warning is; never the "nothing discovered" of a machine
// without packages.
TEST_F(VelmarModuleTest, AFailedPackageListingIsAWarningBesideTheProductsFound)
{
    const std::string damaged = dir.path + "/dpkg-damaged";
    fs::create_directories(damaged);
    DpkgDatabase database(damaged);
    // Written after the DpkgDatabase object has set up its folder, replacing the sound status
    // file. The second line has no colon, so dpkg cannot parse the file and stops.
    std::ofstream(damaged + "/var/lib/dpkg/status") << "Package: zarvo-velmar-runtime\nno colon here\n";
    // The second round has no products at all. The list then holds the warning alone, and the
    // dependency check still runs, unlike in the case where nothing was discovered.
    for (Installer installer : {Installer::Databases, Installer::EmptyFolder}) {
        CheckRun run;
        runCheck(run, installer, false, kShippedDatabaseFolder, gpuInput, damaged);
        json_object* list = JsonNode::GetObject(run.Node("Velmar Products"), "Value");
        const std::string warning = "Debian package listing";
        EXPECT_EQ(member_names(list), installer == Installer::Databases
                                          ? (std::vector<std::string>{"Velmar Advisor", "Velmar Runtime for Linux ",
                                                                      warning})
                                          : std::vector<std::string>{warning});
        EXPECT_EQ(text_at(list, warning + "/RetVal"), "WARNING");
        // rfind with position 0 compares the start only; the rest of dpkg's message depends on the
        // file's path and on dpkg's own wording.
        EXPECT_EQ(text_at(list, warning + "/Value").rfind("dpkg failed with status 2: dpkg-query: error: parsing file", 0),
                  0u)
            << text_at(list, warning + "/Value");
        EXPECT_EQ(text_at(run.Node("Velmar Product Dependency"), "Value"), "Checked successfully");
        EXPECT_EQ(run.status, 1);
    }
}

// Products are found in each case, so only the dependency node turns into an error. The failures
// come from both sides: the compatibility database, and the input that should describe the GPU
// drivers.
TEST_F(VelmarModuleTest, DependencyFailuresAreErrorNodes)
{
    TempDir noDatabase;
    const std::string notJson = dir.path + "/not-json";
    std::ofstream(notJson) << "GPU";
    const std::string noDrivers = dir.path + "/no-drivers.json";
    std::ofstream(noDrivers) << R"({"GPU":{}})";
    // The std::nullopt makes runCheck() leave out the input argument. A null input and one that is
    // not JSON must give the same message, while a GPU group without drivers gets further and
    // names the driver it lacks.
    const struct {
        const char* name;
        std::string compatibilityFolder;
        std::optional<std::string> input;
        std::string message;
        std::string value;
    } cases[] = {
        {"no compatibility database", noDatabase.path, gpuInput,
         "Cannot open Dependency Map database ./compatibility_map.db: unable to open database file\n",
         "Initialization error"},
        {"null input", kShippedDatabaseFolder, std::nullopt, "There is no information about GPU drivers.", ""},
        {"input not JSON", kShippedDatabaseFolder, notJson, "There is no information about GPU drivers.", ""},
        {"GPU group without drivers", kShippedDatabaseFolder, noDrivers,
         "There is no information about Level Zero driver.", ""},
    };
    for (const auto& c : cases) {
        CheckRun run;
        runCheck(run, Installer::Databases, false, c.compatibilityFolder, c.input);
        EXPECT_EQ(text_at(run.Node("Velmar Products"), "RetVal"), "INFO") << c.name;
        json_object* dependency = run.Node("Velmar Product Dependency");
        // An error node carries a Message as its first member; a node that succeeded has just the
        // other three.
        EXPECT_EQ(member_names(dependency), (std::vector<std::string>{"Message", "Command", "RetVal", "Value"}))
            << c.name;
        EXPECT_EQ(text_at(dependency, "RetVal"), "ERROR") << c.name;
        EXPECT_EQ(text_at(dependency, "Message"), c.message) << c.name;
        EXPECT_EQ(text_at(dependency, "Command"), kDependencyCommand) << c.name;
        EXPECT_EQ(text_at(dependency, "Value"), c.value) << c.name;
        EXPECT_EQ(run.status, 3) << c.name;
    }
}

TEST(VelmarModuleInterfaceTest, ShowsTheModuleInterface)
{
    expect_module_interface(VELMAR_MODULE, {"velmar_app_check", "default,sysinfo,compile,runtime,host,target",
                                            "{\"GPU\":{}}", "1.0", "app_check", "app_check_struct",
                                            {"prepare_check"}});
    expect_pie_program(VELMAR_PROGRAM);
    ModuleLibrary module(VELMAR_MODULE);
    // Without a handle no function of the module can be called, so the test ends here and shows
    // the loader's own reason.
    ASSERT_NE(module.handle, nullptr) << dlerror();
    EXPECT_STREQ(module.CheckList()[0]->description,
                 "This check shows version information of installed Velmar products.");
}

// Started without arguments, the program explains why it does not run the check and exits with 1.
// Questions about the program itself are answered with 0.
TEST(VelmarModuleInterfaceTest, ProgramRefusesToRunTheCheck)
{
    std::string output;
    EXPECT_EQ(run_command(VELMAR_PROGRAM, output, "Cannot open pipe"), 1);
    EXPECT_EQ(output, "The check can't be ran manually because it depends on another check.\n");

    // Asked about itself, it answers as the other programs do; an unknown
    // word is a usage error, never the refusal's 1.
    const std::string program = VELMAR_PROGRAM;
    std::string help, version, unknown;
    EXPECT_EQ(run_command((program + " --help").c_str(), help, "Cannot open pipe"), 0);
    // Only the first line is fixed; the help text below it may change.
    EXPECT_EQ(help.rfind("Usage: velmar_checker [--help | --version]\n", 0), 0u) << help;
    EXPECT_EQ(run_command((program + " --version").c_str(), version, "Cannot open pipe"), 0);
    EXPECT_EQ(version.rfind("velmar_checker ", 0), 0u) << version;
    EXPECT_NE(version.find("(check velmar_app_check "), std::string::npos) << version;
    // The error text is dropped and the exit status alone counts: 4 for an unknown word keeps it
    // apart from the refusal.
    EXPECT_EQ(run_command((program + " --bogus 2>/dev/null").c_str(), unknown, "Cannot open pipe"), 4);
}

} // namespace
