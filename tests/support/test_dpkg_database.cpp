/*
 * Installs three packages in different states with DpkgDatabase and checks that the real dpkg,
 * pointed at the private root, lists them that way.
 */
#include <gtest/gtest.h>

#include "command_runner.h"
#include "dpkg_database.h"
#include "temp_dir.h"

namespace {

TEST(DpkgDatabaseTest, PackagesAreListedByTheRealDpkgInTheirStates)
{
    TempDir dir;
    DpkgDatabase db(dir.path);
    DebPackage held{"held-tool", "2.0", "held for tests"};
    held.selection = "hold";
    DebPackage removed{"removed-tool", "3.0", "removed for tests"};
    removed.removedKeepingConfig = true;
    std::string error;
    ASSERT_TRUE(db.Install({{"level-zero", "1.8.8+build5", "loader for tests"}, held, removed}, error)) << error;
    std::string listing;
    std::string command = "DPKG_ROOT=" + shell_quote(db.Root()) + " dpkg --no-pager -l | awk '{print $1, $2, $3}'";
    ASSERT_EQ(run_command(command.c_str(), listing, "Cannot open pipe"), 0);
    // The newlines on both sides make each pattern match a whole line; dpkg's heading lines come
    // first, so the first package has one before it too.
    for (const char* line : {"\nhi held-tool 2.0\n", "\nii level-zero 1.8.8+build5\n", "\nrc removed-tool 3.0\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;
}

} // namespace
