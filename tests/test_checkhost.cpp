// checkhost end to end: the real GPU module and small fake modules, run by
// the built checkhost program.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dpkg_database.h"
#include "fake_documents.h"
#include "json_document.h"
#include "json_members.h"
#include "temp_dir.h"
#include "test_dependency_fixture.h"

// POSIX leaves this declaration to the program; run_program copies the test's own environment from
// it.
extern char** environ;

namespace {

// What a finished program left behind. The -1 in status is only a start value: run_program
// replaces it with the exit code or 128 plus the signal number.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a program with its standard output into stdoutPath (a fresh file
// when empty); extraEnv entries NAME=VALUE replace NAME, a bare NAME removes
// it. Sanitizer builds leave SIGSEGV alone, so that a crash stays a crash.
Outcome run_program(const std::vector<std::string>& argv, std::vector<std::string> extraEnv = {},
                    const std::string& stdoutPath = "")
{
    TempDir dir;
    const std::string outPath = stdoutPath.empty() ? dir.path + "/out" : stdoutPath, errPath = dir.path + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes: a long output cannot block the program, and waiting ends
    // with the program itself even if a process it started still holds the descriptor.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const char* asan = getenv("ASAN_OPTIONS");
    // Placed after the inherited options, so that it overrides an earlier handle_segv there.
    // Pushing it into extraEnv also makes the loop below drop the inherited ASAN_OPTIONS, so the
    // variable does not appear twice.
    extraEnv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":handle_segv=0");
    std::vector<std::string> env;
    auto replaced = [&](const std::string& entry) {
        // The name is compared together with its equals sign: an extra "TERM=dumb" gives "TERM=",
        // which matches "TERM=xterm" but not "TERMINFO=/x". For a bare name, find returns npos and
        // substr keeps the whole name.
        for (const std::string& extra : extraEnv)
            if (entry.rfind(extra.substr(0, extra.find('=')) + "=", 0) == 0)
                return true;
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced(*entry))
            env.push_back(*entry);
    // A bare name was filtered out above and is not added back here, which is what removes the
    // variable.
    for (const std::string& extra : extraEnv)
        if (extra.find('=') != std::string::npos)
            env.push_back(extra);
    // These arrays point into the strings of argv and env, so neither vector may change before the
    // spawn. Both arrays end with a null pointer, as posix_spawn requires.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Outcome run;
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program. When the spawn
    // fails, status keeps its -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        waitpid(pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    // An exit with 3 gives 3, a death by SIGSEGV (11) gives 139. The -1 of a failed spawn does not
    // count as an exit and gives 128 + 127 = 255 with glibc's macros.
    run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    if (stdoutPath.empty())
        run.out = read_file(outPath);
    run.err = read_file(errPath);
    return run;
}

Outcome checkhost(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {},
                  const std::string& stdoutPath = "")
{
    args.insert(args.begin(), CHECKHOST);
    return run_program(args, extraEnv, stdoutPath);
}

// The text at a path of member names, or "<missing>".
std::string text_at(json_object* root, const std::vector<std::string>& path)
{
    json_object* at = root;
    // Each step replaces at with the member it found. A missing member, or a step into something
    // that is not an object, ends the walk.
    for (const std::string& name : path)
        if (!json_object_object_get_ex(at, name.c_str(), &at))
            return "<missing>";
    // A string comes back without quotes; a value of another type comes back as the JSON text
    // json-c prints for it.
    return json_object_get_string(at);
}


// The echo checks report the input they were given as a text in their own document; this reads it
// back. The check argument selects which of them to ask.
std::string echoed_input(json_object* all, const char* check = "echo_input_check")
{
    return text_at(all, {check, "Value", "ECHO", "Value", "Input", "Value"});
}

TEST(CheckhostOrderTest, DependentCheckRunsLastAndGetsTheGroupNodeByteForByte)
{
    // The dependent module comes first on the command line.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_echo, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    // member_names keeps document order, so comparing with a vector checks the order of the checks
    // and not just their presence.
    EXPECT_EQ(member_names(all.root), (std::vector<std::string>{"fake_gpu_check", "echo_input_check"}));
    // FAKE_GPU_GROUP_TEXT is joined in as a string literal, so a change of spacing or escaping on
    // the way to the dependent check would fail here.
    EXPECT_EQ(echoed_input(all.root), "{\"GPU\":" FAKE_GPU_GROUP_TEXT "}");
    EXPECT_EQ(run.err.find("checkhost:"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1); // the hidden WARNING node counts
}

TEST(CheckhostOrderTest, RealGpuModuleFeedsItsGroupNodeAsPrinted)
{
    // No OpenCL platform at all: the GPU document is the same in every run.
    TempDir vendors;
    const std::vector<std::string> env = {"OCL_ICD_VENDORS=" + vendors.path};
    // The GPU check's own program prints the same group. Cutting off the fixed frame around it
    // leaves the group's text exactly as printed, to compare with what the echo check received.
    Outcome gravik = run_program({GRAVIK_PROGRAM}, env);
    const std::string prefix = "{\n  \"Value\":{\n    \"GPU\":", suffix = "\n  }\n}\n";
    ASSERT_EQ(gravik.out.rfind(prefix, 0), 0u) << gravik.out;
    // Has to come before the substr calls: with a shorter output the unsigned subtraction would
    // wrap around.
    ASSERT_GT(gravik.out.size(), prefix.size() + suffix.size());
    ASSERT_EQ(gravik.out.substr(gravik.out.size() - suffix.size()), suffix);
    const std::string group = gravik.out.substr(prefix.size(), gravik.out.size() - prefix.size() - suffix.size());

    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_echo, "--module", GRAVIK_MODULE}, env);
    Json all(run.out);
    EXPECT_EQ(member_names(all.root), (std::vector<std::string>{"gpu_backend_check", "echo_input_check"}));
    EXPECT_EQ(echoed_input(all.root), "{\"GPU\":" + group + "}");
    EXPECT_EQ(run.status, gravik.status);
}

TEST(CheckhostOrderTest, CheckOptionRunsTheTargetAfterItsSupplierOnly)
{
    Outcome run = checkhost({"--json", "--check", "echo_input_check", "--module", FAKE_MODULE_crash, "--module",
                         FAKE_MODULE_echo, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    // The crash module is on the command line but its check is not run: it is absent here, and the
    // status below is 1 and not 3.
    EXPECT_EQ(member_names(all.root), (std::vector<std::string>{"fake_gpu_check", "echo_input_check"}));
    EXPECT_EQ(echoed_input(all.root), "{\"GPU\":" FAKE_GPU_GROUP_TEXT "}");
    EXPECT_EQ(run.status, 1);
}

TEST(CheckhostOrderTest, MissingRequiredGroupIsSaidAndTheCheckStillRuns)
{
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_missing_group, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    EXPECT_EQ(echoed_input(all.root, "missing_group_check"), "{}");
    EXPECT_NE(run.err.find("missing_group_check needs the group \"NOWHERE\", which no check produced"),
              std::string::npos)
        << run.err;
    // The 1 comes from the producer's WARNING; missing_group_check alone ends with 0 in the
    // ExitStatuses test.
    EXPECT_EQ(run.status, 1);
}

TEST(CheckhostOutputTest, JsonIsOneLineOfValidJson)
{
    // The echo check also prints to standard output: that goes to standard error.
    Outcome run = checkhost(
        {"--json", "--module", FAKE_MODULE_producer, "--module", GRAVIK_MODULE, "--module", FAKE_MODULE_echo});
    EXPECT_EQ(run.err, "echo check chatter\n");
    ASSERT_FALSE(run.out.empty());
    // The first newline is also the last character, so the document takes exactly one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    json_tokener* tokener = json_tokener_new();
    // The default parser forgives some deviations from JSON, so the strict flag is what makes this
    // a test of validity.
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    json_object* all = json_tokener_parse_ex(tokener, run.out.c_str(), static_cast<int>(run.out.size()));
    EXPECT_EQ(json_tokener_get_error(tokener), json_tokener_success);
    // Nothing may follow the document: the parser has to reach the end of the whole output.
    EXPECT_EQ(json_tokener_get_parse_end(tokener), run.out.size());
    EXPECT_EQ(member_names(all), (std::vector<std::string>{"fake_gpu_check", "gpu_backend_check", "echo_input_check"}));
    json_object_put(all);
    json_tokener_free(tokener);
}

// json-c reads NaN and Infinity, but no JSON reader would take them back.
TEST(CheckhostOutputTest, DocumentWithNaNOrInfinityIsAnErrorThatKeepsItsText)
{
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_not_a_number, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(text_at(all.root, {"not_a_number_check", "Value", "not_a_number_check", "RetVal"}), "ERROR");
    EXPECT_EQ(text_at(all.root, {"not_a_number_check", "Value", "not_a_number_check", "Message"}),
              "The check's document holds NaN or Infinity, which JSON has no number for");
    // The rejected document is kept as one string, not as a tree, so the output around it stays
    // valid JSON.
    EXPECT_EQ(text_at(all.root, {"not_a_number_check", "Value", "not_a_number_check", "Value"}),
              "{\"Value\":{\"NAN\":{\"RetVal\":\"INFO\",\"Value\":[1.5,-Infinity,NaN]}}}");
    // In the kept text NaN follows a comma, so this pattern would match only a bare NaN written as
    // a member's value.
    EXPECT_EQ(run.out.find(":NaN"), std::string::npos) << run.out;
    EXPECT_EQ(text_at(all.root, {"fake_gpu_check", "Value", "GPU", "RetVal"}), "INFO");
    EXPECT_EQ(run.status, 3);
}

TEST(CheckhostOutputTest, VerbosityLevelsShowMoreNodes)
{
    const struct {
        std::vector<std::string> flags;
        bool levelOne, levelTwo;
    } cases[] = {
        {{}, false, false},
        {{"-v"}, true, false},
        {{"--verbose", "--verbose"}, true, true},
        {{"-vv"}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--color", "never", "--module", FAKE_MODULE_producer};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Outcome run = checkhost(args);
        EXPECT_NE(run.out.find("    Sl/ash \xc3\xa9: INFO 1.50 -- a } and \" quote\n"), std::string::npos) << run.out;
        // Comparing the search result with the flag tests both ways: the line has to show at its
        // level and stay away below it.
        EXPECT_EQ(run.out.find("    Hidden detail: WARNING level one\n") != std::string::npos, c.levelOne) << run.out;
        EXPECT_EQ(run.out.find("    Deep detail: INFO level [two]\n") != std::string::npos, c.levelTwo) << run.out;
    }
}

TEST(CheckhostOutputTest, TreeHasACheckLineGroupLinesAndASummary)
{
    Outcome run = checkhost({"--module", FAKE_MODULE_producer, "--module", FAKE_MODULE_missing_group});
    // The check's line carries the worst status of its whole tree, so it says WARNING above a GPU
    // line that says INFO: the WARNING node itself is hidden without -v.
    EXPECT_EQ(run.out.rfind("fake_gpu_check 1.0: WARNING\n  GPU: INFO\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nmissing_group_check 1.0: INFO\n  ECHO: INFO\n    Input: INFO {}\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n\n2 checks ran; worst status: WARNING\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\033'), std::string::npos) << "no colour when not a terminal";

}

TEST(CheckhostOutputTest, ColoursFollowTheTerminalTheOptionAndNoColor)
{
    // A bare NO_COLOR removes the variable, so a setting in the environment of the test run cannot
    // change the result. The last row shows that "always" wins over both NO_COLOR and a dumb
    // terminal.
    const struct {
        const char* when;
        std::vector<std::string> env;
        bool colored;
    } cases[] = {
        {"auto", {"NO_COLOR", "TERM=xterm"}, true},
        {"auto", {"NO_COLOR=1", "TERM=xterm"}, false},
        {"auto", {"NO_COLOR", "TERM=dumb"}, false},
        {"never", {"NO_COLOR", "TERM=xterm"}, false},
        {"always", {"NO_COLOR=1", "TERM=dumb"}, true},
    };
    const std::string coloredLine = "fake_gpu_check 1.0: \033[33mWARNING\033[0m";
    for (const auto& c : cases) {
        // Opens the master side of a pseudo-terminal. grantpt and unlockpt have to succeed before
        // the other side can be opened, and O_NOCTTY keeps it from becoming the test's controlling
        // terminal.
        int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        // checkhost's standard output is the terminal side itself, so run.out stays empty and the
        // text is read from the master side.
        Outcome run = checkhost({"--color", c.when, "--module", FAKE_MODULE_producer}, c.env, ptsname(terminal));
        // The whole report fits the terminal's buffer; it is read once checkhost has ended.
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        close(terminal);
        std::string shown(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        EXPECT_EQ(shown.find(coloredLine) != std::string::npos, c.colored) << c.when << "\n" << shown;
        // Holds with and without colour, so a missing colour cannot come from a missing report.
        EXPECT_NE(shown.find("fake_gpu_check 1.0: "), std::string::npos) << shown;
    }
}

TEST(CheckhostOutputTest, ListShowsEachCheckDescription)
{
    Outcome run = checkhost({"--list", "--module", FAKE_MODULE_echo, "--module", GRAVIK_MODULE});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("echo_input_check 1.0\n  module:         " FAKE_MODULE_echo "\n"
                           "  tags:           default,test\n"
                           "  description:    A check for checkhost's tests.\n"
                           "  required data:  {\"GPU\":{}}\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("gpu_backend_check 2.0\n"), std::string::npos) << run.out;
}

TEST(CheckhostModuleTest, RefusedModulesAreNamedAndTheOthersRun)
{
    const struct {
        std::string module;
        const char* reason;
    } cases[] = {
        {"/nonexistent/libnothing.so", "there is no such file"},
        {FAKE_MODULE_not_a_module, "it does not export get_api_version (not a check module)"},
        {FAKE_MODULE_old_api, "it speaks interface version \"0.0\", checkhost speaks \"0.1\""},
        {FAKE_MODULE_crash_on_load, "it crashed while loading: signal 11 (SIGSEGV)"},
        {FAKE_MODULE_producer, "its check fake_gpu_check is already loaded from " FAKE_MODULE_producer},
    };
    for (const auto& c : cases) {
        Outcome run = checkhost({"--json", "--module", FAKE_MODULE_producer, "--module", c.module});
        // The whole of standard error is compared, so a refused module gives this one line and
        // nothing else.
        EXPECT_EQ(run.err, "checkhost: module " + c.module + " not loaded: " + c.reason + "\n");
        Json all(run.out);
        EXPECT_EQ(member_names(all.root), std::vector<std::string>{"fake_gpu_check"}) << run.out;
        // The producer alone also ends with 1, so a refused module does not change the status.
        EXPECT_EQ(run.status, 1);

        // In the last case the producer was refused only because it came twice; alone it would
        // load, so a path that does not exist takes its place.
        Outcome alone = checkhost({"--module", c.module == FAKE_MODULE_producer ? "/nonexistent" : c.module});
        EXPECT_NE(alone.err.find("checkhost: no check module could be loaded\n"), std::string::npos) << alone.err;
        EXPECT_EQ(alone.out, "");
        EXPECT_EQ(alone.status, 4);
    }
}

// The test holds the read end of a pipe whose write end every process that
// checkhost starts inherits: its end of file shows that none of them is left.
// Whatever still holds the pipe when the test is done was started by the
// test, and is killed, on every path.
class InheritedPipe {
public:
    InheritedPipe()
    {
        // Descriptors from pipe stay open across exec, which is how checkhost and its children
        // inherit them. On failure both ends stay -1, and closing and killing skip them.
        if (pipe(ends_) != 0)
            ADD_FAILURE() << "no pipe";
    }
    ~InheritedPipe()
    {
        // Has to come before the closing, as the read end identifies the pipe.
        KillHolders();
        for (int& end : ends_)
            CloseEnd(end);
    }
    InheritedPipe(const InheritedPipe&) = delete;
    InheritedPipe& operator=(const InheritedPipe&) = delete;

    // Call once checkhost has ended. It stopped what it started before it
    // ended; the grace covers a busy machine closing their descriptors.
    void ExpectNoProcessLeft(const char* what)
    {
        // The test's own write end would otherwise keep the pipe open and the hang-up would not
        // come.
        CloseEnd(ends_[1]);
        // poll reports POLLHUP without being asked for it and returns as soon as the last write
        // end closes; the full grace passes only when a holder is left.
        pollfd hangup = {ends_[0], POLLIN, 0};
        // No read after the poll: with a holder left it would wait for ever.
        EXPECT_TRUE(poll(&hangup, 1, kGraceMilliseconds) == 1 && (hangup.revents & POLLHUP) != 0) << what;
        KillHolders();
    }

private:
    static constexpr int kGraceMilliseconds = 5000;

    static void CloseEnd(int& end)
    {
        if (end >= 0)
            close(end);
        // Marks the end as closed, so the destructor does not close the same number again after
        // ExpectNoProcessLeft.
        end = -1;
    }

    // Every other process that holds either end of the pipe. Processes come
    // and go meanwhile: nothing here may throw.
    void KillHolders() const
    {
        struct stat pipeStat;
        if (ends_[0] < 0 || fstat(ends_[0], &pipeStat) != 0)
            return;
        namespace fs = std::filesystem;
        // Linux shows a pipe in /proc/PID/fd as a link named by its inode, such as pipe:[12345].
        // Both ends share the inode, so one name finds holders of either.
        const std::string pipeName = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";
        const std::string self = std::to_string(getpid());
        std::error_code error;
        for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
            const std::string pid = process->path().filename();
            // Entries that are not all digits are no process numbers; this also skips /proc/self,
            // which would lead back to the test. The test's own number is skipped because it still
            // holds the read end.
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
                continue;
            std::error_code gone;
            // A process that has ended, or whose descriptors may not be read, sets gone, which
            // ends only the loop over that process.
            for (fs::directory_iterator fd(process->path() / "fd", gone); !gone && fd != end; fd.increment(gone))
                if (std::error_code unreadable; fs::read_symlink(fd->path(), unreadable).string() == pipeName) {
                    kill(std::stoi(pid), SIGKILL);
                    break;
                }
        }
    }

    int ends_[2] = {-1, -1};
};

TEST(CheckhostModuleTest, ProcessesAFinishedCheckLeftRunningAreStopped)
{
    // Has to exist before checkhost starts, or nothing would inherit it.
    InheritedPipe pipe;
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_stray});
    pipe.ExpectNoProcessLeft("the check's helper process survived");

    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(text_at(all.root, {"stray_check", "Value", "GPU", "RetVal"}), "INFO");
}

TEST(CheckhostModuleTest, CrashingAndHangingChecksAreErrorsAndTheOthersRun)
{
    InheritedPipe pipe;
    Outcome run = checkhost({"--json", "--timeout", "1", "--module", FAKE_MODULE_crash, "--module", FAKE_MODULE_hang,
                         "--module", FAKE_MODULE_producer});
    pipe.ExpectNoProcessLeft("a process of the hanging check survived");

    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(member_names(all.root), (std::vector<std::string>{"crash_check", "hang_check", "fake_gpu_check"}));
    EXPECT_EQ(text_at(all.root, {"crash_check", "Value", "crash_check", "RetVal"}), "ERROR");
    EXPECT_EQ(text_at(all.root, {"crash_check", "Value", "crash_check", "Message"}),
              "The check's process was killed by signal 11 (SIGSEGV: Segmentation fault)");
    EXPECT_EQ(text_at(all.root, {"hang_check", "Value", "hang_check", "RetVal"}), "ERROR");
    EXPECT_EQ(text_at(all.root, {"hang_check", "Value", "hang_check", "Message"}),
              "The check did not finish within 1 s; it was stopped with everything it started");
    EXPECT_EQ(text_at(all.root, {"fake_gpu_check", "Value", "GPU", "RetVal"}), "INFO");
    EXPECT_EQ(run.status, 3);
}

// A check that gives no usable answer is an error in checkhost's words, its
// own text kept; the check after it still runs. Removing the shared working
// folder makes the next check's start fail instead.
TEST(CheckhostModuleTest, ChecksWithoutAUsableAnswerAreErrorsInCheckhostsWords)
{
    TempDir dir;
    const std::string folder = dir.path + "/work";
    const struct {
        const char* behaviour; // FAKE_MISBEHAVIOUR of the misbehaving check
        const char* failing;   // the check that becomes an error
        const char* other;     // the other check's line
        std::string node;      // the failing check's one node
    } cases[] = {
        {"no-document", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR -- The check returned no document"},
        {"close-descriptors", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR -- The check's document could not be passed back"},
        {"exit 7", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR -- The check's process exited with status 7 before it returned its document"},
        {"exit 0", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR -- The check's document is not a JSON object"},
        {"document [1,2]", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR [1,2] -- The check's document is not a JSON object"},
        {"document {\"GPU\":{}}", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR {\"GPU\":{}} -- The check's document has no \"Value\" object"},
        {"remove-working-folder", "fake_gpu_check", "misbehaving_check 1.0: WARNING\n",
         "ERROR -- The check could not enter its working directory " + folder},
    };
    for (const auto& c : cases) {
        // Makes the folder again if a case removed it; for an existing folder the call changes
        // nothing.
        std::filesystem::create_directory(folder);
        // The misbehaving check comes first, so that what it does to the working folder can reach
        // the producer's start.
        Outcome run = checkhost({"--color", "never", "--compat-db", folder, "--module", FAKE_MODULE_misbehaving,
                                 "--module", FAKE_MODULE_producer},
                                {std::string("FAKE_MISBEHAVIOUR=") + c.behaviour});
        const std::string failing = c.failing;
        // A check without a usable document gets one node named after itself. For "document [1,2]"
        // the rejected text stands between the status and the message.
        EXPECT_NE(run.out.find(failing + " 1.0: ERROR\n  " + failing + ": " + c.node + "\n"), std::string::npos)
            << c.behaviour << "\n" << run.out;
        EXPECT_NE(run.out.find(c.other), std::string::npos) << c.behaviour << "\n" << run.out;
        EXPECT_EQ(run.status, 3) << c.behaviour;
    }
}

TEST(CheckhostModuleTest, DefaultModulesAreThoseBuiltBesideIt)
{
    Outcome run = checkhost({"--json"});
    Json all(run.out);
    EXPECT_EQ(text_at(all.root, {"gpu_backend_check", "Value", "GPU", "RetVal"}), "INFO") << run.out << run.err;
    EXPECT_EQ(text_at(all.root, {"velmar_app_check", "Value", "APP", "RetVal"}), "INFO") << run.out << run.err;
}

TEST(CheckhostModuleTest, DefaultModulesAreThoseInstalledBesideIt)
{
    TempDir prefix;
    Outcome install = run_program({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix.path});
    ASSERT_EQ(install.status, 0) << install.err;
    // Started from the new prefix without --module, so the listed path under lib shows that the
    // modules are found from the program's own place and not from the build tree.
    Outcome run = run_program({prefix.path + "/bin/checkhost", "--list"});
    EXPECT_NE(run.out.find("  module:         " + prefix.path + "/lib/gpu-stack-diagnostics/libgravik.so.0\n"),
              std::string::npos)
        << run.out << run.err;
}

TEST(CheckhostModuleTest, ChecksRunInTheFolderOfTheCompatibilityDatabase)
{
    TempDir folder;
    const std::string database = folder.path + "/compatibility_map.db";
    std::ofstream(database).put('\n');
    // The database file and its folder have to give the same working folder.
    for (const std::string& given : {database, folder.path}) {
        Outcome run = checkhost({"--json", "--compat-db", given, "--module", FAKE_MODULE_missing_group});
        Json all(run.out);
        EXPECT_EQ(text_at(all.root, {"missing_group_check", "Value", "ECHO", "Value", "Working directory", "Value"}),
                  folder.path)
            << given;
    }
}

TEST(CheckhostProductTest, ProductCheckJudgesItsPackagesAgainstTheGpuChecksDrivers)
{
    TempDir dpkgRoot;
    std::string error;
    // The temporary object keeps only the path; the database files stay in dpkgRoot for the run
    // below.
    ASSERT_TRUE(DpkgDatabase(dpkgRoot.path).Install({{"zarvo-velmar-compiler", "2021.1.1-189", "Velmar Compiler"}}, error))
        << error;
    CompatibilityDatabase compatibility(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql"));
    // The product check is named before its supplier, yet the output below has to list the GPU
    // check first.
    const std::vector<std::string> modules = {"--module", VELMAR_MODULE, "--module", GPU_FIXTURE_MODULE};

    std::vector<std::string> list = {"--list"};
    list.insert(list.end(), modules.begin(), modules.end());
    EXPECT_NE(checkhost(list).out.find("velmar_app_check 1.0\n  module:         " VELMAR_MODULE "\n"
                                       "  tags:           default,sysinfo,compile,runtime,host,target\n"
                                       "  description:    This check shows version information of installed Velmar "
                                       "products.\n"
                                       "  required data:  {\"GPU\":{}}\n"),
              std::string::npos);

    std::vector<std::string> args = {"--json", "--compat-db", compatibility.Folder() + "/compatibility_map.db"};
    args.insert(args.end(), modules.begin(), modules.end());
    Outcome run = checkhost(args, {"DPKG_ROOT=" + dpkgRoot.path});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out << run.err;
    EXPECT_EQ(member_names(all.root), (std::vector<std::string>{"gpu_backend_check", "velmar_app_check"}));
    const std::vector<std::string> app = {"velmar_app_check", "Value", "APP", "Value"};
    auto at = [&](std::vector<std::string> path) {
        path.insert(path.begin(), app.begin(), app.end());
        return text_at(all.root, path);
    };
    // The space at the end of the product name belongs to the member name.
    EXPECT_EQ(at({"Velmar Products", "Value", "Velmar Compiler ", "Value", "Full Version", "Value"}), "2021.1.1-189");
    EXPECT_EQ(at({"Velmar Product Dependency", "Value", "Error1", "Message"}),
              "Velmar Compiler  2021.1.1-189 is incompatible with OpenCL 23.17.26241.33. Please install the latest "
              "version.\n");
    EXPECT_EQ(at({"Velmar Product Dependency", "Value", "Warning1", "Message"}),
              "Level Zero version is 1.3.26241. Available version is 1.3.27000 Please install the latest version.\n");
    EXPECT_EQ(run.status, 2); // the findings are FAIL
}

// The exit status follows the worst status found: 0 for INFO, 1 for WARNING, 2 for FAIL, 3 for
// ERROR. 4 stands for a command line that cannot be carried out or for no loadable module. The
// table has no row for 2; the product test covers it.
TEST(CheckhostUsageTest, ExitStatuses)
{
    TempDir folder;
    std::ofstream(folder.path + "/other.db").put('\n');
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"--module", FAKE_MODULE_missing_group}, 0, ""},
        {{"--module", FAKE_MODULE_producer}, 1, ""},
        {{"--module", FAKE_MODULE_crash}, 3, ""},
        {{"--bogus"}, 4, "checkhost: unknown option '--bogus'\nTry 'checkhost --help'.\n"},
        {{"stray"}, 4, "checkhost: unexpected argument 'stray'\nTry 'checkhost --help'.\n"},
        {{"--module"}, 4, "checkhost: option '--module' needs a value\nTry 'checkhost --help'.\n"},
        {{"--timeout", "0"}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not '0'\n"},
        {{"--timeout", "5s"}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not '5s'\n"},
        {{"--color", "sometimes"}, 4, "checkhost: --color takes auto, always or never, not 'sometimes'\n"},
        {{"--json", "--list"}, 4, "checkhost: --json and --list cannot be combined\n"},
        {{"--check", "nosuch", "--module", FAKE_MODULE_producer}, 4,
         "checkhost: no loaded module has a check named nosuch\n"},
        {{"--compat-db", "/nonexistent/compatibility_map.db"}, 4,
         "checkhost: --compat-db: there is no /nonexistent/compatibility_map.db\n"},
        {{"--compat-db", folder.path + "/other.db"}, 4, "checkhost: --compat-db: the product check opens"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    for (const auto& c : cases) {
        Outcome run = checkhost(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.err;
        // Only the start is compared: an empty err matches whatever was printed, and a row may
        // give just the beginning of a message.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
    EXPECT_EQ(checkhost({"--help"}).out.rfind("Usage: checkhost [OPTION]...\n", 0), 0u);
    EXPECT_EQ(checkhost({"--version"}).out, "checkhost 0.1.0 (check module interface 0.1)\n");
}

} // namespace
