/*
 * Runs the installer discovery on SQLite databases and manifests written into temporary folders
 * and compares the resulting JSON or error text exactly. The tests cover three stages: FindCaches
 * collects the folders that hold a database, GetAppInfo with a path turns one database into text,
 * and GetAppInfo with only an output joins the texts of the folders in CachePaths. CachePaths is
 * static and outlives a test, so whoever fills it has to clear it again. Expected texts are put
 * together by installer_product and passed through spaced_json, so member order and spacing count
 * as much as the values.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BInstallerChecker.h"
#include "command_runner.h"
#include "discovery_expect.h"
#include "installer_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One product member as BInstallerChecker writes it.
std::string installer_product(const std::string& title, const std::string& id, const std::string& version,
                              const std::string& fullVersion, const std::string& description, const std::string& path)
{
    // Builds one inner member. The value goes in unescaped, so a test text holding a quote or
    // backslash would give an expectation that is not valid JSON.
    auto node = [](const char* name, const std::string& value, bool verbose) {
        return std::string("\"") + name + "\": {" + (verbose ? "\"Verbosity\": 1, " : "") +
               "\"RetVal\": \"INFO\", \"Value\": \"" + value + "\"}";
    };
    // Version is the one member without a Verbosity. The order of the members is part of the
    // expectation, since the result is compared as text.
    return "\"" + title + "\": {\"RetVal\": \"INFO\", \"Value\": {" + node("Product ID", id, true) + ", " +
           node("Version", version, false) + ", " + node("Full Version", fullVersion, true) + ", " +
           node("Description", description, true) + ", " + node("Path", path, true) + "}}";
}

// The descriptors this process holds.
size_t open_descriptors()
{
    // With an error code the iterator does not throw: a folder that cannot be opened gives the end
    // iterator and so a count of 0.
    std::error_code error;
    // Listing the folder takes a descriptor itself, which is counted too. Two results can be
    // compared with each other, but one alone is not the exact number held before the call.
    auto entries = fs::directory_iterator("/proc/self/fd", error);
    return static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
}

// Derives the description from the title, so "Velmar Twice" is expected with "Velmar Twice
// description".
std::string visible_product(const std::string& title, const std::string& version)
{
    return velmar_manifest(true, {{"en-us", title, title + " description", version}});
}

TEST(BInstallerDatabaseTest, ListsVisibleComponentsWithTheirLocalizedTexts)
{
    TempDir dir;
    // The closing slash is needed: file names are appended to the folder directly, here and in the
    // other tests.
    std::string folder = dir.path + "/cache/";
    // Each version names its language, so the output shows which entry was taken. velmar.base
    // lists German first and still gets the English texts; velmar.french has no "en-us" entry and
    // gets its first one, the French.
    const LocalizedEntry german{"de-de", "Velmar Basis", "Grundpaket", "2021.4 de"};
    const LocalizedEntry french{"fr-fr", "Velmar Base FR", "Paquet de base", "2021.4 fr"};
    const LocalizedEntry english{"en-us", "Velmar Base", "Base package", "2021.4"};
    // Written by hand: an "en-us" entry without a description takes the
    // German one away, and an entry without title or version.
    const std::string englishWithoutDescription =
        R"({"visible": true, "display": {"localized": [
             {"language": "de-de", "title": "Velmar Kern", "description": "Kernpaket", "version": "3 de"},
             {"language": "en-us", "title": "Velmar Core", "version": "3"}]}})";
    // Without a title the product is listed under its id, "velmar.untitled". Its Version stays
    // empty, while Full Version still comes from the COMPONENT row, "0.1".
    const std::string untitled = R"({"visible": true, "display": {"localized": [{"description": "No title"}]}})";
    // Rows are read in text order of id and version, where "1.10" comes before "1.9" and
    // "2022.1.0-100" before "2022.1.0-99"; keeping the last row would therefore pick the lower
    // version in both pairs. Of the two install folders the first one, "/opt/zarvo", becomes every
    // product's Path. The last three rows, hidden, without a "visible" flag and not JSON, add
    // nothing and do not make the database fail.
    write_installer_database(folder, {"/opt/zarvo", "/elsewhere"},
                             {
                                 {"velmar.base", "2021.4.0-100", velmar_manifest(true, {german, english})},
                                 {"velmar.french", "1.0", velmar_manifest(true, {french, german})},
                                 {"velmar.core", "3.0", englishWithoutDescription},
                                 {"velmar.untitled", "0.1", untitled},
                                 // One title twice: the higher version stays, whichever row
                                 // comes later in text order; at equal versions the later row.
                                 {"velmar.twice", "1.9", visible_product("Velmar Twice", "1.9")},
                                 {"velmar.twice", "1.10", visible_product("Velmar Twice", "1.10")},
                                 {"velmar.build", "2022.1.0-100", visible_product("Velmar Build", "2022.1")},
                                 {"velmar.build", "2022.1.0-99", visible_product("Velmar Build", "2022.1")},
                                 {"velmar.same.a", "5.0", visible_product("Velmar Same", "5.0 a")},
                                 {"velmar.same.b", "5.0", visible_product("Velmar Same", "5.0 b")},
                                 {"velmar.hidden", "1.0", velmar_manifest(false, {english})},
                                 {"velmar.unflagged", "1.0", R"({"display": {"localized": []}})"},
                                 {"velmar.notjson", "1.0", "this is not JSON"},
                             });

    std::string output;
    ASSERT_TRUE(BInstallerChecker::GetAppInfo(folder + "packagemanager.db", folder, output)) << output;
    // Products follow the order of their ids, not of their titles: "Velmar Base FR" stands after
    // "Velmar Core" because velmar.french sorts after velmar.core.
    EXPECT_EQ(output,
              spaced_json("{" +
                          installer_product("Velmar Base", "velmar.base", "2021.4", "2021.4.0-100", "Base package",
                                            "/opt/zarvo") +
                          ", " +
                          installer_product("Velmar Build", "velmar.build", "2022.1", "2022.1.0-100",
                                            "Velmar Build description", "/opt/zarvo") +
                          ", " +
                          installer_product("Velmar Core", "velmar.core", "3", "3.0", "", "/opt/zarvo") + ", " +
                          installer_product("Velmar Base FR", "velmar.french", "2021.4 fr", "1.0", "Paquet de base",
                                            "/opt/zarvo") +
                          ", " +
                          installer_product("Velmar Same", "velmar.same.b", "5.0 b", "5.0",
                                            "Velmar Same description", "/opt/zarvo") +
                          ", " +
                          installer_product("Velmar Twice", "velmar.twice", "1.10", "1.10",
                                            "Velmar Twice description", "/opt/zarvo") +
                          ", " +
                          installer_product("velmar.untitled", "velmar.untitled", "", "0.1", "No title",
                                            "/opt/zarvo") +
                          "}"));
}

TEST(BInstallerDatabaseTest, ComponentsNamingFoldersOutsideThePackageCacheAreNotRead)
{
    TempDir dir;
    std::string folder = dir.path + "/cache/";
    // Visible manifests wait where the escaping names lead; "." and ".."
    // lead nowhere, so reading them would reject the whole database.
    for (const std::string& target : {folder + "escaped,v=1.0", dir.path + "/escaped,v=1.0"}) {
        // The first target is where the id "../escaped" leads from packagescache, the second where
        // the version "1/../../../escaped,v=1.0" leads: out of velmar.v,v=1, then packagescache,
        // then the cache folder.
        fs::create_directories(target);
        std::ofstream(target + "/manifest.json") << visible_product("Escaped", "1");
    }
    // The system resolves a path step by step, so velmar.v,v=1 has to exist for the ".." steps
    // behind it to lead anywhere. Without it the escaping version would fail for the wrong reason.
    fs::create_directories(folder + "packagescache/velmar.v,v=1");
    write_installer_database(folder, {"/opt/zarvo"},
                             {
                                 {"../escaped", "1.0", ""},
                                 {"velmar.v", "1/../../../escaped,v=1.0", ""},
                                 {"..", "1", ""},
                                 {".", "1", ""},
                                 {"velmar.dots", "..", ""},
                                 {"velmar.dot", ".", ""},
                                 {"velmar.kept", "1.0", visible_product("Velmar Kept", "1.0")},
                             });

    std::string output;
    ASSERT_TRUE(BInstallerChecker::GetAppInfo(folder + "packagemanager.db", folder, output)) << output;
    EXPECT_EQ(output, spaced_json("{" +
                                  installer_product("Velmar Kept", "velmar.kept", "1.0", "1.0",
                                                    "Velmar Kept description", "/opt/zarvo") +
                                  "}"));
}

TEST(BInstallerDatabaseTest, RejectsADatabaseItCannotRead)
{
    TempDir dir;
    const std::string folder = dir.path + "/";
    const std::string db = folder + "packagemanager.db";
    const struct {
        const char* name;
        // A plain function pointer takes only lambdas without captures, which is why each case is
        // handed the folder as an argument.
        void (*make)(const std::string& folder);
        std::string expected;
    } cases[] = {
        {"missing file", [](const std::string&) {}, "Cannot open Binary Installer database " + db +
                                                         ": unable to open database file\n"},
        {"not SQLite", [](const std::string& f) { std::ofstream(f + "packagemanager.db") << "plain text, no tables"; },
         "Error while compiling SQL statement \"SELECT PATH FROM INSTALL_DIR;\": file is not a database\n"},
        {"no INSTALL_DIR row", [](const std::string& f) { write_installer_database(f, {}, {}); },
         "INSTALL_DIR is empty. Cannot obtain path to Velmar package.\n"},
        {"no COMPONENT table",
         [](const std::string& f) {
             // The install path is filled in so that the check gets past the INSTALL_DIR query and
             // reaches the COMPONENT one. The table is dropped with the sqlite3 command, which has
             // to be on the PATH.
             write_installer_database(f, {"/opt/zarvo"}, {});
             std::string ignored;
             run_command(("sqlite3 " + shell_quote(f + "packagemanager.db") + " 'DROP TABLE COMPONENT;'").c_str(),
                         ignored, "Cannot open pipe");
         },
         "Error while compiling SQL statement \"SELECT ID, VERSION FROM COMPONENT ORDER BY ID, VERSION;\": no such "
         "table: COMPONENT\n"},
        {"manifest missing",
         [](const std::string& f) {
             // One missing manifest rejects the whole database: velmar.a can be read and comes
             // first, yet the output holds only the error about velmar.b.
             write_installer_database(f, {"/opt/zarvo"},
                                      {{"velmar.a", "1", visible_product("A", "1")}, {"velmar.b", "2", ""}});
         },
         "Cannot obtain human readable product names: Cannot obtain length of file \"" + folder +
             "packagescache/velmar.b,v=2/manifest.json\" \n"},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so what the previous case left is removed before the next
        // one is made.
        fs::remove_all(folder + "packagescache");
        fs::remove(db);
        c.make(folder);
        // Both measurements are taken after the fixture is made, so that only what GetAppInfo
        // itself opens and allocates is compared.
        const size_t descriptors = open_descriptors();
        const sqlite3_int64 memory = sqlite3_memory_used();
        // The earlier text must be gone afterwards: an error replaces the output and is not
        // appended to it.
        std::string output = "earlier";
        EXPECT_FALSE(BInstallerChecker::GetAppInfo(db, folder, output)) << c.name;
        EXPECT_EQ(output, c.expected) << c.name;
        // The database and its statements are released on the failing path too.
        EXPECT_EQ(open_descriptors(), descriptors) << c.name;
        EXPECT_EQ(sqlite3_memory_used(), memory) << c.name;
    }
}

// A plain SQLite open creates a missing database file; a mere look for products must not leave one
// behind.
TEST(BInstallerDatabaseTest, ReadOnlyOpenCreatesNothing)
{
    TempDir dir;
    std::string db = dir.path + "/packagemanager.db";
    std::string output;
    EXPECT_FALSE(BInstallerChecker::GetAppInfo(db, dir.path + "/", output));
    EXPECT_FALSE(fs::exists(db));
}

// Holds one folder for each kind of database that the joining has to tell apart: two with
// different products, one with an older version of a product, one with nothing visible, one
// without an install path and one that is not SQLite. Tests choose among them by folder name
// through CachePaths.
class BInstallerAllDatabasesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_installer_database(dir.path + "/hidden/", {"/opt/hidden"},
                                 {{"velmar.hidden", "1", velmar_manifest(false, {{"en-us", "Hidden", "h", "1"}})}});
        write_installer_database(dir.path + "/first/", {"/opt/first"},
                                 {{"velmar.first", "1", visible_product("First", "1")}});
        write_installer_database(dir.path + "/second/", {"/opt/second"},
                                 {{"velmar.second", "2", visible_product("Second", "2")}});
        write_installer_database(dir.path + "/older-second/", {"/opt/older"},
                                 {{"velmar.second", "1.5", visible_product("Second", "1.5")}});
        write_installer_database(dir.path + "/empty/", {}, {});
        fs::create_directories(dir.path + "/notsqlite");
        std::ofstream(dir.path + "/notsqlite/packagemanager.db") << "not a database";
    }
    // Otherwise later tests in the same process would search folders of this test's temporary
    // directory.
    void TearDown() override { BInstallerChecker::CachePaths.clear(); }

    // Gives the text of one database read by itself, the reference that the joined results are
    // measured against.
    std::string alone(const std::string& name)
    {
        std::string folder = dir.path + "/" + name + "/", text;
        EXPECT_TRUE(BInstallerChecker::GetAppInfo(folder + "packagemanager.db", folder, text)) << text;
        return text;
    }

    TempDir dir;
};

TEST_F(BInstallerAllDatabasesTest, JoinsTheProductsOfEveryReadableDatabase)
{
    const std::string notSqlite = "Error while compiling SQL statement \"SELECT PATH FROM INSTALL_DIR;\": file is not a database\n";
    const std::string empty = "INSTALL_DIR is empty. Cannot obtain path to Velmar package.\n";
    const std::string first = alone("first"), second = alone("second");
    // Two products are joined by dropping the closing brace of the first text and the opening one
    // of the second. Error texts are returned only if no database could be read, one after the
    // other in folder order. With "hidden" and "notsqlite" one could be read but shows no product,
    // so the result is false with an empty text.
    const struct {
        std::vector<std::string> folders;
        bool found;
        std::string expected;
    } cases[] = {
        // A database without visible products adds nothing, not an empty member.
        {{"hidden", "second"}, true, second},
        {{"first", "notsqlite", "hidden", "second"}, true,
         spaced_json(first.substr(0, first.size() - 1) + "," + second.substr(1))},
        // One title in two databases: the higher version, wherever it lies.
        {{"second", "older-second"}, true, second},
        {{"older-second", "second"}, true, second},
        {{"notsqlite", "empty"}, false, notSqlite + empty},
        {{"hidden", "notsqlite"}, false, ""},
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        BInstallerChecker::CachePaths.clear();
        for (const std::string& name : c.folders)
            BInstallerChecker::CachePaths.push_back(dir.path + "/" + name + "/");
        std::string output;
        EXPECT_EQ(BInstallerChecker::GetAppInfo(output), c.found) << ::testing::PrintToString(c.folders);
        EXPECT_EQ(output, c.expected) << ::testing::PrintToString(c.folders);
    }
    // The joined text is one object, the earlier database's products first.
    BInstallerChecker::CachePaths = {dir.path + "/first/", dir.path + "/second/"};
    std::string joined;
    ASSERT_TRUE(BInstallerChecker::GetAppInfo(joined));
    // Ten characters are exactly the opening brace, a blank, the quoted name First and its colon.
    EXPECT_EQ(spaced_json(joined).substr(0, 10), "{ \"First\":");
    EXPECT_NE(spaced_json(joined).find("\"Second\":"), std::string::npos);
}

// Restores the working directory, where a command slipped into a folder
// name would leave its mark.
struct WorkingDirectory {
    // Initialized before the constructor's body runs, so it holds the folder from before the
    // change.
    fs::path previous = fs::current_path();
    explicit WorkingDirectory(const std::string& path) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(previous); }
};

TEST(BInstallerFindCachesTest, SearchesTheFolderAsItIsNamed)
{
    TempDir dir;
    // Declared after dir and so destroyed before it: the process has left the folder by the time
    // dir's destructor runs.
    WorkingDirectory here(dir.path);
    // Names that a shell would split, unquote or run if they reached it unquoted. The line break
    // also shows that results cannot be separated by lines.
    const char* names[] = {"plain",      "with blank",        "it's \"quoted\"", "$(touch ran-dollar)",
                           "`touch ran-backtick`", "new\nline", "-name x -o"};
    for (const char* name : names) {
        std::string folder = dir.path + "/" + name;
        for (const char* sub : {"", "/deeper", "/sub\nfolder"}) {
            fs::create_directories(folder + sub);
            // An empty file is enough, as the search goes by name and kind of file and does not
            // look into it.
            std::ofstream(folder + sub + "/packagemanager.db");
        }
        fs::create_directories(folder + "/other/packagemanager.db"); // a folder of that name is no database
        // A file with another name must not list its folder a second time.
        std::ofstream(folder + "/deeper/other.db");

        // Stands for the result of an earlier search: new folders are appended behind it.
        std::vector<std::string> paths{"kept/"};
        std::string output = "untouched";
        ASSERT_TRUE(BInstallerChecker::FindCaches(folder, paths, output)) << name << ": " << output;
        EXPECT_EQ(output, "untouched");
        // The search gives no fixed order, so the new entries are sorted; the first one is left
        // out to check that it kept its place.
        std::sort(paths.begin() + 1, paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"kept/", folder + "/", folder + "/deeper/", folder + "/sub\nfolder/"}))
            << name;
    }
    EXPECT_FALSE(fs::exists(dir.path + "/ran-dollar"));
    EXPECT_FALSE(fs::exists(dir.path + "/ran-backtick"));
}

TEST(BInstallerFindCachesTest, AFailedSearchKeepsNothing)
{
    TempDir dir;
    std::vector<std::string> paths{"kept/"};
    std::string output;
    // A start folder that does not exist makes the search fail with a message, and the entries the
    // caller already had stay as they were.
    EXPECT_FALSE(BInstallerChecker::FindCaches(dir.path + "/missing", paths, output));
    EXPECT_EQ(output, "Cannot obtain paths to package manager databases. error=1. ");
    EXPECT_EQ(paths, std::vector<std::string>{"kept/"});
}

} // namespace
