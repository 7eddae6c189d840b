#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AptChecker.h"
#include "BInstallerChecker.h"
#include "JsonNode.h"
#include "command_runner.h"
#include "discovery_expect.h"
#include "dpkg_database.h"
#include "temp_dir.h"
#include "without_descriptors.h"

namespace fs = std::filesystem;

namespace {

// One product member as AptChecker writes it.
std::string apt_product(const std::string& description, const std::string& packages, const std::string& version,
                        const std::string& fullVersion, const std::string& architecture)
{
    auto node = [](const char* name, const std::string& value, bool verbose) {
        return std::string("\"") + name + "\": {" + (verbose ? "\"Verbosity\": 1, " : "") +
               "\"RetVal\": \"INFO\", \"Value\": \"" + value + "\"}";
    };
    return "\"" + description + "\": {\"RetVal\": \"INFO\", \"Value\": {" + node("Packages", packages, true) + ", " +
           node("Version", version, false) + ", " + node("Full Version", fullVersion, true) + ", " +
           node("Architecture", architecture, true) + ", " + node("Path", "/opt/zarvo/velmar", true) + "}}";
}

const std::string kLongName = "zarvo-velmar-toolkit-with-a-rather-long-package-name-that-widens-every-column";
const std::string kLongVersion = "12.0.1.20240315.1-rc2+build7.with.a.long.tail";

TEST(AptCheckerTest, ListsInstalledVelmarPackagesGroupedByDescription)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    std::string error;
    ASSERT_TRUE(db.Install(
                    {
                        {"zarvo-velmar-runtime", "2021.4.0-3561", "Velmar Runtime Suite"},
                        {"zarvo-velmar-devel", "2021.4.0-3562", "Velmar Runtime Suite"},
                        {"libzarvo-velmar-tools", "7.1", "Velmar   Tools", "amd64"},
                        {kLongName, kLongVersion, "Velmar Long Edition"},
                        {"unrelated-tool", "1.0", "Velmar Runtime Suite"},
                    },
                    error))
        << error;
    ScopedEnv root("DPKG_ROOT", db.Root());

    std::string output;
    ASSERT_TRUE(AptChecker::Initialize(output));
    ASSERT_TRUE(AptChecker::GetAppInfo(output)) << output;
    // Byte order of the descriptions; packages in dpkg's listing order, the
    // version and architecture of the first one; the "which" path nowhere.
    EXPECT_EQ(output,
              spaced_json("{" +
                          apt_product("Velmar Long Edition ", kLongName, "12.0.1.20240315.1", kLongVersion, "all") +
                          ", " +
                          apt_product("Velmar Runtime Suite ", "zarvo-velmar-devel, zarvo-velmar-runtime", "2021.4.0",
                                      "2021.4.0-3562", "all") +
                          ", " + apt_product("Velmar Tools ", "libzarvo-velmar-tools", "7.1", "7.1", "amd64") + "}"));
}

TEST(AptCheckerTest, ListsEveryInstalledPackageWhateverItsSelection)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    std::string error;
    DebPackage held{"zarvo-velmar-held", "2.0-1", "Velmar Held"};
    held.selection = "hold"; // "hi": installed, kept from upgrades
    DebPackage deselected{"zarvo-velmar-leaving", "3.0", "Velmar Leaving"};
    deselected.selection = "deinstall"; // "ri": still installed
    DebPackage purged{"zarvo-velmar-purging", "4.0", "Velmar Purging"};
    purged.selection = "purge"; // "pi": still installed
    DebPackage removed{"zarvo-velmar-legacy", "0.9", "Velmar ascii edition"};
    removed.removedKeepingConfig = true; // "rc": not installed, though its line holds "ii"
    ASSERT_TRUE(db.Install({{"zarvo-velmar-runtime", "1.0-1", "Velmar Runtime"}, held, deselected, purged, removed},
                           error))
        << error;
    ScopedEnv root("DPKG_ROOT", db.Root());

    std::string output;
    ASSERT_TRUE(AptChecker::GetAppInfo(output)) << output;
    EXPECT_EQ(output,
              spaced_json("{" + apt_product("Velmar Held ", "zarvo-velmar-held", "2.0", "2.0-1", "all") + ", " +
                          apt_product("Velmar Leaving ", "zarvo-velmar-leaving", "3.0", "3.0", "all") + ", " +
                          apt_product("Velmar Purging ", "zarvo-velmar-purging", "4.0", "4.0", "all") + ", " +
                          apt_product("Velmar Runtime ", "zarvo-velmar-runtime", "1.0", "1.0-1", "all") + "}"));
}

// No real dpkg prints a package line without its architecture column, but
// the listing is outside text: a line with fewer fields adds nothing.
TEST(AptCheckerTest, ShortListingLinesAddNoProduct)
{
    std::string output = "earlier";
    AptChecker::ParseListing("ii\nii  zarvo-velmar-a\nii  zarvo-velmar-a  1.0-1\n"
                             "ii  zarvo-velmar-b  2.0-1  amd64  Velmar B\n",
                             output);
    EXPECT_EQ(output, spaced_json("{" + apt_product("Velmar B ", "zarvo-velmar-b", "2.0", "2.0-1", "amd64") + "}"));
}

// A folder for PATH that holds only these tools of the machine.
fs::path folder_with_tools(const std::string& dir, std::initializer_list<const char*> tools)
{
    fs::path bin = fs::path(dir) / "bin";
    fs::create_directories(bin);
    for (const char* tool : tools) {
        std::string located;
        EXPECT_EQ(run_command((std::string("command -v ") + tool).c_str(), located, "Cannot open pipe"), 0) << tool;
        fs::create_symlink(located.substr(0, located.find('\n')), bin / tool);
    }
    return bin;
}

// The one entry a listing that could not look adds: its warning.
ProductEntry could_not_look(std::string& output)
{
    PackageListing listing;
    ProductList list;
    EXPECT_TRUE(listing.AddProducts(list, output));
    EXPECT_TRUE(listing.Failed());
    EXPECT_EQ(list.Size(), 1u);
    return list.Size() == 1 ? list.Entries()[0] : ProductEntry();
}

TEST(AptCheckerTest, ExplainsWhyNothingWasListed)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    std::string error;
    ASSERT_TRUE(db.Install({{"unrelated-tool", "1.0", "Velmar Runtime Suite"}}, error)) << error;
    ScopedEnv root("DPKG_ROOT", db.Root());

    // A PATH with the shell tools the check uses, but no dpkg.
    const fs::path bin = folder_with_tools(dir.path, {"which", "awk"});

    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {std::getenv("PATH"), "Cannot obtain installed package. Error=1. "},
        {bin.string(), "Obtaining information about products installed by dpkg is skipped."},
    };
    for (const auto& c : cases) {
        ScopedEnv path("PATH", c.path);
        std::string output = "earlier text";
        EXPECT_FALSE(AptChecker::GetAppInfo(output)) << c.path;
        EXPECT_EQ(output, c.expected) << c.path;
    }
}

// A listing that failed (a damaged status file: dpkg exits with 2) is a
// warning with dpkg's own words, never "no package found".
TEST(AptCheckerTest, AListingThatFailedIsAWarningWithItsReason)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    std::ofstream(db.Root() + "/var/lib/dpkg/status") << "Package: zarvo-velmar-runtime\nfield without a colon\n";
    ScopedEnv root("DPKG_ROOT", db.Root());

    std::string output;
    const ProductEntry warning = could_not_look(output);
    EXPECT_EQ(warning.title, "Debian package listing");
    EXPECT_TRUE(warning.IsWarning());
    EXPECT_EQ(warning.message,
              "The Debian package database cannot be listed; products installed as packages are not listed.");
    const std::string reason = "dpkg failed with status 2: dpkg-query: error: parsing file '" + db.Root() +
                               "/var/lib/dpkg/status' near line ";
    EXPECT_EQ(warning.text.rfind(reason, 0), 0u) << warning.text;

    std::string text;
    EXPECT_FALSE(AptChecker::GetAppInfo(text));
    EXPECT_EQ(text.rfind("Cannot obtain installed package. " + reason, 0), 0u) << text;
}

// Without `which` on the PATH (the shell answers 127) the check could not
// look for dpkg at all: a warning that says so, never "no products".
TEST(AptCheckerTest, WhichMissingFromPathIsCouldNotLook)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    ScopedEnv root("DPKG_ROOT", db.Root());
    ScopedEnv path("PATH", folder_with_tools(dir.path, {"dpkg", "dpkg-query", "awk"}).string());

    std::string output;
    const ProductEntry warning = could_not_look(output);
    EXPECT_TRUE(warning.IsWarning());
    EXPECT_EQ(warning.text.rfind("Looking for dpkg failed with status 127", 0), 0u) << warning.text;
    EXPECT_EQ(output.rfind("Cannot obtain installed package. Looking for dpkg failed", 0), 0u) << output;
}

// Without a descriptor to give, neither source can look: each says so
// beside the other, with its reason.
TEST(AptCheckerTest, WithoutDescriptorsBothSourcesSayTheyCouldNotLook)
{
    EXPECT_TRUE(holds_without_descriptors([] {
        ProductList list;
        std::string text, output;
        bool searched = false;
        const bool installer = add_installer_products(list, text, output, searched, [] {});
        PackageListing listing;
        const bool packages = listing.AddProducts(list, output);
        bool searchWarning = false, listingWarning = false;
        for (const ProductEntry& entry : list.Entries()) {
            searchWarning |= entry.IsWarning() && entry.title == "Installer database search # 0" &&
                             entry.text == "find could not be run: Cannot open pipe.";
            listingWarning |= entry.IsWarning() && entry.title == "Debian package listing" &&
                              entry.text == "No process could be started to look for dpkg: Too many open files";
        }
        return installer && searched && packages && searchWarning && listingWarning;
    }));
}

// Each discovery class runs commands and splits text through the shared
// runner and splitter, differing only in the pipe failure text.
TEST(DiscoveryForwardersTest, RunAndSplitAsTheSharedOnesDo)
{
    std::string output = "x";
    EXPECT_EQ(AptChecker::ExecCommand("printf 'a\\n'; exit 3", output), 3);
    EXPECT_EQ(output, "xa\n");
    output = "x";
    EXPECT_EQ(BInstallerChecker::ExecCommand("printf 'a\\n'; exit 3", output), 3);
    EXPECT_EQ(output, "xa\n");

    for (const char* text : {"a,,b,", ",a", "", "no separator"}) {
        EXPECT_EQ(AptChecker::SplitString(text, ","), JsonNode::SplitString(text, ",")) << text;
        EXPECT_EQ(BInstallerChecker::SplitString(text, ","), JsonNode::SplitString(text, ",")) << text;
    }
}

TEST(DiscoveryForwardersTest, PipeFailureTexts)
{
    EXPECT_TRUE(holds_without_descriptors([] {
        std::string apt = "old", installer = "old";
        return AptChecker::ExecCommand("echo a", apt) == 1 && apt == "Cannot open pipe" &&
               BInstallerChecker::ExecCommand("echo a", installer) == 1 && installer == "Cannot open pipe.";
    }));
}

} // namespace
