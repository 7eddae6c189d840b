/*
 * Adds one package to a database in a temporary directory, then has the dpkg command itself list
 * it, so the result is judged by dpkg's own reading of the files.
 */
#include <gtest/gtest.h>

#include "command_runner.h"
#include "dpkg_database.h"
#include "temp_dir.h"

namespace {

TEST(DpkgDatabaseTest, InstalledPackagesAreListedByTheRealDpkg)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    std::string error;
    ASSERT_TRUE(db.Install({{"level-zero", "1.8.8+build5", "loader for tests"}}, error)) << error;
    std::string listing;
    std::string command = "DPKG_ROOT=" + shell_quote(db.Root()) + " dpkg --no-pager -l 'level-zero' | grep ii";
    // The shell takes the pipeline's status from grep, which fails when no line matches.
    ASSERT_EQ(run_command(command.c_str(), listing, "Cannot open pipe"), 0);
    EXPECT_NE(listing.find("1.8.8+build5"), std::string::npos) << listing;
}

} // namespace
