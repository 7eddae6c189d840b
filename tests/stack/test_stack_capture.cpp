// The stack check's facts in gravik's support capture: a replay shows the
// captured machine's bus, access and ICD facts, never the replaying one's.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

// Makes a capture from one sysfs tree with the gravik program, replays it with gpuwhy while the
// test root names a different tree, and checks whose facts come out. The programs run as shell
// commands through run(), and each capture lies in the test's own TempDir, so that folder must
// outlive the replay. One test compares a replay with a live run, one edits the capture's JSON
// before replaying it, and one captures a tree extended with log files.
const std::string kFixtures = STACK_FIXTURES;

// A file that cannot be opened gives an empty string, not an error, so the caller has to check
// what it makes of the text.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command goes to a shell, so callers quote paths with shell_quote and may add redirections;
// status is overwritten with run_command's result.
std::string run(const std::string& command, int& status)
{
    std::string output;
    status = run_command(command.c_str(), output, "Cannot open pipe");
    return output;
}

// A capture made by gravik on a machine whose bus is tests/fixtures/stack/pair.
std::string capture_pair(const TempDir& dir)
{
    const std::string capture = dir.path + "/capture.json";
    int status = -1;
    // The exit status is dropped here, so a capture that failed shows up only in the caller's
    // later checks.
    run("GPUWHY_TEST_ROOT=" + shell_quote(kFixtures + "/pair") + " " + shell_quote(GRAVIK_PROGRAM) + " --capture " +
            shell_quote(capture) + " >/dev/null",
        status);
    return capture;
}

TEST(StackCaptureTest, ReplayShowsTheCapturedMachineByteForByte)
{
    TempDir dir;
    const std::string capture = capture_pair(dir);
    int liveStatus = -1, replayStatus = -1;
    const std::string live = run_gpuwhy({"GPUWHY_TEST_ROOT=" + kFixtures + "/pair"}, liveStatus);
    // Replayed where the bus is another one: the captured bus shows.
    const std::string replayed = run("GPUWHY_TEST_ROOT=" + shell_quote(kFixtures + "/mixed") + " " +
                                         shell_quote(GPUWHY_PROGRAM) + " --replay " + shell_quote(capture),
                                     replayStatus);
    EXPECT_EQ(replayed, live);
    EXPECT_EQ(replayStatus, liveStatus);

    int status = -1;
    const std::string tree = run("GPUWHY_TEST_ROOT=" + shell_quote(kFixtures + "/mixed") + " " + shell_quote(CHECKHOST) +
                                     " --replay " + shell_quote(capture) + " --module " + shell_quote(GPUWHY_MODULE),
                                 status);
    // The eight leading spaces and the newline are part of the match, which pins the node's depth
    // as well as its value.
    EXPECT_NE(tree.find("        Address: INFO 0000:03:00.0\n"), std::string::npos) << tree;
    // This address belongs to the mixed tree, so finding it would mean that the replay had read
    // the local bus.
    EXPECT_EQ(tree.find("0000:00:04.0"), std::string::npos) << tree;
}

TEST(StackCaptureTest, CaptureWithoutOrWithBrokenStackFacts)
{
    TempDir dir;
    const std::string capture = capture_pair(dir);
    Json whole(read_text(capture));
    ASSERT_NE(whole.root, nullptr);
    const struct {
        const char* label;
        json_object* stack; // null: no member at all
        int status;
        const char* says; // the Cause, or the line on standard error
    } kRows[] = {
        {"an older capture", nullptr, 3, "The capture holds no facts of the stack check (an older gravik wrote it)"},
        {"facts that are no object", json_object_new_string("x"), 6, "the stack facts are not a JSON object"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.label);
        // Both rows edit the same document in turn. A null pointer has to delete the member,
        // because json-c would store an added null as a JSON null; an added object passes into the
        // document's ownership.
        if (row.stack != nullptr)
            json_object_object_add(whole.root, "stack", row.stack);
        else
            json_object_object_del(whole.root, "stack");
        const std::string changed = dir.path + "/changed.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // gpuwhy opens it.
        std::ofstream(changed) << json_object_to_json_string(whole.root);
        int status = -1;
        // Standard error is merged in because a row's expected text may be there instead of in the
        // Cause.
        const std::string out =
            run(shell_quote(GPUWHY_PROGRAM) + " --replay " + shell_quote(changed) + " 2>&1", status);
        EXPECT_EQ(status, row.status);
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
    }
}

// The kernel's log and dpkg's log of the captured machine travel in the
// capture: a replay shows its history, not the replaying machine's.
TEST(StackCaptureTest, ReplayShowsTheCapturedKernelLogAndChanges)
{
    TempDir dir;
    const std::string root = dir.path + "/root";
    // The test adds files to the tree, so it works on a copy; links are copied as links, not
    // followed.
    std::filesystem::copy(kFixtures + "/pair", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(root + "/var/log");
    // A kmsg record has priority, sequence number, microseconds since boot and flags before the
    // semicolon: 48122001210 is about 48,122 seconds. The address in the text is what ties the
    // hang to GPU # 0.
    std::ofstream(root + "/dev/kmsg")
        << "6,52011,48122001210,-;i915 0000:03:00.0: [drm] GPU HANG: ecode 12:1:85dffffb, in gnome-shell [1802]\n";
    std::ofstream(root + "/var/log/dpkg.log") << []() {
        // Counted back from now, so the entry is one hour old whenever the test runs: at 15:30:00
        // it reads 14:30:00, in local time.
        const time_t when = time(nullptr) - 3600;
        struct tm local {};
        localtime_r(&when, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(stamp) + " upgrade intel-opencl-icd:amd64 22.43.24595.41-1 23.13.26032.30-1\n";
    }();
    const std::string capture = dir.path + "/capture.json";
    int status = -1;
    run("GPUWHY_TEST_ROOT=" + shell_quote(root) + " " + shell_quote(GRAVIK_PROGRAM) + " --capture " +
            shell_quote(capture) + " >/dev/null",
        status);
    Json replayed(run("GPUWHY_TEST_ROOT=" + shell_quote(kFixtures + "/mixed") + " " + shell_quote(GPUWHY_PROGRAM) +
                          " --replay " + shell_quote(capture),
                      status));
    ASSERT_NE(replayed.root, nullptr);
    EXPECT_EQ(node_value(replayed.root, "What Changed/Change # 0/Package"), "intel-opencl-icd");
    // The path still names the captured root, although the replay ran with the mixed tree as its
    // root.
    EXPECT_EQ(node_value(replayed.root, "What Changed/Logs read"), root + "/var/log/dpkg.log");
    EXPECT_EQ(node_status(replayed.root, "Kernel Log/GPU # 0/Hangs and resets"), "WARNING");
    EXPECT_EQ(node_value(replayed.root, "Kernel Log/GPU # 0/Address"), "0000:03:00.0");
}

} // namespace
