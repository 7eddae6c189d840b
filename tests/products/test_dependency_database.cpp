/*
 * Tests the checker's database lookups one by one, without the GPU and product documents. The
 * handle is a static member of DependencyChecker, so it outlives a test unless it is closed.
 * DependencyDatabaseTest therefore opens it before each test body and closes it afterwards, while
 * the failure tests do their own opening and closing. A lookup returns false only when its
 * statement cannot be run; finding no row is a success that leaves the result empty or false.
 */
#include <map>
#include <string>

#include "DependencyChecker.h"
#include "test_dependency_fixture.h"

namespace {

using Services = std::map<std::string, std::string>;

// Compiler 2021.1 needs Level Zero 1.3 and OpenCL 22.1; 2021.1.1 needs Level Zero 1.4 and TBB
// 2021.1. The Windows rows hold values that must not show up in any result. The doubled quote in
// the last component is SQL's way of writing a single one.
const char kLookupRows[] = R"sql(
INSERT INTO OS (Id, Name) VALUES (1, 'Linux'), (2, 'Windows');
INSERT INTO Component (Id, Name) VALUES
  (1, 'Level Zero'), (2, 'OpenCL'), (3, 'Velmar Compiler'), (4, 'Velmar TBB'), (5, 'Velmar ''Quoted" Tool');
INSERT INTO Version (Id, ComponentId, Version) VALUES
  (10, 1, '1.3'), (11, 1, '1.4'), (20, 2, '22.1'), (40, 4, '2021.1'),
  (30, 3, '2021.1'), (31, 3, '2021.1.1'), (50, 5, '1.0');
INSERT INTO Dependency (ConsumerId, ServiceId) VALUES
  (30, 10), (30, 20), (31, 11), (31, 40), (50, 10);
INSERT INTO LatestVersion (ComponentId, OSId, Version) VALUES
  (1, 1, '1.5'), (1, 2, '9.9'), (2, 2, '23.0'), (5, 1, '7.0');
INSERT INTO Regression (ComponentId, OSId, Version) VALUES (1, 1, '1.3.1'), (2, 2, '22.1');
)sql";

class DependencyDatabaseTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so the file exists and the current folder
    // is right when Initialize opens it. If this assertion fails, GoogleTest skips the test body.
    void SetUp() override { ASSERT_TRUE(DependencyChecker::Initialize(output_)) << output_; }
    // Runs before database_ is destroyed, so the handle is closed while its file and folder are
    // still there.
    void TearDown() override { DependencyChecker::Close(); }

    CompatibilityDatabase database_{kLookupRows};
    std::string output_;
};

TEST_F(DependencyDatabaseTest, MostSpecificSubVersionDecidesEachService)
{
    // The choice is made per service, not per version: 2021.1.1-189 takes Level Zero 1.4 from
    // 2021.1.1 and still gets OpenCL 22.1 from 2021.1. Only the installed version is shortened to
    // find a match, so 2021 does not reach the recorded 2021.1.
    const struct {
        const char* version;
        Services services;
    } cases[] = {
        // Only 2021.1 records anything for this version.
        {"2021.1.2-189", {{"Level Zero", "1.3"}, {"OpenCL", "22.1"}}},
        // 2021.1.1 names Level Zero itself; OpenCL comes from 2021.1.
        {"2021.1.1-189", {{"Level Zero", "1.4"}, {"OpenCL", "22.1"}, {"Velmar TBB", "2021.1"}}},
        {"2021", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        Services services;
        EXPECT_TRUE(DependencyChecker::GetDependencies("Velmar Compiler", c.version, services, output_)) << output_;
        EXPECT_EQ(services, c.services) << c.version;
    }
}

TEST_F(DependencyDatabaseTest, LatestVersionAndRegressionAreLinuxOnly)
{
    std::string latest;
    EXPECT_TRUE(DependencyChecker::GetLatestVersion("Level Zero", latest, output_));
    EXPECT_EQ(latest, "1.5");
    // Only a Windows row: nothing found, which is no failure.
    latest.clear();
    EXPECT_TRUE(DependencyChecker::GetLatestVersion("OpenCL", latest, output_));
    EXPECT_EQ(latest, "");

    // Regressions match the exact version: with 1.3.1 recorded, neither the shorter 1.3 nor the
    // longer 1.3.10 counts. OpenCL 22.1 is recorded for Windows only.
    const struct {
        const char* name;
        const char* version;
        bool regression;
    } cases[] = {
        {"Level Zero", "1.3.1", true},
        {"Level Zero", "1.3", false},
        {"Level Zero", "1.3.10", false},
        {"OpenCL", "22.1", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves it untouched fails
        // the test.
        bool regression = !c.regression;
        EXPECT_TRUE(DependencyChecker::IsRegression(c.name, c.version, regression, output_));
        EXPECT_EQ(regression, c.regression) << c.name << " " << c.version;
    }
}

TEST_F(DependencyDatabaseTest, NamesWithQuotesAreMatchedLiterally)
{
    std::string latest;
    // The name holds both kinds of quote, so it can match only if it reaches SQLite as a value and
    // not as part of the statement.
    EXPECT_TRUE(DependencyChecker::GetLatestVersion("Velmar 'Quoted\" Tool", latest, output_)) << output_;
    EXPECT_EQ(latest, "7.0");
    Services services;
    EXPECT_TRUE(DependencyChecker::GetDependencies("Velmar 'Quoted\" Tool", "1.0", services, output_)) << output_;
    EXPECT_EQ(services, (Services{{"Level Zero", "1.3"}}));

    // Text that would widen a pasted statement finds nothing.
    latest.clear();
    // Pasted into the statement, this condition would be true for every row and some version would
    // come back.
    EXPECT_TRUE(DependencyChecker::GetLatestVersion("x' OR '1'='1", latest, output_)) << output_;
    EXPECT_EQ(latest, "");
    services.clear();
    EXPECT_TRUE(DependencyChecker::GetDependencies("Velmar Compiler' OR 1=1 --", "2021.1", services, output_));
    EXPECT_TRUE(services.empty());
    bool regression = true;
    EXPECT_TRUE(DependencyChecker::IsRegression("Level Zero", "x' OR 'a'='a", regression, output_));
    EXPECT_FALSE(regression);
}

TEST_F(DependencyDatabaseTest, DatabaseIsOpenedReadOnly)
{
    // The OS table has rows to delete, so the refusal comes from the way the database was opened.
    EXPECT_EQ(sqlite3_exec(DependencyChecker::Db, "DELETE FROM OS", nullptr, nullptr, nullptr), SQLITE_READONLY);
    EXPECT_EQ(DependencyChecker::DbPath, "./compatibility_map.db");
}

TEST(DependencyDatabaseFailureTest, MissingFileNamesPathAndReason)
{
    TempDir empty;
    // Declared after the temporary folder, so it is destroyed first and the process has left the
    // folder before that object goes.
    WorkingFolder inside(empty.path);
    std::string output;
    EXPECT_FALSE(DependencyChecker::Initialize(output));
    EXPECT_EQ(output, "Cannot open Dependency Map database ./compatibility_map.db: unable to open database file\n");
    // SQLite usually hands back a handle even when opening fails; Db must not keep it.
    EXPECT_EQ(DependencyChecker::Db, nullptr);
    // Opening read-only never creates the file.
    EXPECT_NE(access("compatibility_map.db", F_OK), 0);
}

TEST(DependencyDatabaseFailureTest, MissingTablesAreReportedWithTheStatement)
{
    // Dependency, LatestVersion and Regression are left out. The tables they are joined with
    // exist, so the table SQLite reports is the one each lookup is about.
    CompatibilityDatabase database("", "CREATE TABLE Component (Id INTEGER PRIMARY KEY, Name TEXT);"
                                       "CREATE TABLE Version (Id INTEGER PRIMARY KEY, ComponentId, Version TEXT);"
                                       "CREATE TABLE OS (Id INTEGER PRIMARY KEY, Name TEXT);");
    std::string output;
    // Opening succeeds because missing tables only show when a statement is compiled.
    ASSERT_TRUE(DependencyChecker::Initialize(output)) << output;

    // Each failure names the statement and SQLite's reason.
    auto expect_compile_failure = [&output](const std::string& prefix, const std::string& table) {
        EXPECT_EQ(output.rfind(prefix + "Error while compiling SQL statement \"SELECT ", 0), 0u) << output;
        const std::string ending = "\": no such table: " + table + "\n";
        // The size is compared first because the subtraction is unsigned: with a shorter output it
        // would wrap around and compare would throw.
        EXPECT_TRUE(output.size() > ending.size() &&
                    output.compare(output.size() - ending.size(), ending.size(), ending) == 0)
            << output;
    };

    // The entry already in the map shows that a failed lookup leaves the caller's services as they
    // were.
    Services services{{"kept", "1"}};
    EXPECT_FALSE(DependencyChecker::GetDependencies("Velmar Compiler", "2021.1.1", services, output));
    EXPECT_EQ(services, (Services{{"kept", "1"}}));
    expect_compile_failure("Cannot resolve app dependencies: ", "Dependency");
    EXPECT_NE(output.find(" FROM Dependency JOIN Version AS ConsumerVersion"), std::string::npos) << output;

    std::string latest;
    EXPECT_FALSE(DependencyChecker::GetLatestVersion("OpenCL", latest, output));
    expect_compile_failure("Cannot obtain latest versions: ", "LatestVersion");

    // Starts as true to show that the flag is set to false even when the lookup fails.
    bool regression = true;
    EXPECT_FALSE(DependencyChecker::IsRegression("OpenCL", "1.0", regression, output));
    EXPECT_FALSE(regression);
    expect_compile_failure("Cannot obtain latest versions: ", "Regression");
    // This test has no fixture to close the handle for it.
    DependencyChecker::Close();
}

TEST(DependencyDatabaseFailureTest, LookupsWithoutAnOpenDatabaseFail)
{
    // Makes sure no handle is left from another test; closing when nothing is open has to be
    // harmless.
    DependencyChecker::Close();
    std::string latest;
    std::string output;
    EXPECT_FALSE(DependencyChecker::GetLatestVersion("OpenCL", latest, output));
    EXPECT_EQ(output.rfind("Cannot obtain latest versions: Error while compiling SQL statement \"SELECT ", 0), 0u);
}

} // namespace
