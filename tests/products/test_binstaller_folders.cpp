// The installer folders are fixed ("/var/zarvo" and the user's home plus
// "/zarvo"), so these tests run the discovery in a private mount namespace
// where those paths show fixtures, as root or as a test user.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "discovery_expect.h"
#include "installer_fixture.h"
#include "JsonNode.h"
#include "json_members.h"
#include "namespace_runner.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kNoFolder = "Cannot obtain paths to package manager databases. error=1. ";
const std::string kOddHome = "odd h'o\"me $(touch ran-dollar) `touch ran-backtick`";

struct ProbeReport {
    bool initialized = false;
    std::string initializeText;
    std::vector<std::string> cachePaths; // sorted: find lists in folder order
    bool found = false;
    std::vector<std::string> titles;
    // Each WARNING member beside the products: "name | Message | Value".
    std::vector<std::string> warnings;
};


ProbeReport read_report(const std::string& text)
{
    ProbeReport report;
    json_object* tree = json_tokener_parse(text.c_str());
    json_object* member = nullptr;
    if (json_object_object_get_ex(tree, "Initialize", &member))
        report.initialized = json_object_get_boolean(member);
    if (json_object_object_get_ex(tree, "InitializeText", &member))
        report.initializeText = json_object_get_string(member);
    if (json_object_object_get_ex(tree, "CachePaths", &member)) {
        for (size_t i = 0; i < json_object_array_length(member); ++i)
            report.cachePaths.push_back(json_object_get_string(json_object_array_get_idx(member, i)));
    }
    std::sort(report.cachePaths.begin(), report.cachePaths.end());
    if (json_object_object_get_ex(tree, "GetAppInfo", &member))
        report.found = json_object_get_boolean(member);
    if (json_object_object_get_ex(tree, "Text", &member)) {
        json_object* products = json_tokener_parse(json_object_get_string(member));
        report.titles = member_names(products);
        for (const std::string& name : report.titles) {
            json_object* node = json_object_object_get(products, name.c_str());
            auto text = [node](const char* member) {
                json_object* value = JsonNode::GetObject(node, member);
                return std::string(value != nullptr ? json_object_get_string(value) : "<missing>");
            };
            if (text("RetVal") == "WARNING")
                report.warnings.push_back(name + " | " + text("Message") + " | " + text("Value"));
        }
        json_object_put(products);
    }
    json_object_put(tree);
    return report;
}

class BInstallerFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!namespaces_available(why))
            GTEST_SKIP() << why;
        // The test user reads the fixtures too.
        chmod(dir.path.c_str(), 0755);
        write_installer_database(dir.path + "/system", {"/opt/zarvo"},
                                 {{"velmar.system", "1", product("System Product")}});
        write_installer_database(dir.path + "/system/nested", {"/opt/zarvo"},
                                 {{"velmar.hidden", "1", velmar_manifest(false, {{"en-us", "Hidden", "", "1"}})}});
        fs::create_directories(dir.path + "/system-empty");
        write_installer_database(dir.path + "/home/zarvo", {"/home/user/zarvo/install"},
                                 {{"velmar.user", "1", product("User Product")}});
        fs::create_directories(dir.path + "/bare-home");
        write_installer_database(dir.path + "/" + kOddHome + "/zarvo", {"/odd"},
                                 {{"velmar.odd", "1", product("Odd Home Product")}});
        write_installer_database(dir.path + "/locked-home/zarvo", {"/locked"},
                                 {{"velmar.locked", "1", product("Locked Product")}});
        fs::create_directories(dir.path + "/locked-home/zarvo/locked");
        chmod((dir.path + "/locked-home/zarvo/locked").c_str(), 0700);
        // A link below the start folder is not followed.
        fs::create_symlink(dir.path + "/home/zarvo", dir.path + "/system/linked-below");
        fs::create_directories(dir.path + "/linked-home");
        fs::create_symlink(dir.path + "/home/zarvo", dir.path + "/linked-home/zarvo");
        // Databases the test user cannot reach, beside one it can or alone.
        write_installer_database(dir.path + "/system-locked", {"/opt/zarvo"},
                                 {{"velmar.system", "1", product("System Product")}});
        for (const char* folder : {"/system-locked/locked", "/system-locked-only/locked"}) {
            write_installer_database(dir.path + folder, {"/opt/locked"},
                                     {{"velmar.locked", "1", product("Locked Product")}});
            chmod((dir.path + folder).c_str(), 0700);
        }
    }

    static std::string product(const std::string& title)
    {
        return velmar_manifest(true, {{"en-us", title, title + " description", "1"}});
    }

    // Runs the discovery where /var/zarvo shows systemFolder (or is absent
    // when it is empty; or is a symbolic link to it), as root or as user
    // (UID:GID) whose password entry gives the home folder (below the test
    // folder). before: a command (with its arguments) that runs the probe.
    ProbeReport discover(const std::string& systemFolder, const std::string& user, const std::string& home,
                         bool linkSystemFolder = false, std::vector<std::string> before = {})
    {
        std::string passwd = dir.path + "/passwd";
        std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                              << "velmartest:x:4242:4242:Velmar Test:" << dir.path << "/" << home << ":/bin/sh\n"
                              << "velmarhomeless:x:4243:4243:Velmar Homeless::/bin/sh\n";
        NamespaceSetup setup;
        if (systemFolder.empty())
            setup.absent.push_back("/var/zarvo");
        else if (linkSystemFolder)
            setup.links.emplace_back(dir.path + "/" + systemFolder, "/var/zarvo");
        else
            setup.binds.emplace_back(dir.path + "/" + systemFolder, "/var/zarvo");
        setup.binds.emplace_back(passwd, "/etc/passwd");
        setup.user = user;
        std::string output;
        before.push_back(probe);
        EXPECT_EQ(run_in_namespace(setup, before, output), 0) << output;
        return read_report(output);
    }

    TempDir dir;
    std::string probe = BINSTALLER_PROBE;
};

TEST_F(BInstallerFoldersTest, SearchesTheSystemFolderAndTheUsersFolder)
{
    const std::string user = "4242:4242";
    const struct {
        const char* name;
        std::string systemFolder, user, home;
        bool initialized;
        std::string initializeText;
        std::vector<std::string> cachePaths;
        bool found;
        std::vector<std::string> titles;
    } cases[] = {
        {"root searches only the system folder", "system", "", "home", true, "",
         {"/var/zarvo/", "/var/zarvo/nested/"}, true, {"System Product"}},
        {"root without the system folder", "", "", "home", false, kNoFolder, {}, false, {}},
        {"user with databases in the home folder only", "", user, "home", true, kNoFolder,
         {dir.path + "/home/zarvo/"}, true, {"User Product"}},
        {"user with neither folder", "", user, "bare-home", false, kNoFolder, {}, false, {}},
        {"user without a password entry", "system-empty", "4244:4244", "home", true, "Cannot get user name.", {},
         false, {}},
        {"user without a home folder", "", "4243:4243", "home", false, "Cannot get user name.", {}, false, {}},
        {"home folder with quotes, blanks and command syntax", "", user, kOddHome, true, kNoFolder,
         {dir.path + "/" + kOddHome + "/zarvo/"}, true, {"Odd Home Product"}},
        // find fails on the locked folder; what it found elsewhere is kept.
        {"user folder with a part that cannot be read", "system", user, "locked-home", true, "",
         {dir.path + "/locked-home/zarvo/", "/var/zarvo/", "/var/zarvo/nested/"}, true,
         {"System Product", "Locked Product", "Installer database search # 0"}},
    };
    for (const auto& c : cases) {
        ProbeReport report = discover(c.systemFolder, c.user, c.home);
        EXPECT_EQ(report.initialized, c.initialized) << c.name;
        EXPECT_EQ(report.initializeText, c.initializeText) << c.name;
        EXPECT_EQ(report.cachePaths, c.cachePaths) << c.name;
        EXPECT_EQ(report.found, c.found) << c.name;
        EXPECT_EQ(report.titles, c.titles) << c.name;
    }
    for (const char* mark : {"ran-dollar", "ran-backtick"})
        EXPECT_FALSE(fs::exists(fs::current_path() / mark) || fs::exists(dir.path + "/" + mark)) << mark;
}

TEST_F(BInstallerFoldersTest, AFolderThatIsASymbolicLinkIsSearchedWhereItLeads)
{
    const struct {
        const char* name;
        std::string user, home;
        std::vector<std::string> cachePaths;
        std::vector<std::string> titles;
    } cases[] = {
        {"system folder", "", "home", {"/var/zarvo/", "/var/zarvo/nested/"}, {"System Product"}},
        {"user folder", "4242:4242", "linked-home", {dir.path + "/linked-home/zarvo/"}, {"User Product"}},
    };
    for (const auto& c : cases) {
        ProbeReport report = discover(c.user.empty() ? "system" : "", c.user, c.home, true);
        EXPECT_TRUE(report.initialized) << c.name << ": " << report.initializeText;
        EXPECT_EQ(report.cachePaths, c.cachePaths) << c.name;
        EXPECT_EQ(report.titles, c.titles) << c.name;
    }
}

TEST_F(BInstallerFoldersTest, AFolderThatCannotBeReadIsShownBesideTheProductsFound)
{
    const std::string user = "4242:4242";
    auto warning = [](const std::string& folder) {
        return "Installer database search # 0 | Not every folder below " + folder +
               " can be searched; products installed there are not listed. | find: '" + folder +
               "/locked': Permission denied";
    };
    const struct {
        const char* name;
        std::string systemFolder, home;
        std::string initializeText;
        std::vector<std::string> cachePaths;
        std::vector<std::string> titles;
        std::vector<std::string> warnings;
    } cases[] = {
        {"system folder", "system-locked", "bare-home", kNoFolder, {"/var/zarvo/"},
         {"System Product", "Installer database search # 0"}, {warning("/var/zarvo")}},
        {"user folder", "", "locked-home", kNoFolder, {dir.path + "/locked-home/zarvo/"},
         {"Locked Product", "Installer database search # 0"},
         {warning(dir.path + "/locked-home/zarvo")}},
        // Found nothing and failed: still shown, never "found nothing".
        {"nothing found", "system-locked-only", "home", "", {dir.path + "/home/zarvo/"},
         {"User Product", "Installer database search # 0"}, {warning("/var/zarvo")}},
    };
    for (const auto& c : cases) {
        ProbeReport report = discover(c.systemFolder, user, c.home);
        EXPECT_TRUE(report.initialized) << c.name;
        EXPECT_EQ(report.initializeText, c.initializeText) << c.name;
        EXPECT_EQ(report.cachePaths, c.cachePaths) << c.name;
        EXPECT_TRUE(report.found) << c.name;
        EXPECT_EQ(report.titles, c.titles) << c.name;
        EXPECT_EQ(report.warnings, c.warnings) << c.name;
    }
}

// A search that could not run at all (no find on PATH, no process left for
// it) is a warning for each folder, even where the folder holds databases:
// never "found nothing".
TEST_F(BInstallerFoldersTest, ASearchThatCouldNotRunIsAWarningNotNothingFound)
{
    fs::create_directories(dir.path + "/empty-bin");
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (asanOptions != nullptr ? asanOptions : "");
    const struct {
        const char* name;
        std::string user;
        std::vector<std::string> before;
        const char* reason;
        size_t folders; // searched: the system folder, and the user's
    } cases[] = {
        {"no find on PATH", "", {"env", "PATH=" + dir.path + "/empty-bin"}, "find: not found", 1},
        // A process limit binds an unprivileged user only. The leak checker
        // of a sanitizer build needs a thread of its own at the end.
        {"no process left", "4242:4242", {"env", asan + ":detect_leaks=0", "prlimit", "--nproc=1"},
         "find could not be run: Cannot open pipe.", 2},
    };
    // A command run before the probe drops the rights that let the user's
    // probe be reached wherever the build lies (a private checkout): the
    // probe is run from a folder anyone may enter.
    TempDir open;
    chmod(open.path.c_str(), 0755);
    probe = open.path + "/binstaller_probe";
    fs::copy_file(BINSTALLER_PROBE, probe);
    for (const auto& c : cases) {
        ProbeReport report = discover("system", c.user, "home", false, c.before);
        EXPECT_TRUE(report.initialized) << c.name;
        EXPECT_TRUE(report.found) << c.name;
        EXPECT_EQ(report.cachePaths, std::vector<std::string>{}) << c.name;
        ASSERT_EQ(report.warnings.size(), c.folders) << c.name;
        EXPECT_EQ(report.warnings[0].rfind("Installer database search # 0 | The installer databases below /var/zarvo "
                                           "cannot be searched; products installed there are not listed. | ",
                                           0),
                  0u)
            << report.warnings[0];
        for (const std::string& warning : report.warnings)
            EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
    }
}

} // namespace
