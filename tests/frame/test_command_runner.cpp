#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "command_runner.h"

namespace {

TEST(CommandRunnerTest, AppendsOutputAndReturnsExitStatus)
{
    const struct {
        const char* command;
        const char* before;
        std::string after;
        int status;
    } cases[] = {
        {"echo a", "x", "xa\n", 0},
        {"printf out; exit 3", "", "out", 3},
        {"printf 'a\\000b'", "", std::string("a\0b", 3), 0},
        {"which no-such-program-anywhere-here", "keep", "keep", 1},
        {"no-such-program-anywhere-here 2>/dev/null", "", "", 127},
        {"printf before; kill -TERM $$", "", "before", 128 + 15},
    };
    for (const auto& c : cases) {
        std::string output = c.before;
        EXPECT_EQ(run_command(c.command, output, "Cannot open pipe"), c.status) << c.command;
        EXPECT_EQ(output, c.after) << c.command;
    }
}

TEST(CommandRunnerTest, LongOutputArrivesWholeAndInOrder)
{
    std::string output;
    ASSERT_EQ(run_command("seq 1 1000 | tr -d '\\n' | head -c 1000", output, "Cannot open pipe"), 0);
    std::string expected;
    for (int i = 1; expected.size() < 1000; ++i)
        expected += std::to_string(i);
    EXPECT_EQ(output, expected.substr(0, 1000));
}

// A command started ahead keeps running while the caller works: more than a
// pipe holds arrives whole through polls and the finish, with its status.
TEST(CommandRunnerTest, StartedCommandIsPolledAndFinishedLater)
{
    const char command[] = "seq 1 100000; exit 4";
    std::string expected;
    ASSERT_EQ(run_command(command, expected, "Cannot open pipe"), 4);
    ASSERT_GT(expected.size(), 256u * 1024);
    for (int polls : {0, 1, 50}) {
        StartedCommand started(command);
        for (int i = 0; i < polls; ++i) {
            started.Poll();
            usleep(1000);
        }
        std::string output = "x";
        EXPECT_EQ(started.Finish(output, "Cannot open pipe"), 4) << polls << " polls";
        EXPECT_EQ(output, "x" + expected) << polls << " polls";
    }
    // Never finished: released, and the command does not outlive it.
    { StartedCommand abandoned("seq 1 100000"); }
}

TEST(CommandRunnerTest, PipeFailureReplacesOutputWithTheCallersText)
{
    // With no descriptor left the pipe cannot be made; try it in a child so
    // the limit does not reach the rest of the tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        struct rlimit limit = {3, 3};
        setrlimit(RLIMIT_NOFILE, &limit);
        std::string output = "old";
        int status = run_command("echo a", output, "Cannot open pipe.");
        _exit(status == 1 && output == "Cannot open pipe." ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ShellQuoteTest, TheShellReadsBackExactlyTheText)
{
    const char* texts[] = {"plain", "with blank", "it's", "$(touch /tmp/never)", "`id`", "line\nbreak", "", "\\'\"*"};
    for (const char* text : texts) {
        std::string output;
        ASSERT_EQ(run_command(("printf %s " + shell_quote(text)).c_str(), output, "Cannot open pipe"), 0);
        EXPECT_EQ(output, text);
    }
}

} // namespace
