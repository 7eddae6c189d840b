// checkhost end to end: the real GPU module and small fake modules, run by
// the built checkhost program.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "JsonNode.h"
#include "command_runner.h"
#include "dpkg_database.h"
#include "fake_documents.h"
#include "json_document.h"
#include "json_members.h"
#include "temp_dir.h"
#include "checkhost_run.h"
#include "promtool_alerts.h"
#include "products/test_dependency_fixture.h"

// Drives the built checkhost program from outside and judges what it leaves behind: standard
// output and error, exit status, metrics file, folder contents and surviving processes. A test
// passes options and environment entries to checkhost, then parses the --json line into Json and
// reads it by path, or searches the tree, list and brief forms as text. Tests about processes must
// create an InheritedPipe before the program starts, so that its children inherit the descriptors,
// and ask about survivors after it has ended. The exporter tests let NodeExporter serve a folder
// of metrics over loopback and pick values out of the scrape with sample. Exit statuses used
// throughout are 0 for INFO, 1 WARNING, 2 FAIL, 3 ERROR, 4 a usage error, 5 output that could not
// be written and 6 a capture that could not be replayed.
extern char** environ;

namespace {

// The checks of checkhost's --json line, by name.
json_object* checks_of(json_object* all)
{
    // The result is borrowed: json_object_object_get_ex adds no reference, so the pointer lives as
    // long as the tree that all belongs to and must not be released by the caller. It is null when
    // the line has no "checks" member.
    json_object* checks = nullptr;
    return json_object_object_get_ex(all, "checks", &checks) ? checks : nullptr;
}

// The text at a path inside a check's document: {CHECK, "Value", ...}.
std::string document_text(json_object* all, std::vector<std::string> path)
{
    // The order of the two inserts matters. {"GPU_CHECK", "Value", "GPU"} first becomes
    // {"GPU_CHECK", "document", "Value", "GPU"} and then {"checks", "GPU_CHECK", "document",
    // "Value", "GPU"}. The path must hold at least the check's name, since begin() + 1 is past the
    // end of an empty vector. It is taken by value, so the caller's path stays as it was.
    path.insert(path.begin() + 1, "document");
    path.insert(path.begin(), "checks");
    return text_at(all, path);
}

// The echo check puts the input it was handed into its own document as a text node, ECHO/Input.
// Reading that node back shows which bytes checkhost passed on. prepared_check and
// missing_group_check answer in the same shape, so the tests pass their names as the second
// argument.
std::string echoed_input(json_object* all, const char* check = "echo_input_check")
{
    return document_text(all, {check, "Value", "ECHO", "Value", "Input", "Value"});
}

// The echo check requires the group GPU, which the producer supplies, so checkhost has to turn the
// order of the command line round. The member order under "checks" is taken as the order of the
// run. The input is compared as text and not as parsed JSON, so a checkhost that parsed the group
// and printed it again with other spacing would fail here.
TEST(CheckhostOrderTest, DependentCheckRunsLastAndGetsTheGroupNodeByteForByte)
{
    // The dependent module comes first on the command line.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_echo, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(member_names(checks_of(all.root)), (std::vector<std::string>{"fake_gpu_check", "echo_input_check"}));
    EXPECT_EQ(echoed_input(all.root), "{\"GPU\":" FAKE_GPU_GROUP_TEXT "}");
    // Looks for checkhost's own prefix and not for an empty standard error, so text from another
    // source would not fail this test.
    EXPECT_EQ(run.err.find("checkhost:"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1); // the hidden WARNING node counts
}

// A check whose module can prepare it starts at once and prepares while the
// check that supplies its input runs (that check waits to see it happen);
// it gets the same input. A check that is not going to run is not started.
TEST(CheckhostOrderTest, ACheckThatCanPrepareDoesSoWhileItsSupplierRuns)
{
    TempDir dir;
    // One path plays two parts: the prepared check creates the file while it prepares, and the
    // producer waits for it while it runs. Were the two checks run strictly one after the other,
    // the producer would wait for a file that the later check had yet to make, and its standard
    // error would not say that the file is there.
    const std::string marker = dir.path + "/prepared";
    const std::vector<std::string> env = {"FAKE_PREPARE_MARKER=" + marker, "FAKE_AWAIT_FILE=" + marker};
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_prepared, "--module", FAKE_MODULE_producer}, env);
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(member_names(checks_of(all.root)), (std::vector<std::string>{"fake_gpu_check", "prepared_check"}));
    EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "stderr"}), "the awaited file is there\n");
    EXPECT_EQ(echoed_input(all.root, "prepared_check"), "{\"GPU\":" FAKE_GPU_GROUP_TEXT "}");
    EXPECT_EQ(document_text(all.root, {"prepared_check", "Value", "ECHO", "Value", "Prepared ahead", "Value"}), "yes");
    EXPECT_EQ(run.status, 1);

    // The first run left the marker behind. Without removing it the last expectation would find
    // the old file and say nothing about whether the second run started the prepared check.
    std::filesystem::remove(marker);
    // Selecting the supplier leaves the prepared check out of the run, though its module is still
    // loaded. The missing marker then shows that preparation starts for checks that are going to
    // run, and not for whatever a loaded module offers.
    run = checkhost({"--json", "--check", "fake_gpu_check", "--module", FAKE_MODULE_prepared, "--module",
                     FAKE_MODULE_producer},
                    {"FAKE_PREPARE_MARKER=" + marker});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CheckhostOrderTest, RealGpuModuleFeedsItsGroupNodeAsPrinted)
{
    // No OpenCL platform at all: the GPU document is the same in every run.
    TempDir vendors;
    const std::vector<std::string> env = {"OCL_ICD_VENDORS=" + vendors.path};
    Outcome gravik = run_program({GRAVIK_PROGRAM}, env);
    // The GPU program prints the group inside a fixed frame. Cutting this prefix and suffix off
    // its output leaves the raw bytes of the GPU node, line breaks and indentation included, which
    // is what the echo check must have received between {"GPU": and the closing brace.
    const std::string prefix = "{\n  \"Value\":{\n    \"GPU\":", suffix = "\n  }\n}\n";
    // rfind with position 0 can match at the very start only, so a result of 0 means "starts
    // with". The tests in this file use this form wherever the beginning of a text is fixed and
    // the rest is not.
    ASSERT_EQ(gravik.out.rfind(prefix, 0), 0u) << gravik.out;
    // Must hold before the group is cut out: the lengths are unsigned, so an output shorter than
    // the frame would make the subtraction below wrap to a huge count instead of going negative.
    ASSERT_GT(gravik.out.size(), prefix.size() + suffix.size());
    ASSERT_EQ(gravik.out.substr(gravik.out.size() - suffix.size()), suffix);
    const std::string group = gravik.out.substr(prefix.size(), gravik.out.size() - prefix.size() - suffix.size());

    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_echo, "--module", GRAVIK_MODULE}, env);
    Json all(run.out);
    EXPECT_EQ(member_names(checks_of(all.root)), (std::vector<std::string>{"gpu_backend_check", "echo_input_check"}));
    EXPECT_EQ(echoed_input(all.root), "{\"GPU\":" + group + "}");
    // The echo check adds nothing worse than what the GPU document already holds, so checkhost
    // must end with the status that the GPU program gave when it ran alone on the same empty
    // vendor folder.
    EXPECT_EQ(run.status, gravik.status);
}

// --check names the echo check, whose input has to come from the producer, so the supplier is
// pulled in although it was not named. The crashing module is loaded as a control: had its check
// run too, its name would stand in the list and the status would be 3 instead of 1.
TEST(CheckhostOrderTest, CheckOptionRunsTheTargetAfterItsSupplierOnly)
{
    Outcome run = checkhost({"--json", "--check", "echo_input_check", "--module", FAKE_MODULE_crash, "--module",
                         FAKE_MODULE_echo, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    EXPECT_EQ(member_names(checks_of(all.root)), (std::vector<std::string>{"fake_gpu_check", "echo_input_check"}));
    EXPECT_EQ(echoed_input(all.root), "{\"GPU\":" FAKE_GPU_GROUP_TEXT "}");
    EXPECT_EQ(run.status, 1);
}

TEST(CheckhostOrderTest, MissingRequiredGroupIsSaidAndTheCheckStillRuns)
{
    // The producer is present and gives GPU, which is not the group asked for. The check therefore
    // gets an empty object as its input and not some other check's group.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_missing_group, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    EXPECT_EQ(echoed_input(all.root, "missing_group_check"), "{}");
    // A finding of the run: in the check's findings and the errors, ERROR.
    const std::string reason = "needs the group \"NOWHERE\", which no check produced; it ran without it";
    EXPECT_EQ(text_at(all.root, {"checks", "missing_group_check", "status"}), "ERROR");
    // The path is empty because the finding belongs to the check as a whole and to no node of its
    // document; a node's finding carries a path such as GPU/Hidden detail.
    EXPECT_EQ(text_at(all.root, {"checks", "missing_group_check", "findings", "0", "path"}), "");
    EXPECT_EQ(text_at(all.root, {"checks", "missing_group_check", "findings", "0", "status"}), "ERROR");
    EXPECT_EQ(text_at(all.root, {"checks", "missing_group_check", "findings", "0", "message"}), reason);
    // The same fact is listed a second time for readers who look at the run's errors alone. There
    // the path is the check's name, since an entry of that list does not sit below a check.
    EXPECT_EQ(text_at(all.root, {"errors", "0", "kind"}), "input");
    EXPECT_EQ(text_at(all.root, {"errors", "0", "path"}), "missing_group_check");
    EXPECT_EQ(text_at(all.root, {"errors", "0", "reason"}), reason);
    // A missing group is part of the report, so it must not be said on standard error as well.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 3);

    // In the tree the run's own finding is a line named Input directly below the check's header,
    // ahead of the nodes of the document.
    Outcome tree = checkhost({"--module", FAKE_MODULE_missing_group, "--module", FAKE_MODULE_producer});
    EXPECT_NE(tree.out.find("missing_group_check 1.0: ERROR\n  Input: ERROR -- " + reason + "\n"), std::string::npos)
        << tree.out;
}

TEST(CheckhostOutputTest, JsonIsOneLineOfValidJson)
{
    // The echo check also prints to standard output: that is kept with the check.
    Outcome run = checkhost(
        {"--json", "--module", FAKE_MODULE_producer, "--module", GRAVIK_MODULE, "--module", FAKE_MODULE_echo});
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    // The first newline must be the last byte, which makes the report one line with its line end.
    // The check for emptiness above has to come first: with an empty text both sides would be the
    // largest size_t value and the comparison would hold.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    json_tokener* tokener = json_tokener_new();
    // json-c's default parser accepts more than the JSON standard does. Strict mode turns such
    // leniencies into errors, so the line is judged as a stricter consumer would read it.
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    json_object* all = json_tokener_parse_ex(tokener, run.out.c_str(), static_cast<int>(run.out.size()));
    EXPECT_EQ(json_tokener_get_error(tokener), json_tokener_success);
    // The parser must have consumed the text to its end. A parse that stopped early would still
    // hand back a valid object and hide whatever stands behind it.
    EXPECT_EQ(json_tokener_get_parse_end(tokener), run.out.size());
    EXPECT_EQ(member_names(checks_of(all)), (std::vector<std::string>{"fake_gpu_check", "gpu_backend_check", "echo_input_check"}));
    // Releases the whole tree, including the object that checks_of borrowed from it, so it comes
    // after the last use of either.
    json_object_put(all);
    json_tokener_free(tokener);
}

// A line longer than a pipe holds, written in pieces and read through a
// pipe as a consumer reads it: the bytes a file gets.
TEST(CheckhostOutputTest, JsonThroughAPipeIsTheLineAFileGets)
{
    // 96 * 1024 makes 98304 bytes of value alone, against the 65536 bytes that a Linux pipe holds
    // by default. The writer cannot put the line down in one go and has to carry on after a
    // partial write.
    const std::string answer =
        "document {\"Value\":{\"GPU\":{\"RetVal\":\"INFO\",\"Value\":\"" + std::string(96 * 1024, 'x') + "\"}}}";
    Outcome file = checkhost({"--json", "--module", FAKE_MODULE_misbehaving}, {"FAKE_MISBEHAVIOUR=" + answer});
    // run_command takes a command line and no environment list, so the variable is set in the
    // test's own process for the shell to inherit. It is unset straight after the run, or later
    // tests in this process would start their checks with it.
    setenv("FAKE_MISBEHAVIOUR", answer.c_str(), 1);
    std::string piped;
    const std::string command = shell_quote(CHECKHOST) + " --json --module " + shell_quote(FAKE_MODULE_misbehaving);
    const int status = run_command(command.c_str(), piped, "Cannot open pipe");
    unsetenv("FAKE_MISBEHAVIOUR");
    EXPECT_EQ(status, file.status);
    // The document is embedded in the line, so the line has to be longer than the document. A
    // report cut off at the size of the pipe would fail here before the texts are compared.
    EXPECT_GT(piped.size(), answer.size());
    // Removes the two members that differ between runs, so "time":"..." and "seconds":0.12 both
    // vanish and the rest can be compared as text. The x in the raw string's delimiters is needed
    // because the pattern itself contains a closing parenthesis followed by a quote, which would
    // end a plain raw string there.
    const std::regex changing(R"x("(time|seconds)":("[^"]*"|[0-9.]+))x");
    EXPECT_EQ(std::regex_replace(piped, changing, ""), std::regex_replace(file.out, changing, ""));
}

// json-c reads NaN and Infinity, but no JSON reader would take them back.
TEST(CheckhostOutputTest, DocumentWithNaNOrInfinityIsAnErrorThatKeepsItsText)
{
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_not_a_number, "--module", FAKE_MODULE_producer});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    // checkhost puts a document of its own in place of one it cannot use: a single node named
    // after the check, with RetVal ERROR, the reason as Message and what the check returned as a
    // text in Value. Other tests read crashes, time-outs and refused starts from the same node.
    EXPECT_EQ(document_text(all.root, {"not_a_number_check", "Value", "not_a_number_check", "RetVal"}), "ERROR");
    EXPECT_EQ(document_text(all.root, {"not_a_number_check", "Value", "not_a_number_check", "Message"}),
              "The check's document holds NaN or Infinity, which JSON has no number for");
    EXPECT_EQ(document_text(all.root, {"not_a_number_check", "Value", "not_a_number_check", "Value"}),
              "{\"Value\":{\"NAN\":{\"RetVal\":\"INFO\",\"Value\":[1.5,-Infinity,NaN]}}}");
    // A bare NaN as a member's value would follow a colon. In the text that was kept, NaN follows
    // a comma inside the array, so this search does not trip over the quoted original.
    EXPECT_EQ(run.out.find(":NaN"), std::string::npos) << run.out;
    EXPECT_EQ(document_text(all.root, {"fake_gpu_check", "Value", "GPU", "RetVal"}), "INFO");
    EXPECT_EQ(run.status, 3);
}

TEST(CheckhostOutputTest, VerbosityLevelsShowMoreNodes)
{
    // The flags decide how deep the tree goes: one -v uncovers the first hidden level and two
    // uncover the second, whether written as one option or as two. The row without flags is the
    // default.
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
        // Comparing "was it found" with the expected flag tests both directions at once: a line
        // missing at a high verbosity fails, and so does a line that shows at a low one.
        EXPECT_EQ(run.out.find("    Hidden detail: WARNING level one\n") != std::string::npos, c.levelOne) << run.out;
        EXPECT_EQ(run.out.find("    Deep detail: INFO level [two]\n") != std::string::npos, c.levelTwo) << run.out;
        // The WARNING that sets the check's status is shown, with its path,
        // where its own line is not.
        EXPECT_EQ(run.out.find("  Sets the status: GPU/Hidden detail: WARNING -- level one\n") != std::string::npos,
                  !c.levelOne)
            << run.out;
    }
}

// The real GPU check with sysman queries that fail on nodes the default
// verbosity hides: the header's ERROR comes with the findings behind it.
TEST(CheckhostOutputTest, DefaultTreeShowsTheFindingsBehindTheStatus)
{
    // An empty vendor folder leaves the OpenCL loader without a platform, so the result does not
    // depend on the drivers installed on the machine.
    TempDir vendors;
    Outcome run = checkhost({"--color", "never", "--module", GRAVIK_MODULE},
                            {"LZ_FAKE_DATA=" LZ_FIXTURE_DIR "/broken-values.json",
                             std::string("ZE_ENABLE_ALT_DRIVERS=") + LZ_FAKE_DRIVER, "OCL_ICD_VENDORS=" + vendors.path,
                             "ZES_ENABLE_SYSMAN", "LZT_DEFAULT_DRIVER_IDX", "CHECKHOST_CONFIG_DIR=/nonexistent"});
    EXPECT_EQ(run.out.rfind("gpu_backend_check 2.0: ERROR\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n  Sets the status: GPU/Level Zero Drivers/Driver # 0/Devices/Device # 0/Memory bandwidth, "
                           "GB/s: ERROR -- Driver can't get memory bandwidth\n"),
              std::string::npos)
        << run.out;
    // The four leading spaces also match a more deeply indented line, since the search is for a
    // substring. The status line above is not matched by it, because there the node's name follows
    // a slash and not spaces.
    EXPECT_EQ(run.out.find("    Memory bandwidth, GB/s: ERROR"), std::string::npos) << "hidden at this verbosity";
}

TEST(CheckhostOutputTest, TreeHasACheckLineGroupLinesAndASummary)
{
    // The modules give the tree two kinds of content in one run: a check with nodes of its own,
    // and one that carries a finding of the run above its nodes. The summary then counts both and
    // names the worse status.
    Outcome run = checkhost({"--module", FAKE_MODULE_producer, "--module", FAKE_MODULE_missing_group});
    EXPECT_EQ(run.out.rfind("fake_gpu_check 1.0: WARNING\n  GPU: INFO\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nmissing_group_check 1.0: ERROR\n  Input: ERROR -- needs the group \"NOWHERE\", which no "
                           "check produced; it ran without it\n  ECHO: INFO\n    Input: INFO {}\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n\n2 checks ran; worst status: ERROR\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\033'), std::string::npos) << "no colour when not a terminal";

}

TEST(CheckhostOutputTest, ColoursFollowTheTerminalTheOptionAndNoColor)
{
    // Each row gives the option, the environment and whether colour is due. "auto" needs a
    // terminal, a TERM other than dumb and no NO_COLOR; "always" and "never" win over the
    // environment. The first row can hold only if an entry without "=" takes the variable out of
    // the environment, so that a NO_COLOR set on the machine does not decide the result.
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
    // Only the status word is wrapped: SGR 33 starts yellow and SGR 0 ends it before the line
    // does. Looking for the whole line shows where the colour begins and also that it is switched
    // off again.
    const std::string coloredLine = "fake_gpu_check 1.0: \033[33mWARNING\033[0m";
    for (const auto& c : cases) {
        // A pseudo-terminal stands in for the user's screen, since "auto" depends on standard
        // output being a terminal. O_NOCTTY keeps it from becoming the controlling terminal of the
        // test process.
        int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        // grantpt and unlockpt have to succeed before the other side can be opened; that side is
        // the device ptsname names, which is passed on as the program's standard output.
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        Outcome run = checkhost({"--color", c.when, "--module", FAKE_MODULE_producer}, c.env, ptsname(terminal));
        // The whole report fits the terminal's buffer; it is read once checkhost has ended.
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        close(terminal);
        // read may return -1, which as a size would be enormous. A failed read becomes an empty
        // text instead, and the expectations below then fail with it.
        std::string shown(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        EXPECT_EQ(shown.find(coloredLine) != std::string::npos, c.colored) << c.when << "\n" << shown;
        // The check's line must be there whatever its colour, so the rows that expect no colour
        // cannot pass on an output that holds nothing.
        EXPECT_NE(shown.find("fake_gpu_check 1.0: "), std::string::npos) << shown;
    }
}

TEST(CheckhostOutputTest, ListShowsEachCheckDescription)
{
    // The required data in the list is the declaration that the ordering tests rely on: {"GPU":{}}
    // is what makes checkhost run a supplier of GPU ahead of the echo check.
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
    // The reasons are compared as whole texts. They cover a missing file, a library without the
    // entry point, a module of another interface version, one that crashes while it loads and a
    // check name that is already taken. The crash is survived because a module's load is tried out
    // before checkhost relies on it.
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
        // A finding of the run: the others run, the status is ERROR.
        Outcome run = checkhost({"--json", "--module", FAKE_MODULE_producer, "--module", c.module});
        // A refused module is part of the report, as an entry under "errors", so standard error
        // stays empty even though the run ends with status 3.
        EXPECT_EQ(run.err, "");
        Json all(run.out);
        EXPECT_EQ(member_names(checks_of(all.root)), std::vector<std::string>{"fake_gpu_check"}) << run.out;
        json_object* errors = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(all.root, "errors", &errors)) << run.out;
        // One entry and no more: a module that is refused must not be reported again at a later
        // stage of the run.
        ASSERT_EQ(json_object_array_length(errors), 1u) << run.out;
        json_object* error = json_object_array_get_idx(errors, 0);
        EXPECT_EQ(text_at(error, {"kind"}), "module");
        EXPECT_EQ(text_at(error, {"path"}), c.module);
        EXPECT_EQ(text_at(error, {"reason"}), c.reason);
        EXPECT_EQ(text_at(all.root, {"status"}), "ERROR");
        EXPECT_EQ(run.status, 3);

        // Alone: nothing ran, and the tree says why.
        const std::string module = c.module == FAKE_MODULE_producer ? "/nonexistent" : c.module;
        // Run by itself the producer would load without complaint, as it is refused only when its
        // check is already there. The row for the duplicate therefore uses a path that does not
        // exist, which keeps the expectations below valid for each row.
        Outcome alone = checkhost({"--module", module});
        EXPECT_EQ(alone.err, "");
        EXPECT_NE(alone.out.find("module " + module + ": ERROR -- "), std::string::npos) << alone.out;
        // An error before the checks counts towards the worst status even when no check ran, so
        // the run must not end looking healthy because there was nothing to judge.
        EXPECT_NE(alone.out.find("0 checks ran; worst status: ERROR; 1 error before the checks\n"), std::string::npos)
            << alone.out;
        EXPECT_EQ(alone.status, 3);
    }
}

// The test holds the read end of a pipe whose write end every process that
// checkhost starts inherits: its end of file shows that none of them is left.
// Whatever still holds the pipe when the test is done was started by the
// test, and is killed, on every path.
class InheritedPipe {
public:
    // pipe and not pipe2 with O_CLOEXEC: the descriptors have to survive exec, as their presence
    // in a process is the mark that it descends from this test. Programs that were started before
    // the object existed do not carry the mark.
    InheritedPipe()
    {
        // A constructor returns no value, so the fatal ASSERT macros, which return from the
        // function they stand in, cannot be used here. The failure is recorded, both ends stay -1
        // and ForEachHolder then finds nothing.
        if (pipe(ends_) != 0)
            ADD_FAILURE() << "no pipe";
    }
    // The holders have to be killed before the ends are closed, because they are recognised
    // through the read end; once that is closed there is nothing left to compare with.
    ~InheritedPipe()
    {
        KillHolders();
        for (int& end : ends_)
            CloseEnd(end);
    }
    // A copy would hold the same descriptor numbers: the first destructor would kill the holders
    // and close the ends, and the second would close numbers that may belong to something else by
    // then.
    InheritedPipe(const InheritedPipe&) = delete;
    InheritedPipe& operator=(const InheritedPipe&) = delete;

    // Call once checkhost has ended. It stopped what it started before it
    // ended; the grace covers a busy machine closing their descriptors.
    void ExpectNoProcessLeft(const char* what)
    {
        // The test holds a write end too, and a pipe reports hang-up only when its last writer is
        // gone. Without this close the poll below would run into its time-out however well
        // checkhost had cleaned up.
        CloseEnd(ends_[1]);
        // POLLHUP is reported whether it is asked for or not. POLLIN is asked for as well, and the
        // expectation then looks at the hang-up bit itself, so data in the pipe would not pass for
        // an end.
        pollfd hangup = {ends_[0], POLLIN, 0};
        // No read after the poll: with a holder left it would wait for ever.
        EXPECT_TRUE(poll(&hangup, 1, kGraceMilliseconds) == 1 && (hangup.revents & POLLHUP) != 0) << what;
        // The verdict has been taken by now. Survivors are killed here and not left to the
        // destructor, so that they do not go on running beside the rest of the test.
        KillHolders();
    }

    // How many other processes hold either end now.
    size_t Holders() const
    {
        // Counts processes and not descriptors: a process that holds both ends, as a child of
        // checkhost normally does, adds one, because ForEachHolder stops at its first match.
        size_t count = 0;
        ForEachHolder([&count](pid_t) { ++count; });
        return count;
    }

    // Waits up to the grace for at least count holders; false when they never came.
    bool AwaitHolders(size_t count) const
    {
        // Up to 100 looks, 50 ms apart, which makes 5000 ms of sleeping; the time the scans of
        // /proc take comes on top. The comparison is "at least", so an extra short-lived process
        // does not upset the wait.
        for (int waited = 0; waited < kGraceMilliseconds; waited += 50) {
            if (Holders() >= count)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }

private:
    // One bound for both directions: how long processes may take to appear and how long their
    // descriptors may take to close. It is reached when something is wrong, so a passing test does
    // not wait for it.
    static constexpr int kGraceMilliseconds = 5000;

    // Takes the end by reference and leaves -1 behind, so a second call does nothing. That matters
    // because ExpectNoProcessLeft closes the write end and the destructor then goes over both ends
    // again.
    static void CloseEnd(int& end)
    {
        if (end >= 0)
            close(end);
        end = -1;
    }

    // SIGKILL cannot be caught or ignored, so a helper that shrugs off gentler signals goes too.
    // The holders may be grandchildren of the test, which it could not wait for, so nothing is
    // reaped here.
    void KillHolders() const
    {
        ForEachHolder([](pid_t holder) { kill(holder, SIGKILL); });
    }

    // Every other process that holds either end of the pipe. Processes come
    // and go meanwhile: nothing here may throw.
    template <typename Act> void ForEachHolder(Act act) const
    {
        struct stat pipeStat;
        // Covers a pipe that could not be made and a read end that is already closed: both mean
        // that there is no holder to find.
        if (ends_[0] < 0 || fstat(ends_[0], &pipeStat) != 0)
            return;
        namespace fs = std::filesystem;
        // Linux shows a pipe in /proc/PID/fd as a link reading pipe:[INODE], for instance
        // pipe:[48213]. Both ends have the same inode, so one name finds readers and writers
        // alike, and no other pipe that exists at the time shares it.
        const std::string pipeName = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";
        const std::string self = std::to_string(getpid());
        std::error_code error;
        // The error_code forms are used for opening and for stepping on, since the throwing forms
        // would end the test when an entry vanishes in the middle of the scan. A default-made
        // iterator serves as the end mark for this loop and for the inner one.
        for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
            const std::string pid = process->path().filename();
            // /proc also holds entries that are no processes, such as meminfo, and these are
            // skipped by their name. The test itself holds the pipe as well and must be left out,
            // or KillHolders would kill it.
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
                continue;
            // Set when the process has ended since it was listed or when its fd folder may not be
            // read. The inner loop then does not run and the scan goes on with the next process.
            std::error_code gone;
            for (fs::directory_iterator fd(process->path() / "fd", gone); !gone && fd != end; fd.increment(gone))
                if (std::error_code unreadable; fs::read_symlink(fd->path(), unreadable).string() == pipeName) {
                    act(static_cast<pid_t>(std::stoi(pid)));
                    // One match is enough for a process. Going on would hand the same process to
                    // act twice when it holds both ends, and Holders would count it double.
                    break;
                }
        }
    }

    // Index 0 is the read end and index 1 the write end, as pipe fills them in. -1 stands for an
    // end that is not open.
    int ends_[2] = {-1, -1};
};

TEST(CheckhostModuleTest, ProcessesAFinishedCheckLeftRunningAreStopped)
{
    // Made before checkhost is started, or the check's helper would not carry the pipe and could
    // outlive the run unseen.
    InheritedPipe pipe;
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_stray});
    pipe.ExpectNoProcessLeft("the check's helper process survived");

    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    // Stopping what the check left behind must not cost it its result: the document it had
    // returned before is still reported.
    EXPECT_EQ(document_text(all.root, {"stray_check", "Value", "GPU", "RetVal"}), "INFO");
}

// A signal that ends checkhost (from kill, a time-out of NRPE or Slurm, or
// Ctrl-C to its whole process group) ends every check it started, with what
// they started, and checkhost dies by that signal; the metrics file stays
// the old one, no temporary beside it.
TEST(CheckhostSignalTest, AnEndingSignalStopsEveryCheckAndCheckhostDiesByIt)
{
    // The limit is set in the test process and is inherited by what it starts. It also stays in
    // force for the tests that run later in this process.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // SIGQUIT would dump one
    const struct {
        int signal;
        bool toGroup; // as a terminal sends it
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        // sigabbrev_np gives the short name without the SIG prefix, so the last row reads "INT to
        // the group" in a failure message.
        const std::string what = std::string(sigabbrev_np(c.signal)) + (c.toGroup ? " to the group" : "");
        TempDir folder;
        const std::string metrics = folder.path + "/checkhost.prom";
        std::ofstream(metrics) << "old\n";
        // A fresh pipe for each signal, as ExpectNoProcessLeft closes the write end of the one it
        // is called on and so uses it up.
        InheritedPipe pipe;
        // The prepared check hangs in its preparation, the other in its
        // run; each with a helper process of its own.
        const pid_t pid = start_program({CHECKHOST, "--json", "--prometheus", metrics, "--module", FAKE_MODULE_prepared,
                                         "--module", FAKE_MODULE_hang, "--module", FAKE_MODULE_producer},
                                        {"FAKE_PREPARE=hang"}, folder.path + "/out", folder.path + "/err", c.toGroup);
        // Has to stop the test when the start failed. With a pid of 0 or -1 the kill below would
        // not address one program but a whole group of processes.
        ASSERT_GT(pid, 0);
        // Waiting for five holders makes the signal arrive while both checks hang and both helpers
        // exist. Sent earlier, it could find checkhost still loading modules, and the test would
        // say nothing about stopping checks.
        EXPECT_TRUE(pipe.AwaitHolders(5)) << what << ": checkhost, two checks and their helpers";
        // A negative pid addresses the process group of that number. This needs checkhost to lead
        // a group of its own, which the last argument of start_program asks for; otherwise the
        // test would be in the group that gets the signal.
        kill(c.toGroup ? -pid : pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Asks for death by the signal itself. A program that caught SIGTERM and then exited with
        // 128 + 15 = 143 would look alike in a shell, but WIFSIGNALED would be false here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << what << ": " << status;
        pipe.ExpectNoProcessLeft(what.c_str());
        EXPECT_EQ(read_file(metrics), "old\n") << what;
        // The folder may hold the old metrics file and the two files that take the program's
        // output. A temporary metrics file left by the interrupted run would show up as a fourth
        // name.
        EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"checkhost.prom", "err", "out"})) << what;
    }
}

// Started with SIGHUP ignored (as under nohup), checkhost keeps ignoring it:
// the hang-up ends nothing, the run ends as it would have.
TEST(CheckhostSignalTest, ASignalIgnoredAtStartStaysIgnored)
{
    // An ignored signal stays ignored across exec, which is why setting the trap in the shell is
    // enough. The exec also keeps the process id, so the pid from start_program is checkhost's own
    // and the SIGHUP below goes to it and not to a shell around it.
    TempDir folder;
    InheritedPipe pipe;
    // The shell ignores it and becomes checkhost, as nohup does.
    const pid_t pid = start_program({"/bin/sh", "-c", "trap '' HUP && exec \"$0\" \"$@\"", CHECKHOST, "--timeout", "2",
                                     "--module", FAKE_MODULE_misbehaving},
                                    {"FAKE_MISBEHAVIOUR=sleep"}, folder.path + "/out", folder.path + "/err");
    ASSERT_GT(pid, 0);
    // Before the exec the shell is the one holder. A second holder shows that checkhost has taken
    // its place and has started the check, so the signal comes in the middle of the run.
    EXPECT_TRUE(pipe.AwaitHolders(2)) << "checkhost and its check";
    kill(pid, SIGHUP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Status 3 is the ERROR of the sleeping check running into its 2 s time-out, which is how the
    // run ends without a hang-up. Death by SIGHUP would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << read_file(folder.path + "/err");
    pipe.ExpectNoProcessLeft("the check outlived checkhost");
}

// Killed outright, checkhost cannot stop anything: each check's process
// ends by itself as checkhost goes.
TEST(CheckhostSignalTest, ChecksEndWhenCheckhostIsKilled)
{
    // SIGKILL leaves checkhost no chance to run code of its own, and waitpid below can reap
    // checkhost but not the check, which is no child of the test. The pipe is therefore the
    // evidence that the check went as well.
    TempDir folder;
    InheritedPipe pipe;
    const pid_t pid = start_program({CHECKHOST, "--module", FAKE_MODULE_misbehaving}, {"FAKE_MISBEHAVIOUR=sleep"},
                                    folder.path + "/out", folder.path + "/err");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(pipe.AwaitHolders(2)) << "checkhost and its check";
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pipe.ExpectNoProcessLeft("the check outlived checkhost");
}

// A check's process holds its own pipes only: none of the check started
// ahead of it (its input's pipe and memory file among them), none of
// checkhost's.
TEST(CheckhostModuleTest, EachChecksProcessHoldsOnlyItsOwnDescriptors)
{
    // The prepared check is started first and its pipes are open in checkhost when the misbehaving
    // check is started. That check then lists its own descriptors in its document, so whatever
    // leaked into it stands in the report.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_prepared, "--module", FAKE_MODULE_misbehaving,
                             "--module", FAKE_MODULE_producer},
                            {"FAKE_MISBEHAVIOUR=descriptors"});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out << run.err;
    const std::string listed = document_text(all.root, {"misbehaving_check", "Value", "GPU", "Value", "Descriptors", "Value"});
    // What this test was started with reaches checkhost and its checks as it
    // reaches any program: not counted.
    std::vector<std::string> inherited;
    // Takes the targets of the test's own descriptors, texts like /dev/null or pipe:[48213]. The
    // error_code in the if statement gives read_symlink a form that does not throw when a
    // descriptor has closed since it was listed.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::error_code gone; true)
            inherited.push_back(std::filesystem::read_symlink(fd.path(), gone).string());
    // What remains after taking the inherited targets away was opened by checkhost. The comparison
    // is by target and not by number, since the same file can sit under another number in the
    // check's process.
    std::vector<std::string> held;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (std::find(inherited.begin(), inherited.end(), line) == inherited.end())
            held.push_back(line);
    // Its document's pipe, and nothing else.
    ASSERT_EQ(held.size(), 1u) << listed;
    EXPECT_EQ(held[0].rfind("pipe:", 0), 0u) << listed;
    EXPECT_EQ(document_text(all.root, {"prepared_check", "Value", "ECHO", "RetVal"}), "INFO") << run.out;
}

// A check's process, and so every command it runs, has no signal blocked:
// checkhost holds its ending signals only around its own work.
TEST(CheckhostModuleTest, AChecksProcessHasNoSignalBlocked)
{
    // The check reports the SigBlk line of its /proc status, a hexadecimal mask with one bit for
    // each signal. A blocked signal would be inherited through fork and exec, so a command run by
    // the check could then no longer be ended by it.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_misbehaving}, {"FAKE_MISBEHAVIOUR=signal-mask"});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out << run.err;
    EXPECT_EQ(document_text(all.root, {"misbehaving_check", "Value", "GPU", "Value", "Mask", "Value"}),
              "SigBlk:\t0000000000000000\n");
}

// What a check writes on standard error is kept up to 64 KiB, and the rest
// counted, however much it writes.
TEST(CheckhostModuleTest, AChecksStandardErrorIsKeptUpToItsBound)
{
    // 1048576 bytes are sixteen times the 65536 that are kept. A check that writes that much would
    // block on a full pipe if checkhost stopped reading at the bound, so the excess has to be read
    // and thrown away.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_misbehaving},
                            {"FAKE_MISBEHAVIOUR=flood-errors 1048576"});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out << run.err;
    const std::string kept = text_at(all.root, {"checks", "misbehaving_check", "stderr"});
    // The 64 bytes above the bound leave room for the note that counts what was dropped. The lower
    // limit below makes sure that the full 64 KiB were kept and not an early part of them.
    EXPECT_LE(kept.size(), 64u * 1024 + 64) << kept.size();
    EXPECT_GE(kept.size(), 64u * 1024) << kept.size();
    EXPECT_NE(kept.find("more bytes not kept]"), std::string::npos);
}

TEST(CheckhostModuleTest, CrashingAndHangingChecksAreErrorsAndTheOthersRun)
{
    // The hanging check has a helper process of its own, so stopping the check's process alone
    // would not be enough to close this pipe.
    InheritedPipe pipe;
    Outcome run = checkhost({"--json", "--timeout", "1", "--module", FAKE_MODULE_crash, "--module", FAKE_MODULE_hang,
                         "--module", FAKE_MODULE_producer});
    pipe.ExpectNoProcessLeft("a process of the hanging check survived");

    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    // The failing checks keep their place in the order of the command line, and the check behind
    // them runs as if nothing had happened.
    EXPECT_EQ(member_names(checks_of(all.root)), (std::vector<std::string>{"crash_check", "hang_check", "fake_gpu_check"}));
    EXPECT_EQ(document_text(all.root, {"crash_check", "Value", "crash_check", "RetVal"}), "ERROR");
    EXPECT_EQ(document_text(all.root, {"crash_check", "Value", "crash_check", "Message"}),
              "The check's process was killed by signal 11 (SIGSEGV: Segmentation fault)");
    EXPECT_EQ(document_text(all.root, {"hang_check", "Value", "hang_check", "RetVal"}), "ERROR");
    EXPECT_EQ(document_text(all.root, {"hang_check", "Value", "hang_check", "Message"}),
              "The check did not finish within 1 s; it was stopped with everything it started");
    EXPECT_EQ(document_text(all.root, {"fake_gpu_check", "Value", "GPU", "RetVal"}), "INFO");
    EXPECT_EQ(run.status, 3);

    // The same where a check crashes or hangs while it prepares ahead.
    for (const auto& [how, message] : {std::pair<std::string, std::string>{"crash",
                                           "The check's process was killed by signal 11 (SIGSEGV: Segmentation fault)"},
                                       {"hang", "The check did not finish within 1 s; it was stopped with everything "
                                                "it started"}}) {
        // A second pipe is needed because the one above lost its write end in its
        // ExpectNoProcessLeft. It is made before the run of this round and so is inherited by it.
        InheritedPipe preparing;
        run = checkhost({"--json", "--timeout", "1", "--module", FAKE_MODULE_prepared, "--module", FAKE_MODULE_producer},
                        {"FAKE_PREPARE=" + how});
        preparing.ExpectNoProcessLeft("a process of the check that prepares survived");
        Json prepared(run.out);
        ASSERT_NE(prepared.root, nullptr) << run.out;
        // Dying during preparation must read just as dying during the run does: the same message,
        // in the node named after the check.
        EXPECT_EQ(document_text(prepared.root, {"prepared_check", "Value", "prepared_check", "Message"}), message) << how;
        EXPECT_EQ(document_text(prepared.root, {"fake_gpu_check", "Value", "GPU", "RetVal"}), "INFO") << how;
        EXPECT_EQ(run.status, 3) << how;
    }
}

// --run-timeout ends the whole run, not one check: the check running then
// is stopped with all it started, the next is not started, each says which
// time ran out, and the report and the metrics are still written.
TEST(CheckhostModuleTest, TheRunsOwnTimeOutEndsTheWholeRun)
{
    TempDir folder;
    const std::string metrics = folder.path + "/checkhost.prom";
    InheritedPipe pipe;
    // The hanging module comes first, so it uses up the 5 s and the producer's turn comes too
    // late. No --timeout is given, and the messages must name --run-timeout as the limit that was
    // reached.
    Outcome run = checkhost({"--json", "--run-timeout", "5", "--prometheus", metrics, "--module", FAKE_MODULE_hang,
                             "--module", FAKE_MODULE_producer});
    pipe.ExpectNoProcessLeft("a process of the hanging check survived");
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out << run.err;
    EXPECT_EQ(document_text(all.root, {"hang_check", "Value", "hang_check", "Message"}),
              "The check did not finish within the run's time of 5 s (--run-timeout); it was stopped with everything "
              "it started");
    EXPECT_EQ(document_text(all.root, {"fake_gpu_check", "Value", "fake_gpu_check", "Message"}),
              "The check was not started: the run's time of 5 s (--run-timeout) had run out");
    EXPECT_EQ(run.status, 3);
    // The metrics come after the checks, so this shows that the time-out of the run stops the
    // checking and not the reporting.
    EXPECT_NE(read_file(metrics).find("\ncheckhost_status 3\n"), std::string::npos);
}

// Where the kernel gives no descriptor for a process, checkhost looks for
// the end of its children on a timer instead: every outcome stays the same,
// the time-out and the stopping of what a check left behind included.
TEST(CheckhostModuleTest, WithoutProcessDescriptorsEveryOutcomeStaysTheSame)
{
    InheritedPipe pipe;
    // The modules between them cover a crash on load, a crash in the run, a time-out, helpers left
    // behind, a plain result and a check that prepares ahead, so each way in which a child can end
    // is met in both runs.
    const std::vector<std::string> run = {CHECKHOST, "--json", "--timeout", "1", "--module", FAKE_MODULE_crash_on_load,
                                          "--module", FAKE_MODULE_crash, "--module", FAKE_MODULE_hang,
                                          "--module", FAKE_MODULE_stray, "--module", FAKE_MODULE_producer,
                                          "--module", FAKE_MODULE_prepared};
    std::vector<std::string> filtered = run;
    // The wrapper goes in front of the same command line, so the two runs differ in nothing but
    // what the wrapper takes away.
    filtered.insert(filtered.begin(), WITHOUT_PIDFD);
    Outcome direct = run_program(run), fallback = run_program(filtered);
    pipe.ExpectNoProcessLeft("a process of a check survived");

    EXPECT_EQ(fallback.err, "");
    EXPECT_EQ(fallback.status, direct.status);
    // Equality alone would also hold if both runs had gone wrong in the same way. These two
    // searches make sure that the crash and the time-out did happen and were noticed in the run
    // without descriptors.
    EXPECT_NE(fallback.out.find("it crashed while loading"), std::string::npos) << fallback.out;
    EXPECT_NE(fallback.out.find("The check did not finish within 1 s"), std::string::npos) << fallback.out;
    const std::regex changing(R"x("(time|seconds)":("[^"]*"|[0-9.]+))x");
    EXPECT_EQ(std::regex_replace(fallback.out, changing, ""), std::regex_replace(direct.out, changing, ""));
}

// A check that gives no usable answer is an error in checkhost's words, its
// own text kept; the check after it still runs. Removing the shared working
// folder makes the next check's start fail instead.
TEST(CheckhostModuleTest, ChecksWithoutAUsableAnswerAreErrorsInCheckhostsWords)
{
    // Each row makes one of the two checks fail and expects the other's line unchanged. In all
    // rows but the last the misbehaving check is the one that fails; in the last it removes the
    // folder and itself ends well.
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
         "ERROR -- The check's process exited with status 0 before it returned its document"},
        // The statuses checkhost's own reasons once rode on: still the check's.
        {"exit 120", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR -- The check's process exited with status 120 before it returned its document"},
        {"exit 123", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR -- The check's process exited with status 123 before it returned its document"},
        {"document [1,2]", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR [1,2] -- The check's document is not a JSON object"},
        {"document {\"GPU\":{}}", "misbehaving_check", "fake_gpu_check 1.0: WARNING\n",
         "ERROR {\"GPU\":{}} -- The check's document has no \"Value\" object"},
        {"remove-working-folder", "fake_gpu_check", "misbehaving_check 1.0: WARNING\n",
         "ERROR -- The check could not enter its working directory " + folder},
    };
    for (const auto& c : cases) {
        // Repeated in each round because the last behaviour deletes the folder. Where it still
        // exists, create_directory reports false and does not throw.
        std::filesystem::create_directory(folder);
        Outcome run = checkhost({"--color", "never", "--compat-db", folder, "--module", FAKE_MODULE_misbehaving,
                                 "--module", FAKE_MODULE_producer},
                                {std::string("FAKE_MISBEHAVIOUR=") + c.behaviour});
        const std::string failing = c.failing;
        // The header and the node are searched for as one text, which also pins the order: the
        // check's ERROR line and, directly below it, the single node that carries the reason.
        EXPECT_NE(run.out.find(failing + " 1.0: ERROR\n  " + failing + ": " + c.node + "\n"), std::string::npos)
            << c.behaviour << "\n" << run.out;
        EXPECT_NE(run.out.find(c.other), std::string::npos) << c.behaviour << "\n" << run.out;
        EXPECT_EQ(run.status, 3) << c.behaviour;
    }
}

// With no --module on the command line checkhost has to find its modules itself. Both the GPU
// check and the product check must be there, each with a document of its own.
TEST(CheckhostModuleTest, DefaultModulesAreThoseBuiltBesideIt)
{
    Outcome run = checkhost({"--json"});
    Json all(run.out);
    EXPECT_EQ(document_text(all.root, {"gpu_backend_check", "Value", "GPU", "RetVal"}), "INFO") << run.out << run.err;
    EXPECT_EQ(document_text(all.root, {"velmar_app_check", "Value", "APP", "RetVal"}), "INFO") << run.out << run.err;
}

TEST(CheckhostModuleTest, DefaultModulesAreThoseInstalledBesideIt)
{
    // Installs the built project into a folder that did not exist at build time, so the modules
    // can be found only by where the program itself lies. The installed binary is started by its
    // path through run_program, since the build's own modules must not answer here.
    TempDir prefix;
    Outcome install = run_program({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix.path});
    ASSERT_EQ(install.status, 0) << install.err;
    Outcome run = run_program({prefix.path + "/bin/checkhost", "--list"});
    EXPECT_NE(run.out.find("  module:         " + prefix.path + "/lib/gpu-stack-diagnostics/libgravik.so.0\n"),
              std::string::npos)
        << run.out << run.err;
}

TEST(CheckhostModuleTest, ChecksRunInTheFolderOfTheCompatibilityDatabase)
{
    // The database may be given as a file or as the folder that holds it, and both must lead to
    // the same working directory. missing_group_check is used because its document reports the
    // directory it ran in.
    TempDir folder;
    const std::string database = folder.path + "/compatibility_map.db";
    std::ofstream(database).put('\n');
    for (const std::string& given : {database, folder.path}) {
        Outcome run = checkhost({"--json", "--compat-db", given, "--module", FAKE_MODULE_missing_group});
        Json all(run.out);
        EXPECT_EQ(document_text(all.root, {"missing_group_check", "Value", "ECHO", "Value", "Working directory", "Value"}),
                  folder.path)
            << given;
    }
}

TEST(CheckhostProductTest, ProductCheckJudgesItsPackagesAgainstTheGpuChecksDrivers)
{
    // A package database under a temporary root, which DPKG_ROOT points to, takes the place of the
    // machine's own. The product versions in the expected messages are therefore fixed and do not
    // depend on what is installed.
    TempDir dpkgRoot;
    std::string error;
    ASSERT_TRUE(DpkgDatabase(dpkgRoot.path).Install({{"zarvo-velmar-compiler", "2021.1.1-189", "Velmar Compiler"}}, error))
        << error;
    CompatibilityDatabase compatibility(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql"));
    // The product module comes first although it needs the GPU group, so checkhost has to reorder
    // the two. The GPU fixture module supplies gpu_backend_check with the driver versions that the
    // messages below name.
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
    EXPECT_EQ(member_names(checks_of(all.root)), (std::vector<std::string>{"gpu_backend_check", "velmar_app_check"}));
    const std::vector<std::string> app = {"velmar_app_check", "Value", "APP", "Value"};
    // Puts the fixed beginning in front of a path, so at({"Velmar Products"}) reads
    // velmar_app_check/Value/APP/Value/Velmar Products. The argument is a copy and can be extended
    // in place.
    auto at = [&](std::vector<std::string> path) {
        path.insert(path.begin(), app.begin(), app.end());
        return document_text(all.root, path);
    };
    // The blank at the end of "Velmar Compiler " belongs to the node's name, and the lookup fails
    // without it. The same name explains the two blanks in the message below.
    EXPECT_EQ(at({"Velmar Products", "Value", "Velmar Compiler ", "Value", "Full Version", "Value"}), "2021.1.1-189");
    EXPECT_EQ(at({"Velmar Product Dependency", "Value", "Error1", "Message"}),
              "Velmar Compiler  2021.1.1-189 is incompatible with OpenCL 23.17.26241.33. Please install the latest "
              "version.\n");
    EXPECT_EQ(at({"Velmar Product Dependency", "Value", "Warning1", "Message"}),
              "Level Zero version is 1.3.26241. Available version is 1.3.27000 Please install the latest version.\n");
    EXPECT_EQ(run.status, 2); // the findings are FAIL
}

TEST(CheckhostUsageTest, ExitStatuses)
{
    TempDir folder;
    std::ofstream(folder.path + "/other.db").put('\n');
    // The last column is compared as the beginning of standard error, so a row may stop before the
    // part that varies, as the one for --replay does ahead of the system's reason. The rows with
    // status 4 are mistakes in the command line, found before a check runs; 6 is kept for a
    // capture that cannot be replayed.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"--module", FAKE_MODULE_producer, "--accept", "fake_gpu_check/GPU/Hidden detail"}, 0, ""},
        {{"--module", FAKE_MODULE_producer}, 1, ""},
        {{"--module", FAKE_MODULE_missing_group}, 3, ""},
        {{"--module", FAKE_MODULE_crash}, 3, ""},
        {{"--bogus"}, 4, "checkhost: unknown option '--bogus'\nTry 'checkhost --help'.\n"},
        {{"stray"}, 4, "checkhost: unexpected argument 'stray'\nTry 'checkhost --help'.\n"},
        {{"--module"}, 4, "checkhost: option '--module' needs a value\nTry 'checkhost --help'.\n"},
        {{"--timeout", "0"}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not '0'\n"},
        {{"--timeout", "5s"}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not '5s'\n"},
        // Digits only, whatever strtol would skip or take.
        {{"--timeout", " 5"}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not ' 5'\n"},
        {{"--timeout", "+5"}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not '+5'\n"},
        {{"--timeout", "5 "}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not '5 '\n"},
        {{"--timeout", ""}, 4, "checkhost: --timeout needs a whole number of seconds from 1 to 86400, not ''\n"},
        {{"--timeout", "007", "--module", FAKE_MODULE_producer}, 1, ""},
        {{"--run-timeout", "0"}, 4,
         "checkhost: --run-timeout needs a whole number of seconds from 1 to 86400, not '0'\n"},
        {{"--run-timeout", "1m"}, 4,
         "checkhost: --run-timeout needs a whole number of seconds from 1 to 86400, not '1m'\n"},
        {{"--check", "", "--module", FAKE_MODULE_producer}, 4,
         "checkhost: --check needs the name of a check\nTry 'checkhost --help'.\n"},
        {{"--color", "sometimes"}, 4, "checkhost: --color takes auto, always or never, not 'sometimes'\n"},
        {{"--json", "--brief"}, 4, "checkhost: --json and --brief cannot be combined\n"},
        {{"--list", "--brief"}, 4, "checkhost: --list and --brief cannot be combined\n"},
        {{"--list", "--prometheus", "x.prom"}, 4, "checkhost: --list and --prometheus cannot be combined\n"},
        {{"--prometheus"}, 4, "checkhost: option '--prometheus' needs a value\n"},
        {{"--accept"}, 4, "checkhost: option '--accept' needs a value\n"},
        {{"--replay"}, 4, "checkhost: option '--replay' needs a value\n"},
        {{"--list", "--replay", "x.json"}, 4, "checkhost: --list and --replay cannot be combined\n"},
        {{"--replay", "/nonexistent/capture.json"}, 6, "checkhost: cannot replay /nonexistent/capture.json: "},
        {{"--check", "nosuch", "--module", FAKE_MODULE_producer}, 4,
         "checkhost: no loaded module has a check named nosuch\n"},
        // Its module may be the one that failed to load: that error is the answer.
        {{"--check", "nosuch", "--module", FAKE_MODULE_producer, "--module", "/nonexistent/lib.so"}, 3, ""},
        {{"--compat-db", "/nonexistent/compatibility_map.db"}, 4,
         "checkhost: --compat-db: there is no /nonexistent/compatibility_map.db\n"},
        {{"--compat-db", folder.path + "/other.db"}, 4, "checkhost: --compat-db: the product check opens"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    for (const auto& c : cases) {
        Outcome run = checkhost(c.args);
        // The first argument labels a failure. This relies on each row having at least one
        // argument.
        EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
    // The help is held to its first line only, while the version line below is compared whole,
    // interface version included.
    EXPECT_EQ(checkhost({"--help"}).out.rfind("Usage: checkhost [OPTION]...\n", 0), 0u);
    EXPECT_EQ(checkhost({"--version"}).out, "checkhost 0.2.0 (check module interface 0.1)\n");
}

} // namespace

namespace {

// The lines of checkhost's output for a person: none may hold a byte that a
// terminal acts on (C0 controls but the newline, DEL, C1 controls as UTF-8).
bool holds_control(const std::string& text)
{
    // Walks over bytes and not characters, looking one byte ahead where a two-byte sequence can
    // begin.
    for (size_t i = 0; i < text.size(); ++i) {
        // char may be signed, and then bytes from 0x80 upwards are negative. Without the cast they
        // would count as smaller than 0x20, and ordinary UTF-8 text would be taken for controls.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return true;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

} // namespace

TEST(CheckhostFleetTest, JsonEnvelopeCarriesHostTimeStatusAndEachCheck)
{
    TempDir folder;
    CompatibilityDatabase compatibility(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql"));
    // Taken before the run, so the time in the report has to lie between this and the clock read
    // afterwards. Both are whole seconds like the stamp, so a run within one second passes too.
    const std::time_t before = std::time(nullptr);
    Outcome run = checkhost({"--json", "--compat-db", compatibility.Folder(), "--module", FAKE_MODULE_producer,
                             "--module", FAKE_MODULE_echo});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(member_names(all.root),
              (std::vector<std::string>{"host", "time", "status", "exit_status", "brief", "checkhost_version",
                                        "compatibility_database", "accepted", "ignored", "checks", "expectations", "errors"}));
    // gethostname need not terminate a name that it had to cut. The array starts out as zeros and
    // the last byte is kept out of the call, so there is a terminator in either case.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(text_at(all.root, {"host"}), host);
    const std::string time = text_at(all.root, {"time"});
    // The form is checked before the text is parsed: strptime would accept numbers with fewer
    // digits, which readers of the line may not.
    ASSERT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << time;
    std::tm parts{};
    strptime(time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    // timegm reads the broken-down time as UTC, as the Z at its end says. mktime would take it for
    // local time and shift the result by the machine's time zone.
    const std::time_t stamped = timegm(&parts);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, std::time(nullptr));
    EXPECT_EQ(text_at(all.root, {"status"}), "WARNING");
    EXPECT_EQ(text_at(all.root, {"exit_status"}), "1");
    EXPECT_EQ(run.status, 1);
    // The line --brief prints, as a scheduler's drain reason quotes it.
    Outcome brief = checkhost({"--brief", "--compat-db", compatibility.Folder(), "--module", FAKE_MODULE_producer,
                               "--module", FAKE_MODULE_echo});
    // The JSON member holds the line without its newline, so that it can be quoted as it stands.
    EXPECT_EQ(text_at(all.root, {"brief"}) + "\n", brief.out);
    EXPECT_EQ(text_at(all.root, {"compatibility_database", "path"}), compatibility.Folder() + "/compatibility_map.db");
    EXPECT_EQ(text_at(all.root, {"compatibility_database", "has_rows"}), "true");
    // An empty array comes out of text_at as "[ ]", with a blank, although the line itself is
    // written without one.
    EXPECT_EQ(text_at(all.root, {"errors"}), "[ ]");

    // Each check: its version, status, time, findings, what it said on the
    // side (its command's standard error too), and its document.
    const std::vector<std::string> echo = {"checks", "echo_input_check"};
    // Appends one member's name to a check's path, so at(echo, "version") reads
    // checks/echo_input_check/version. The base is copied, as it is used again for the next
    // member.
    auto at = [&](const std::vector<std::string>& base, const std::string& name) {
        std::vector<std::string> path = base;
        path.push_back(name);
        return text_at(all.root, path);
    };
    EXPECT_EQ(at(echo, "version"), "1.0");
    EXPECT_EQ(at(echo, "module"), FAKE_MODULE_echo);
    // Its input, shown as a text, holds the word WARNING: no node says it.
    EXPECT_EQ(at(echo, "status"), "WARNING");
    EXPECT_EQ(at(echo, "stderr"), "echo check chatter\nfind: a complaint\n");
    EXPECT_EQ(at(echo, "findings"), "[ ]");
    // The duration varies, so it is held to a range: more than zero, which shows that it was
    // measured, and less than a minute.
    const double seconds = std::stod(at(echo, "seconds"));
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 60.0);
    const std::vector<std::string> producer = {"checks", "fake_gpu_check"};
    EXPECT_EQ(at(producer, "status"), "WARNING");
    EXPECT_EQ(at(producer, "stderr"), "");
    EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "findings", "0", "path"}), "GPU/Hidden detail");
    EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "findings", "0", "message"}), "level one");
    EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "findings", "0", "accepted"}), "false");
    Json document(FAKE_GPU_DOCUMENT);
    // Compares the two trees by structure and values. Spacing is not part of this, as the document
    // is embedded in a line that is written without it.
    EXPECT_TRUE(json_object_equal(JsonNode::GetObject(all.root, "checks/fake_gpu_check/document"), document.root));

    // -v changes nothing in it but the times.
    Outcome verbose = checkhost({"-vv", "--json", "--compat-db", compatibility.Folder(), "--module",
                                 FAKE_MODULE_producer, "--module", FAKE_MODULE_echo});
    const std::regex changing(R"x("(time|seconds)":("[^"]*"|[0-9.]+))x");
    EXPECT_EQ(std::regex_replace(verbose.out, changing, ""), std::regex_replace(run.out, changing, ""));
}

TEST(CheckhostFleetTest, WhatAModulePrintsWhileLoadingStaysOutOfTheReport)
{
    // The fake module prints while it is being loaded. The line must still parse as one JSON
    // object, so nothing of that may end up in standard output ahead of the report.
    Outcome run = checkhost({"--json", "--module", FAKE_MODULE_loud_load});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(text_at(all.root, {"checks", "loud_load_check", "status"}), "WARNING");
    EXPECT_EQ(run.err, "loud module loaded\n"); // once: the trial load is silent
}

TEST(CheckhostFleetTest, StandardErrorOfTheChecksIsShownOnlyWithTwoVerbose)
{
    // The checks' own output counts as detail, so one -v is not enough for it. In none of the
    // three runs may it slip onto checkhost's standard error.
    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{{}, {"-v"}, {"-vv"}}) {
        std::vector<std::string> args = {"--module", FAKE_MODULE_producer, "--module", FAKE_MODULE_echo};
        args.insert(args.end(), flags.begin(), flags.end());
        Outcome run = checkhost(args);
        EXPECT_EQ(run.err, "") << flags.size();
        // The text includes the blank line behind the last message, so the section must also end
        // there and not run on into the next check.
        const bool shown = run.out.find("  Standard error:\n    echo check chatter\n    find: a complaint\n\n") !=
                           std::string::npos;
        EXPECT_EQ(shown, flags.size() == 1 && flags[0] == "-vv") << run.out;
    }
}

TEST(CheckhostFleetTest, ListAsJson)
{
    // One module is good and one is missing. The list must still hold the good one, beside an
    // error for the other, and the status says that something asked for was not there.
    Outcome run = checkhost({"--list", "--json", "--module", FAKE_MODULE_echo, "--module", "/nonexistent/lib.so"});
    EXPECT_EQ(run.status, 3); // a module asked for is missing
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    Json all(run.out);
    EXPECT_EQ(text_at(all.root, {"checks", "0", "name"}), "echo_input_check");
    EXPECT_EQ(text_at(all.root, {"checks", "0", "version"}), "1.0");
    EXPECT_EQ(text_at(all.root, {"checks", "0", "module"}), FAKE_MODULE_echo);
    EXPECT_EQ(text_at(all.root, {"checks", "0", "tags"}), "default,test");
    // The required data is an object in the JSON and not a text, so a consumer can walk into it;
    // the path here goes through it to the group GPU.
    EXPECT_EQ(text_at(all.root, {"checks", "0", "required_data", "GPU"}), "{ }");
    EXPECT_EQ(text_at(all.root, {"errors", "0", "path"}), "/nonexistent/lib.so");
    EXPECT_EQ(text_at(all.root, {"errors", "0", "reason"}), "there is no such file");
}

TEST(CheckhostFleetTest, BriefIsOneLineWithTheWorstFinding)
{
    // The line must name the worst finding of the run, wherever it comes from: a node, a check's
    // crash or time-out, a module that did not load or a missing input. In the third row the
    // crash's ERROR wins over the producer's WARNING, although the producer comes first.
    const struct {
        std::vector<std::string> args;
        const char* line;
        int status;
    } cases[] = {
        {{"--module", FAKE_MODULE_producer}, "WARNING fake_gpu_check: GPU/Hidden detail: level one\n", 1},
        {{"--module", FAKE_MODULE_producer, "--accept", "fake_gpu_check/GPU/Hidden detail"},
         "OK 1 check, all INFO (1 finding accepted)\n", 0},
        {{"--module", FAKE_MODULE_producer, "--module", FAKE_MODULE_crash},
         "ERROR crash_check: The check's process was killed by signal 11 (SIGSEGV: Segmentation fault)\n", 3},
        {{"--module", FAKE_MODULE_hang, "--timeout", "1"},
         "ERROR hang_check: The check did not finish within 1 s; it was stopped with everything it started\n", 3},
        {{"--module", FAKE_MODULE_producer, "--module", "/nonexistent/lib.so"},
         "ERROR module /nonexistent/lib.so: there is no such file\n", 3},
        {{"--module", FAKE_MODULE_missing_group},
         "ERROR missing_group_check: needs the group \"NOWHERE\", which no check produced; it ran without it\n", 3},
        {{"--module", FAKE_MODULE_control}, "FAIL control_check: GPU/Title: bad  2J  end\n", 2},
    };
    for (const auto& c : cases) {
        // The rows are constants, so the arguments are copied before --brief is added at the end.
        std::vector<std::string> args = c.args;
        args.push_back("--brief");
        Outcome run = checkhost(args);
        EXPECT_EQ(run.out, c.line);
        EXPECT_EQ(run.status, c.status) << c.line;
        EXPECT_EQ(run.err, "");
    }
}

TEST(CheckhostFleetTest, AcceptedFindingsNoLongerRaiseTheStatusButStayVisible)
{
    // From the command line and from the accept file, whose comments are
    // lines that start with "#" (that "#" inside a path belongs to it shows
    // where a path matches nothing: CheckhostExpectTest).
    TempDir config;
    // The entry has blanks around it and a slash at its end, and an empty line stands before it.
    // It must still come down to fake_gpu_check/GPU/Hidden detail, or the second round would end
    // with status 1.
    std::ofstream(config.path + "/accept") << "# an OpenCL-only host\n\n  fake_gpu_check/GPU/Hidden detail/  \n";
    const std::vector<std::string> env = {"CHECKHOST_CONFIG_DIR=" + config.path};
    for (const auto& [args, environment] :
         std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"--accept", "fake_gpu_check/GPU"}, {"CHECKHOST_CONFIG_DIR=/nonexistent"}}, {{}, env}}) {
        // The first round accepts by option and points the configuration folder at nothing; the
        // second has no option and reads the file. The first also names the parent node GPU, so
        // accepting a node has to cover what lies below it.
        std::vector<std::string> json = {"--json", "--module", FAKE_MODULE_producer};
        json.insert(json.end(), args.begin(), args.end());
        Outcome run = checkhost(json, environment);
        Json all(run.out);
        ASSERT_NE(all.root, nullptr) << run.out << run.err;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(text_at(all.root, {"status"}), "INFO");
        // Two statuses are kept apart: "status" is what counts after acceptance, "document_status"
        // is what the document says by itself. Accepting lowers the first and leaves the second,
        // along with the document, untouched.
        EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "status"}), "INFO");
        EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "document_status"}), "WARNING");
        EXPECT_EQ(text_at(all.root, {"checks", "fake_gpu_check", "findings", "0", "accepted"}), "true");
        Json document(FAKE_GPU_DOCUMENT);
        EXPECT_TRUE(json_object_equal(JsonNode::GetObject(all.root, "checks/fake_gpu_check/document"), document.root));

        // -v is needed to see the accepted node in the tree, as it sits on a level that is hidden
        // by default.
        std::vector<std::string> tree = {"-v", "--module", FAKE_MODULE_producer};
        tree.insert(tree.end(), args.begin(), args.end());
        Outcome shown = checkhost(tree, environment);
        EXPECT_NE(shown.out.find("fake_gpu_check 1.0: INFO\n"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("    Hidden detail: WARNING (accepted) level one\n"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("1 check ran; worst status: INFO; 1 finding accepted\n"), std::string::npos)
            << shown.out;
    }

    // A path that only starts like the node's accepts nothing; an accept
    // file that cannot be read is an error of the run.
    Outcome partial = checkhost({"--brief", "--module", FAKE_MODULE_producer, "--accept", "fake_gpu_check/GPU/Hidden"},
                                {"CHECKHOST_CONFIG_DIR=/nonexistent"});
    // "Hidden" is the beginning of "Hidden detail" but not a whole name between slashes. Had it
    // matched, the status would be 0, and a short entry could silence findings that nobody had
    // accepted.
    EXPECT_EQ(partial.status, 1) << partial.out;
    TempDir broken;
    // A folder named accept exists but cannot be read as a file. That is different from no file,
    // which leaves a run without accepted paths and without an error.
    std::filesystem::create_directory(broken.path + "/accept");
    Outcome unreadable = checkhost({"--brief", "--module", FAKE_MODULE_producer}, {"CHECKHOST_CONFIG_DIR=" + broken.path});
    EXPECT_EQ(unreadable.out, "ERROR accept " + broken.path + "/accept: not a regular file\n");
    EXPECT_EQ(unreadable.status, 3);
}

TEST(CheckhostFleetTest, OperatorsCompatibilityDatabaseIsPreferredAndCompatDbWins)
{
    // The rows show the order in which a database is chosen: the one on the command line, then the
    // one in the configuration folder, then the one that was built beside the program.
    TempDir config, other;
    CompatibilityDatabase operators(read_text(PRODUCT_MODULE_FIXTURES "/compatibility.sql"));
    std::filesystem::copy_file(operators.Folder() + "/compatibility_map.db", config.path + "/compatibility_map.db");
    // A file of no bytes is a valid, empty database to SQLite. It opens without an error, so
    // "has_rows" is false while the path is still reported.
    std::ofstream(other.path + "/compatibility_map.db").close(); // empty: no rows
    const struct {
        std::vector<std::string> args;
        std::string config;
        std::string path;
        const char* hasRows;
    } cases[] = {
        {{}, config.path, config.path + "/compatibility_map.db", "true"},
        {{"--compat-db", other.path}, config.path, other.path + "/compatibility_map.db", "false"},
        {{}, "/nonexistent", PROJECT_BINARY_DIR "/products/compatibility_map.db", "false"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json", "--module", FAKE_MODULE_missing_group};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = checkhost(args, {"CHECKHOST_CONFIG_DIR=" + c.config});
        Json all(run.out);
        // missing_group_check ends with an ERROR of its own in each row, so the test reads the
        // database's fields and leaves the exit status alone.
        EXPECT_EQ(text_at(all.root, {"compatibility_database", "path"}), c.path) << run.out;
        EXPECT_EQ(text_at(all.root, {"compatibility_database", "has_rows"}), c.hasRows) << c.path;
        // The product check opens the database in its working directory.
        const std::string folder = std::filesystem::path(c.path).parent_path().string();
        EXPECT_EQ(document_text(all.root, {"missing_group_check", "Value", "ECHO", "Value", "Working directory", "Value"}),
                  folder);
    }
}

// A compatibility database in use that cannot be read would let the product
// check judge nothing and read as sound: it is an error of the run, in every
// output form, while a missing installed one stays the product check's own.
TEST(CheckhostFleetTest, CompatibilityDatabaseThatCannotBeReadIsAnErrorOfTheRun)
{
    TempDir config, given, textfiles;
    std::string noise;
    // Fills 4096 bytes with a fixed pattern: the unsigned product wraps at 2^32 and its top byte
    // is kept, so i = 0 gives 0x00 and i = 1 gives 0x9E. The bytes are the same in each run and do
    // not begin with the header that SQLite looks for, which leads to "file is not a database".
    for (unsigned i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 2654435761u) >> 24);
    std::ofstream(config.path + "/compatibility_map.db", std::ios::binary) << noise;
    std::ofstream(given.path + "/compatibility_map.db", std::ios::binary) << noise;
    const struct {
        std::vector<std::string> args;
        std::string config;
        std::string path; // the database that cannot be read; empty: none
        const char* reason;
    } cases[] = {
        {{}, config.path, config.path + "/compatibility_map.db", "file is not a database"},
        {{"--compat-db", given.path + "/compatibility_map.db"}, "/nonexistent", given.path + "/compatibility_map.db",
         "file is not a database"},
        {{"--compat-db", textfiles.path}, "/nonexistent", textfiles.path + "/compatibility_map.db",
         "No such file or directory"},
        {{}, "/nonexistent", "", ""},
    };
    for (const auto& c : cases) {
        // The rows share one metrics file, and a run replaces it whole, so what is read back comes
        // from the run just made. Its folder holds no database, which is what the third row uses
        // it for.
        const std::string metrics = textfiles.path + "/checkhost.prom";
        std::vector<std::string> args = {"--brief", "--prometheus", metrics, "--module", FAKE_MODULE_missing_group};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = checkhost(args, {"CHECKHOST_CONFIG_DIR=" + c.config});
        EXPECT_EQ(run.status, 3) << run.out;
        // The same message must appear in the brief line and in the label of the metric, so that
        // an alert and the command line use the same words.
        const std::string message = std::string("the compatibility database cannot be read: ") + c.reason;
        const std::string written = read_file(metrics);
        // The row without a broken database. The run still ends with ERROR, but it is the check's
        // own missing input, and the counter of database errors has to be there with the value 0
        // instead of being left out.
        if (c.path.empty()) {
            EXPECT_EQ(run.out.rfind("ERROR missing_group_check: ", 0), 0u) << run.out;
            EXPECT_NE(written.find("\ncheckhost_compatibility_database_errors 0\n"), std::string::npos) << written;
            continue;
        }
        EXPECT_EQ(run.out, "ERROR compat " + c.path + ": " + message + "\n");
        EXPECT_NE(written.find("\ncheckhost_compatibility_database_errors 1\n"), std::string::npos) << written;
        EXPECT_NE(written.find("\ncheckhost_run_error{kind=\"compat\",path=\"" + c.path + "\",message=\"" + message +
                               "\"} 1\n"),
                  std::string::npos)
            << written;
    }
}

TEST(CheckhostFleetTest, OutputThatCannotBeWrittenIsAnErrorOfItsOwn)
{
    // /dev/full takes the place of standard output: it opens like a file and fails each write with
    // "No space left on device". The output forms have writing paths of their own, so they are
    // tried one by one.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json"}, {"--brief"}, {}, {"--list"}, {"--list", "--json"}, {"--help"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--module", FAKE_MODULE_producer});
        Outcome run = checkhost(all, {}, "/dev/full");
        // Status 5 has to win over the 1 that the producer's warning would give, since a caller
        // who got no report must not read the status as a judgement of the host.
        EXPECT_EQ(run.status, 5) << (args.empty() ? "tree" : args[0]);
        EXPECT_TRUE(std::regex_match(run.err, std::regex("checkhost: cannot write the (report|list|help) to standard "
                                                         "output: No space left on device\n")))
            << run.err;
    }
}

TEST(CheckhostFleetTest, ControlCharactersNeverReachTheTerminal)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-vv", "--color", "never"}, {"--brief"}, {"--list"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--module", FAKE_MODULE_control});
        Outcome run = checkhost(all);
        // The module puts control characters into its name, its description and its nodes, so the
        // forms for a person are all looked at. The second expectation keeps an empty output from
        // passing for a clean one.
        EXPECT_FALSE(holds_control(run.out)) << run.out;
        EXPECT_FALSE(run.out.empty());
    }
    // In the tree a control character becomes one blank. The message is "bad ", c2 9b, "2J", 7f,
    // c2 85, "end" and a newline: c2 9b turns into a blank, 7f and c2 85 into two, and the newline
    // at the end goes, which leaves "bad  2J  end". What is left of an escape sequence is plain
    // text without its introducer.
    Outcome tree = checkhost({"--color", "never", "--module", FAKE_MODULE_control});
    EXPECT_NE(tree.out.find("control_check 1.0 [5m: FAIL\n  GPU: INFO\n    Device  [31mname: INFO Card  ]8;;http://x link 1m\n"
                            "    Title: FAIL x -- bad  2J  end\n"),
              std::string::npos)
        << tree.out;
    Outcome list = checkhost({"--list", "--module", FAKE_MODULE_control});
    // ef bf bd is U+FFFD, the replacement character. Bytes that form no valid UTF-8 are replaced
    // one by one, so three of them stand before "5m" here.
    EXPECT_NE(list.out.find("  description:    Clears  [2J the screen,  ]0;retitled  and  31m red, "
                               "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "5m overlong.\n"), std::string::npos)
        << list.out;
    // The JSON keeps the texts as they are, escaped, in UTF-8 throughout.
    Outcome json = checkhost({"--json", "--module", FAKE_MODULE_control});
    Json all(json.out);
    EXPECT_EQ(text_at(all.root, {"checks", "control_check", "findings", "0", "message"}),
              "bad \xc2\x9b" "2J\x7f\xc2\x85" "end\n");
    EXPECT_EQ(text_at(all.root, {"checks", "control_check", "stderr"}), "a Latin-1 \xef\xbf\xbd and \033[1mbold\033[0m\n");
    // Bytes of a document that are no UTF-8 become U+FFFD there too.
    Outcome raw = checkhost({"--json", "--module", FAKE_MODULE_misbehaving},
                            {"FAKE_MISBEHAVIOUR=document {\"Value\":{\"GPU\":{\"RetVal\":\"INFO\",\"Value\":\"a\xff\xc3 b\"}}}"});
    Json rawAll(raw.out);
    // ff can never occur in UTF-8, and c3 announces a second byte that the blank behind it is not.
    // Each becomes one U+FFFD, and the blank is kept because it is a valid character of its own.
    EXPECT_EQ(text_at(rawAll.root, {"checks", "misbehaving_check", "document", "Value", "GPU", "Value"}),
              "a\xef\xbf\xbd\xef\xbf\xbd b")
        << raw.out;
    // Two -v show the check's standard error, which has to pass through the same replacement: an
    // escape character becomes a blank, and "[1m" stays as readable text.
    Outcome stderrShown = checkhost({"-vv", "--module", FAKE_MODULE_control});
    EXPECT_NE(stderrShown.out.find("    a Latin-1 \xef\xbf\xbd and  [1mbold [0m\n"), std::string::npos) << stderrShown.out;
}

TEST(CheckhostFleetTest, MetricsFileIsReplacedWholeAndPassesPromtool)
{
    TempDir folder;
    const std::string file = folder.path + "/checkhost.prom";
    // The old content makes sure that the run replaces a file and does not simply create one.
    std::ofstream(file) << "old\n";
    Outcome run = checkhost({"--brief", "--prometheus", file, "--module", FAKE_MODULE_producer, "--module",
                             FAKE_MODULE_crash, "--module", "/nonexistent/lib.so", "--accept", "fake_gpu_check/GPU"});
    EXPECT_EQ(run.status, 3) << run.err;
    // The new file is written under a temporary name and then renamed over the old one, so a
    // reader sees one or the other in full. After the run no temporary name may be left in the
    // folder.
    EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"checkhost.prom"});
    // Mode 0644: the exporter usually runs as another user than checkhost, and a temporary file
    // that had kept the private mode it was made with could not be read by it.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const std::string metrics = read_file(file);
    // The accepted warning shows in three places: the producer's status is 0, its count of WARNING
    // findings is 0 and its count of accepted findings is 1. The crash gives check status 3, and
    // the module that did not load is counted by itself.
    for (const char* line : {"checkhost_check_status{check=\"fake_gpu_check\"} 0\n",
                             "checkhost_check_status{check=\"crash_check\"} 3\n",
                             "checkhost_findings{check=\"crash_check\",status=\"ERROR\"} 1\n",
                             "checkhost_findings{check=\"fake_gpu_check\",status=\"WARNING\"} 0\n",
                             "checkhost_accepted_findings{check=\"fake_gpu_check\"} 1\n",
                             "checkhost_module_load_errors 1\n", "checkhost_status 3\n",
                             "# TYPE checkhost_check_duration_seconds gauge\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    // Only the name is looked for, as the value is the time of the run.
    EXPECT_NE(metrics.find("\ncheckhost_last_run_timestamp_seconds "), std::string::npos) << metrics;
    // promtool reads the metrics from its standard input. The path is handed over as $0 and
    // quoted, so the shell does not take it apart, and 2>&1 brings the complaints into the text
    // that has to be empty.
    Outcome promtool = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", file});
    EXPECT_EQ(promtool.status, 0) << promtool.out;
    EXPECT_EQ(promtool.out, "");

    // Texts that would break the format or a terminal are made safe in labels.
    Outcome control = checkhost({"--brief", "--prometheus", file, "--module", FAKE_MODULE_control});
    EXPECT_FALSE(holds_control(read_file(file)));
    promtool = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", file});
    EXPECT_EQ(promtool.status, 0) << promtool.out;

    // A backslash and a double quote in a label value (here the module's
    // path) are escaped, or promtool refuses the whole file.
    const std::string odd = folder.path + "/back\\slash \"quoted\"";
    // The folder's name on disk is back\slash "quoted". In the label the backslash is doubled and
    // each quote gets a backslash in front, which is how the expected text below is written, with
    // one more layer of escapes for C++.
    std::filesystem::create_directory(odd);
    std::filesystem::copy_file(FAKE_MODULE_producer, odd + "/libfake.so");
    Outcome escaped = checkhost({"--brief", "--prometheus", file, "--module", odd + "/libfake.so"});
    EXPECT_EQ(escaped.status, 1) << escaped.err;
    EXPECT_NE(read_file(file).find("checkhost_check_info{check=\"fake_gpu_check\",version=\"1.0\",module=\"" +
                                   folder.path + "/back\\\\slash \\\"quoted\\\"/libfake.so\"} 1\n"),
              std::string::npos)
        << read_file(file);
    promtool = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", file});
    EXPECT_EQ(promtool.status, 0) << promtool.out;
}

// Under a file-size limit (LimitFSIZE=, prlimit --fsize) a write past it
// fails as any other: the metrics file stays the old one, no temporary left,
// one line said; the input of a check prepared ahead (in a memory file) is
// that check's error, and the others still run.
TEST(CheckhostFleetTest, AFileSizeLimitFailsTheWriteNotCheckhost)
{
    TempDir folder;
    const std::string metrics = folder.path + "/checkhost.prom";
    std::ofstream(metrics) << "old\n";
    // A write beyond the limit raises SIGXFSZ, which ends a program that leaves it at its default;
    // where the signal is ignored, the write fails with "File too large" instead. The report goes
    // to /dev/null, which is no regular file and so is not limited, and this leaves the metrics
    // file as the write that fails.
    Outcome run = run_program({"/bin/sh", "-c", "exec prlimit --fsize=100 \"$@\"", "sh", CHECKHOST, "--brief",
                               "--prometheus", metrics, "--module", FAKE_MODULE_producer},
                              {}, "/dev/null");
    EXPECT_EQ(run.status, 5) << run.err;
    // The temporary file lies beside its target, with a leading dot and six random characters at
    // the end. The same folder means the same file system, which the rename at the end needs.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("checkhost: --prometheus: cannot write .*/\\.checkhost\\.prom\\."
                                                     "[A-Za-z0-9]{6}: File too large\n")))
        << run.err;
    EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"checkhost.prom"});
    EXPECT_EQ(read_file(metrics), "old\n");

    // The report goes through a pipe to cat, as the limit applies to regular files and would
    // otherwise cut off the report itself. The exit status of the pipeline is cat's, so the test
    // judges by the text.
    Outcome input = run_program({"/bin/sh", "-c", "prlimit --fsize=100 \"$@\" | cat", "sh", CHECKHOST, "--color",
                                 "never", "--module", FAKE_MODULE_prepared, "--module", FAKE_MODULE_producer});
    EXPECT_NE(input.out.find("prepared_check 1.0: ERROR\n  prepared_check: ERROR -- The check's input could not be "
                             "handed to it: File too large\n"),
              std::string::npos)
        << input.out << input.err;
    EXPECT_NE(input.out.find("fake_gpu_check 1.0: WARNING\n"), std::string::npos) << input.out;
}

// The virtual size of checkhost while a check runs: where the memory
// limits below start.
size_t checkhost_base_bytes()
{
    // The address space is measured and not assumed, since it depends on the libraries of the
    // machine. The sleeping check keeps checkhost alive while its status is read.
    TempDir folder;
    InheritedPipe pipe;
    const pid_t pid = start_program({CHECKHOST, "--module", FAKE_MODULE_misbehaving}, {"FAKE_MISBEHAVIOUR=sleep"},
                                    folder.path + "/out", folder.path + "/err");
    // Stays 0 when the program could not be started, the check did not appear or the line is
    // missing. The caller stops on a base of 0 instead of working out limits from it.
    size_t kilobytes = 0;
    if (pid > 0 && pipe.AwaitHolders(2)) {
        // The line reads like "VmSize:    12345 kB". The text after the seven characters of its
        // name is given to stoul, which skips the blanks and stops at the unit, so the result is
        // 12345 and the function returns 12345 * 1024 = 12641280.
        std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                kilobytes = std::stoul(line.substr(7));
    }
    // Done whether or not the size was read, so that no program is left when the wait above gave
    // up.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pipe.ExpectNoProcessLeft("the sleeping check survived");
    return kilobytes * 1024;
}

// Memory that runs out in the middle of a run (a 45 MB group under a
// limit) ends it with the run's ERROR where it ran out, the check then
// running (or else the report that cannot be written, said in one line).
// The metrics are written in every case.
TEST(CheckhostFleetTest, MemoryThatRunsOutEndsTheRunWithAnErrorAndTheMetrics)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#endif
    // The limits below are added to this size, so they bound what the run needs beyond its start.
    // A fixed limit could be too small for checkhost to start at all on one machine and too large
    // to be reached on another.
    const size_t base = checkhost_base_bytes();
    ASSERT_GT(base, 0u);
    TempDir folder;
    const std::string metrics = folder.path + "/checkhost.prom";
    // Where the memory runs out depends on the limit and the machine, so a single round may end in
    // either branch below. Across the two limits at least one must run out while a check is being
    // run, or the test has not shown what it is for.
    bool ranOut = false;
    for (size_t megabytes : {160, 320}) {
        InheritedPipe pipe;
        // --as limits the address space in bytes: the first round allows the base and 160 * 1024 *
        // 1024 = 167772160 bytes more, the second twice that addition.
        const std::string limit = "--as=" + std::to_string(base + megabytes * 1024 * 1024);
        // No short time-out: on a loaded machine it would end the check
        // before the memory runs out.
        Outcome run = run_program({"/usr/bin/prlimit", limit, CHECKHOST, "--color", "never",
                                   "--prometheus", metrics, "--module", FAKE_MODULE_misbehaving, "--module",
                                   FAKE_MODULE_echo},
                                  {"FAKE_MISBEHAVIOUR=wide 1000000"});
        pipe.ExpectNoProcessLeft("a check survived");
        // The report can be tens of megabytes long, so a failure message quotes its first 2000
        // characters.
        const std::string at = std::to_string(megabytes) + " MB:\n" + run.out.substr(0, 2000) + run.err;
        ranOut |= run.out.find("ERROR -- checkhost ran out of memory while it ran the check (std::bad_alloc)\n") !=
                  std::string::npos;
        // Two endings are allowed. Either the report could not be built, which is an output error
        // with status 5 and one line on standard error, or it was written with the ERROR in it,
        // and then it must count both checks and standard error must be empty.
        if (run.status == 5) {
            EXPECT_EQ(run.err, "checkhost: the report cannot be written: out of memory (std::bad_alloc)\n") << at;
        } else {
            EXPECT_EQ(run.status, 3) << at;
            EXPECT_EQ(run.err, "") << at;
            EXPECT_NE(run.out.find("\n2 checks ran; worst status: ERROR"), std::string::npos) << at;
        }
        EXPECT_NE(read_file(metrics).find("\ncheckhost_status "), std::string::npos) << at;
    }
    EXPECT_TRUE(ranOut);
}

// The findings that set a check's status go into the metrics for the alerts
// to quote: in document order, each series once, at most five a check,
// messages cut to a label's length; lesser findings stay out.
TEST(CheckhostFleetTest, MetricsCarryTheFindingsThatSetEachChecksStatus)
{
    TempDir folder;
    const std::string metrics = folder.path + "/checkhost.prom";
    std::string nodes = "\"W\":{\"RetVal\":\"WARNING\",\"Message\":\"lesser\"}";
    // Byte 300 falls inside the two bytes of an "\u00e9": the cut comes before it.
    const std::string longMessage = std::string(299, 'x') + "\xc3\xa9" + std::string(100, 'x');
    // E0 is in the document twice with the same path, status and message. Two equal lines would be
    // one series given twice, which the metrics format does not allow, so one line is expected for
    // it.
    nodes += ",\"E0\":{\"RetVal\":\"ERROR\",\"Message\":\"" + longMessage + "\"}";
    nodes += ",\"E0\":{\"RetVal\":\"ERROR\",\"Message\":\"" + longMessage + "\"}";
    // Adds E1 to E6. With E0 there are seven different errors, of which the first five, E0 to E4,
    // may be written.
    for (int i = 1; i < 7; ++i)
        nodes += ",\"E" + std::to_string(i) + "\":{\"RetVal\":\"ERROR\",\"Message\":\"m" + std::to_string(i) + "\"}";
    Outcome run = checkhost({"--brief", "--prometheus", metrics, "--module", FAKE_MODULE_misbehaving},
                            {"FAKE_MISBEHAVIOUR=document {\"Value\":{\"GPU\":{\"RetVal\":\"INFO\",\"Value\":{" + nodes + "}}}}"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    const std::string written = read_file(metrics);
    std::vector<std::string> samples;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("checkhost_finding{", 0) == 0)
            samples.push_back(line);
    const std::string head = "checkhost_finding{check=\"misbehaving_check\",path=\"GPU/";
    // The message has 299 + 2 + 100 = 401 bytes and the label may keep 300. The é takes up bytes
    // 300 and 301, so it does not fit whole and the cut falls back to 299 bytes, followed by three
    // dots. The warning W comes first in the document but is missing here, as it does not set the
    // status.
    EXPECT_EQ(samples, (std::vector<std::string>{
                           head + "E0\",status=\"ERROR\",message=\"" + std::string(299, 'x') + "...\"} 1",
                           head + "E1\",status=\"ERROR\",message=\"m1\"} 1",
                           head + "E2\",status=\"ERROR\",message=\"m2\"} 1",
                           head + "E3\",status=\"ERROR\",message=\"m3\"} 1",
                           head + "E4\",status=\"ERROR\",message=\"m4\"} 1",
                       }))
        << written;
    EXPECT_NE(written.find("\ncheckhost_check_missing_input{check=\"misbehaving_check\"} 0\n"), std::string::npos);
    Outcome promtool = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", metrics});
    EXPECT_EQ(promtool.out, "");
}

// A check that ran without its input while another check failed (FAIL as
// much as ERROR) owes its status to that failure: the metrics say so, and
// its own alert stays quiet. Beside a mere warning it is a fault of its own.
TEST(CheckhostFleetTest, MissingInputBesideAFailedCheckIsMarked)
{
    const struct {
        const char* status; // of the other check's document
        const char* missing;
    } kRows[] = {{"WARNING", "0"}, {"FAIL", "1"}, {"ERROR", "1"}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.status);
        TempDir folder;
        const std::string metrics = folder.path + "/checkhost.prom";
        // The outcome itself is not kept: missing_group_check ends with ERROR in each row, and
        // what changes between the rows is the mark in the metrics.
        checkhost({"--brief", "--prometheus", metrics, "--module", FAKE_MODULE_misbehaving, "--module",
                   FAKE_MODULE_missing_group},
                  {std::string("FAKE_MISBEHAVIOUR=document {\"Value\":{\"GPU\":{\"RetVal\":\"") + row.status +
                   "\",\"Value\":{}}}}"});
        const std::string written = read_file(metrics);
        EXPECT_NE(written.find(std::string("\ncheckhost_check_missing_input{check=\"missing_group_check\"} ") +
                               row.missing + "\n"),
                  std::string::npos)
            << written;
        // The other check asks for no group, so it is not marked in any row, not even where its
        // own document reports the failure.
        EXPECT_NE(written.find("\ncheckhost_check_missing_input{check=\"misbehaving_check\"} 0\n"), std::string::npos)
            << written;
    }
}

TEST(CheckhostFleetTest, MetricsFileThatCannotBeWrittenLeavesNothingBehind)
{
    // The two targets fail at different steps. In a folder that does not exist no temporary file
    // can be made; with a folder as the target the temporary file is written and the rename then
    // fails, which is the case where something could be left over.
    TempDir folder;
    std::filesystem::create_directory(folder.path + "/taken");
    std::ofstream(folder.path + "/taken/file").close();
    const struct {
        std::string target;
        const char* reason;
    } cases[] = {
        {folder.path + "/missing/checkhost.prom", "checkhost: --prometheus: cannot create a temporary file in "},
        {folder.path + "/taken", "checkhost: --prometheus: cannot rename "},
    };
    for (const auto& c : cases) {
        Outcome run = checkhost({"--json", "--prometheus", c.target, "--module", FAKE_MODULE_producer});
        EXPECT_EQ(run.status, 5) << c.target;
        EXPECT_EQ(run.err.rfind(c.reason, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        Json all(run.out);
        // The JSON line already carries status 5, so the metrics have to be written before the
        // report is. With the order reversed, the report would give a status that the program does
        // not end with.
        EXPECT_EQ(text_at(all.root, {"exit_status"}), "5") << run.out;
        // The file inside "taken" was put there at the start, and the second listing shows that
        // the failed rename left the folder's contents alone.
        EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"taken"});
        EXPECT_EQ(folder_entries(folder.path + "/taken"), std::vector<std::string>{"file"});
    }
}

namespace {

// Debian's node exporter on 127.0.0.1 with its text-file collector alone,
// reading folder. It is killed and reaped when the test ends, on every path.
class NodeExporter {
public:
    // Tries up to five times to get an exporter that answers. When none does, pid_ stays -1 and
    // Running is false, so the test has to ask before it scrapes.
    explicit NodeExporter(const std::string& folder)
    {
        // A port found free may be taken before the exporter binds it: retry.
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt)
            Start(folder);
    }
    ~NodeExporter() { Stop(); }
    // The object owns a process. A copy would kill and reap the same pid a second time, when it
    // may have been given to another process.
    NodeExporter(const NodeExporter&) = delete;
    NodeExporter& operator=(const NodeExporter&) = delete;

    bool Running() const { return pid_ > 0; }
    // The log is opened for appending, so after several attempts it holds the output of all of
    // them, which a failure message can then show.
    std::string Log() const { return read_file(log_.path + "/log"); }

    // The body of GET /metrics, empty when there is no answer.
    std::string Scrape() const
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return "";
        // Bounds a single send or receive to 5 s, so an exporter that accepts a connection and
        // then says nothing cannot hold the test up for ever.
        timeval limit = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string response;
        // Version 1.0 keeps the exchange simple: the server closes the connection after its answer
        // and does not send it in chunks, so the body is what arrives until the end of file.
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            // Reads until the server closes; a time-out or an error ends the loop as well. A text
            // cut short in that way is still returned if its head has arrived.
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
                response.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        const size_t body = response.find("\r\n\r\n");
        // The body begins after the empty line, four bytes behind the position found. Any other
        // status gives an empty text, which Start takes to mean "not serving yet".
        return response.rfind("HTTP/1.0 200", 0) == 0 && body != std::string::npos ? response.substr(body + 4) : "";
    }

private:
    // Binds to port 0, for which the kernel picks a free port, and reads the choice back with
    // getsockname. The socket is closed again so that the exporter can bind the port, which leaves
    // a moment in which another program may take it. The result is -1 when a step fails.
    static int free_port()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    // One attempt. It ends either with pid_ set and the exporter answering, or with pid_ at -1,
    // which tells the constructor to try again with another port.
    void Start(const std::string& folder)
    {
        port_ = free_port();
        if (port_ < 0)
            return;
        const std::vector<std::string> argv = {NODE_EXPORTER,
                                               "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                               "--collector.disable-defaults", "--collector.textfile",
                                               "--collector.textfile.directory=" + folder};
        // posix_spawn wants pointers to char that it does not write through, hence the const_cast.
        // They point into argv, which must stay unchanged until the call is done, and the list has
        // to end with a null pointer.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = log_.path + "/log";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // The actions are carried out in the order in which they were added: standard output is
        // opened on the log first, and standard error then becomes a copy of it. The other way
        // round, errors would go wherever standard output pointed before.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid;
        const bool spawned = posix_spawn(&pid, NODE_EXPORTER, &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned)
            return;
        // Set only after a successful start, so that Stop does not signal a pid that was never
        // filled in.
        pid_ = pid;
        // Serving within a second here; ten are generous.
        for (int wait = 0; wait < 200; ++wait) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) { // it gave up, the port taken
                // The process has just been reaped, so its number may be used again. Forgetting it
                // keeps Stop from killing a stranger and lets the constructor go on to its next
                // attempt.
                pid_ = -1;
                return;
            }
            if (!Scrape().empty())
                return;
            usleep(50000);
        }
        // Still running but not answering in time: it is stopped, so the next attempt does not
        // leave a second exporter behind.
        Stop();
    }

    // Waits after the kill, so that no zombie stays and the exporter's descriptors are closed when
    // this returns. Calling it again does nothing, as pid_ is then -1.
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    TempDir log_;
    pid_t pid_ = -1;
    int port_ = -1;
};

// The value of the sample of name whose labels include all of labels (the
// exporter orders labels its own way), or NaN.
double sample(const std::string& scrape, const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& labels)
{
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        // The character behind the name is part of the search, so checkhost_status does not match
        // checkhost_status_other. Without labels a blank has to follow, which leaves out the
        // samples that have labels.
        if (line.rfind(name + (labels.empty() ? " " : "{"), 0) != 0)
            continue;
        bool all = true;
        // The label's value is compared as it stands in the scrape, escapes included, so a caller
        // has to write a quote inside a value as a backslash and a quote.
        for (const auto& [label, value] : labels)
            all = all && line.find(label + "=\"" + value + "\"") != std::string::npos;
        if (all)
            return std::stod(line.substr(line.rfind(' ') + 1));
    }
    // NaN is equal to nothing, itself included, so an EXPECT_EQ against a number fails when the
    // sample is missing. To ask whether a sample exists, a caller uses std::isnan.
    return std::nan("");
}

} // namespace

TEST(CheckhostNodeExporterTest, TheRealExporterServesTheMetricsOfALevelZeroHost)
{
    // One Level Zero GPU behind the real loader, whose name holds escape
    // sequences; no OpenCL platform, which this host accepts.
    TempDir data, vendors, textfiles;
    // The last two rules differ only by a control byte: each keeps a series of its own.
    std::ofstream(data.path + "/expect") << "level_zero devices >= 2\nlevel_zero devices = 1 name \"Test*\"\n"
                                            "level_zero devices = 1 name \"Test \\x1b[31mGPU\\xc2\\x9b1m\"\n"
                                            "level_zero devices = 1 name \"Test \\x1a[31mGPU\\xc2\\x9b1m\"\n";
    std::string fixture = read_file(LZ_FIXTURE_DIR "/one-gpu.json");
    const std::string plainName = "\"Test GPU\"";
    // replace would throw when given the npos of a failed search. A fixture whose device has been
    // renamed stops the test here with a plain message instead.
    ASSERT_NE(fixture.find(plainName), std::string::npos);
    // The device's name gets an escape character and U+009B, written as JSON escapes, so the file
    // itself holds no control bytes and the name still reaches checkhost with them.
    fixture.replace(fixture.find(plainName), plainName.size(), "\"Test \\u001b[31mGPU\\u009b1m\"");
    std::ofstream(data.path + "/data.json") << fixture;
    const std::vector<std::string> env = {"LZ_FAKE_DATA=" + data.path + "/data.json",
                                          std::string("ZE_ENABLE_ALT_DRIVERS=") + LZ_FAKE_DRIVER,
                                          "OCL_ICD_VENDORS=" + vendors.path, "ZES_ENABLE_SYSMAN",
                                          "LZT_DEFAULT_DRIVER_IDX", "CHECKHOST_CONFIG_DIR=/nonexistent"};
    const std::string file = textfiles.path + "/gpu-stack-diagnostics.prom";
    Outcome run = checkhost({"--brief", "--prometheus", file, "--module", GRAVIK_MODULE, "--module",
                             FAKE_MODULE_producer, "--accept", "gpu_backend_check/GPU/OpenCL Drivers", "--expect",
                             data.path + "/expect"},
                            env);
    // The first rule asks for two devices and the fixture has one. FAIL ranks above the producer's
    // WARNING, so the unmet rule is what the line shows; the OpenCL error is accepted and does not
    // count.
    EXPECT_EQ(run.out, "FAIL Expectations: " + data.path + "/expect:1: expected at least 2 Level Zero devices, saw 1\n")
        << run.err;
    // The exporter reads whatever metrics file lies in this folder, so the folder must hold just
    // the one that the run wrote before the exporter is started on it.
    ASSERT_EQ(folder_entries(textfiles.path), std::vector<std::string>{"gpu-stack-diagnostics.prom"});
    Outcome promtool = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", file});
    EXPECT_EQ(promtool.status, 0) << promtool.out;
    EXPECT_EQ(promtool.out, "");

    InheritedPipe pipe; // the exporter must not outlive the test
    {
        // The block ends the exporter's life before the pipe is asked about survivors. An
        // assertion that leaves the block early goes through the same destructor.
        NodeExporter exporter(textfiles.path);
        ASSERT_TRUE(exporter.Running()) << exporter.Log();
        const std::string scrape = exporter.Scrape();
        // 0 is the exporter's own word that it could read the file, which is a second judgement
        // beside promtool's.
        EXPECT_EQ(sample(scrape, "node_textfile_scrape_error", {}), 0) << scrape << exporter.Log();
        EXPECT_FALSE(std::isnan(sample(scrape, "node_textfile_mtime_seconds", {{"file", file}}))) << scrape;

        const std::vector<std::pair<std::string, std::string>> gpu = {{"check", "gpu_backend_check"}};
        EXPECT_EQ(sample(scrape, "checkhost_check_status", gpu), 0) << scrape;
        EXPECT_EQ(sample(scrape, "checkhost_accepted_findings", gpu), 1) << scrape;
        EXPECT_EQ(sample(scrape, "checkhost_check_status", {{"check", "fake_gpu_check"}}), 1) << scrape;
        EXPECT_EQ(sample(scrape, "checkhost_findings", {{"check", "fake_gpu_check"}, {"status", "WARNING"}}), 1);
        EXPECT_EQ(sample(scrape, "checkhost_status", {}), 2);
        EXPECT_EQ(sample(scrape, "checkhost_expectation_met", {{"rule", "level_zero devices >= 2"}}), 0) << scrape;
        // In the scrape the quotes inside the rule carry a backslash each, and sample compares the
        // raw text, so the expected value spells them out.
        EXPECT_EQ(sample(scrape, "checkhost_expectation_met", {{"rule", "level_zero devices = 1 name \\\"Test*\\\""}}), 1)
            << scrape;
        // The expect file spells the control bytes as the characters \x1b and so on. In the label
        // each of those backslashes is doubled, so the rule stays readable and no control byte
        // gets into the metrics. This rule names the device as it is and is met; the one with x1a
        // differs in one byte and is not.
        EXPECT_EQ(sample(scrape, "checkhost_expectation_met",
                         {{"rule", "level_zero devices = 1 name \\\"Test \\\\x1b[31mGPU\\\\xc2\\\\x9b1m\\\""}}),
                  1)
            << scrape;
        EXPECT_EQ(sample(scrape, "checkhost_expectation_met",
                         {{"rule", "level_zero devices = 1 name \\\"Test \\\\x1a[31mGPU\\\\xc2\\\\x9b1m\\\""}}),
                  0)
            << scrape;
        EXPECT_EQ(sample(scrape, "checkhost_expectation_errors", {}), 0);
        EXPECT_EQ(sample(scrape, "checkhost_module_load_errors", {}), 0);
        EXPECT_GT(sample(scrape, "checkhost_check_duration_seconds", gpu), 0);
        // The stamp must be recent on the scale of this test. Ten minutes allow for a slow machine
        // and would still show a wrong unit, such as milliseconds.
        EXPECT_NEAR(sample(scrape, "checkhost_last_run_timestamp_seconds", {}), static_cast<double>(std::time(nullptr)),
                    600);

        EXPECT_EQ(sample(scrape, "checkhost_gpu_devices", {{"backend", "level_zero"}, {"type", "gpu"}}), 1) << scrape;
        // A kind of device that was not found is reported as 0 and is not left out. A missing
        // sample would be NaN here and fail the comparison, and a rule on "no GPU" would have
        // nothing to compare either.
        EXPECT_EQ(sample(scrape, "checkhost_gpu_devices", {{"backend", "level_zero"}, {"type", "cpu"}}), 0) << scrape;
        EXPECT_EQ(sample(scrape, "checkhost_gpu_devices", {{"backend", "opencl"}, {"type", "gpu"}}), 0);
        const std::vector<std::pair<std::string, std::string>> device = {
            {"backend", "level_zero"}, {"driver", "0"}, {"device", "0"}};
        std::vector<std::pair<std::string, std::string>> named = device;
        // Each control character of the name has become a blank: "Test ", a blank for the escape
        // character, "[31mGPU", a blank for U+009B and "1m" give the text expected here, with two
        // blanks after "Test".
        named.insert(named.end(), {{"name", "Test  [31mGPU 1m"}, {"type", "gpu"}});
        EXPECT_EQ(sample(scrape, "checkhost_gpu_device_info", named), 1) << scrape;
        // Metrics are given in base units: 1299 MHz appear as 1299e6 hertz.
        EXPECT_EQ(sample(scrape, "checkhost_gpu_frequency_max_hertz", device), 1299e6);
        EXPECT_EQ(sample(scrape, "checkhost_gpu_frequency_min_hertz", device), 300e6);
        EXPECT_EQ(sample(scrape, "checkhost_gpu_frequency_current_hertz", device), 1300e6);
        // 500 * 1024^3 = 536870912000, so the memory bandwidth is converted with binary multiples.
        // The PCIe value below is compared with a margin of 1000 bytes per second.
        EXPECT_EQ(sample(scrape, "checkhost_gpu_memory_bandwidth_bytes_per_second", device), 536870912000.0);
        EXPECT_NEAR(sample(scrape, "checkhost_gpu_pcie_bandwidth_bytes_per_second", device), 31504000000.0, 1000.0);
    }
    pipe.ExpectNoProcessLeft("the node exporter survived the test");
}


// What the on-call person reads: the real GPU and product modules behind
// Debian's loaders, a stand-in OpenCL driver and Level Zero driver, the
// metrics checkhost writes, and the shipped rules evaluated by promtool. A
// removed ICD file and a hung driver each raise one alert, which says what
// broke and what to run first.
TEST(CheckhostAlertTest, ARemovedIcdFileAndAHungDriverEachRaiseOneAlertThatNamesTheCause)
{
    TempDir data, vendors, none, textfiles;
    std::ofstream(vendors.path + "/stand-in.icd") << FAKE_OPENCL_ICD << "\n";
    // The text lacks its closing brace on purpose of reuse: the healthy file adds just the brace,
    // and the hanging one adds the list of faults first, so both describe the same platform.
    const std::string platform =
        "{\"platforms\":[{\"CL_PLATFORM_NAME\":\"Fake Platform A\",\"devices\":[{\"CL_DEVICE_TYPE\":4}]}]";
    std::ofstream(data.path + "/opencl.json") << platform << "}";
    std::ofstream(data.path + "/hang.json")
        << platform << ",\"faults\":[{\"entry\":\"clGetPlatformIDs\",\"code\":0,\"hang\":true}]}";
    // The rules are met in the healthy case. With the ICD file gone or the driver hung no OpenCL
    // GPU can be shown, yet the expected list still holds one alert, for the check that fails.
    std::ofstream(data.path + "/expect") << "opencl devices >= 1 type gpu\nlevel_zero devices = 1\n";
    const std::string failing = "Run checkhost -v --check gpu_backend_check on gpu1; see checkhost(1), section "
                                "ALERTS, GpuStackCheckFailing.";
    // Only the hung driver meets the short time-out: the others have the
    // default's time, however loaded the machine.
    const struct {
        const char* what;
        const char* timeout;
        std::string vendors;
        std::string opencl;
        std::string line; // --brief
        std::string description;
    } cases[] = {
        {"healthy", "60", vendors.path, data.path + "/opencl.json", "OK 2 checks, all INFO, 2 expectations met\n", ""},
        {"ICD file removed", "60", none.path, data.path + "/opencl.json",
         "ERROR gpu_backend_check: GPU/OpenCL Drivers: Can't get information from driver\n",
         "gpu_backend_check on gpu1: ERROR at GPU/OpenCL Drivers: Can't get information from driver."},
        {"hung driver", "3", vendors.path, data.path + "/hang.json",
         "ERROR gpu_backend_check: The check did not finish within 3 s; it was stopped with everything it started\n",
         "gpu_backend_check on gpu1: ERROR: The check did not finish within 3 s; it was stopped with everything it "
         "started."},
    };
    for (const auto& c : cases) {
        const std::string file = textfiles.path + "/gpu-stack-diagnostics.prom";
        // One pipe for each case, made before the run: the hung driver sits in a process of the
        // check, which has to be gone once checkhost has ended.
        InheritedPipe pipe;
        Outcome run = checkhost({"--brief", "--timeout", c.timeout, "--prometheus", file, "--expect", data.path + "/expect",
                                 "--compat-db", DIAG_COMPATIBILITY_DB, "--module", GRAVIK_MODULE, "--module",
                                 VELMAR_MODULE},
                                {"LZ_FAKE_DATA=" LZ_FIXTURE_DIR "/one-gpu.json",
                                 std::string("ZE_ENABLE_ALT_DRIVERS=") + LZ_FAKE_DRIVER, "OCL_ICD_VENDORS=" + c.vendors,
                                 "FAKE_OPENCL_DATA=" + c.opencl, "ZES_ENABLE_SYSMAN", "LZT_DEFAULT_DRIVER_IDX",
                                 "CHECKHOST_CONFIG_DIR=/nonexistent"});
        pipe.ExpectNoProcessLeft("a process of the hung driver survived");
        EXPECT_EQ(run.out, c.line) << c.what << "\n" << run.err;
        const std::string metrics = read_file(file);
        Outcome check = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", file});
        // The metrics of a failed check must be as well formed as those of a healthy one, since a
        // refused file would take the alert away with it.
        EXPECT_EQ(check.out, "") << c.what;
        // Stays empty for the healthy case, and alerts_differ is then asked to confirm that no
        // alert fires at all.
        std::vector<ExpectedAlert> expected;
        if (!c.description.empty())
            expected.push_back({"GpuStackCheckFailing",
                                {{"severity", "critical"}, {"check", "gpu_backend_check"}},
                                {{"summary", "GPU stack check gpu_backend_check fails on gpu1"},
                                 {"description", c.description},
                                 {"action", failing}}});
        EXPECT_EQ(alerts_differ(metrics, expected), "") << c.what << "\n" << metrics;
    }
}

// The node exporter up with nothing of checkhost's in its text-file folder
// (the file removed or never written), or with a file there it cannot read:
// each raises its own alert, from the real exporter's scrape.
TEST(CheckhostNodeExporterTest, AnExporterWithoutCheckhostsMetricsRaisesItsAlert)
{
    // The two actions are compared word for word, as they are what a person follows: the first has
    // the metrics written again and then looks at the folder, the second begins with the
    // exporter's log.
    const std::string missing = "Run systemctl start gpu-stack-diagnostics.service, then ls -l "
                                "/var/lib/prometheus/node-exporter/, on gpu1; see checkhost(1), section ALERTS, "
                                "GpuStackDiagnosticsMissing.";
    const std::string unreadable = "Run journalctl -u prometheus-node-exporter and ls -l "
                                   "/var/lib/prometheus/node-exporter/ on gpu1; see checkhost(1), section ALERTS, "
                                   "GpuStackTextfileScrapeError.";
    const struct {
        const char* what;
        const char* file; // written into the folder; none when null
        ExpectedAlert alert;
    } cases[] = {
        {"no file",
         nullptr,
         {"GpuStackDiagnosticsMissing",
          {{"severity", "warning"}},
          {{"summary", "The node exporter on gpu1 serves no GPU stack diagnostics"},
           {"description", "The node exporter on gpu1 is up and reads its text-file folder, but no checkhost metrics "
                           "are in it: the metrics file is missing there."},
           {"action", missing}}}},
        {"a file it cannot read",
         "checkhost_status{ 3\n",
         {"GpuStackTextfileScrapeError",
          {{"severity", "warning"}},
          {{"summary", "The node exporter on gpu1 cannot read its text-file folder"},
           {"description", "A file of the node exporter's text-file folder on gpu1 cannot be opened or read as "
                           "metrics, so the GPU stack diagnostics in it may not be served."},
           {"action", unreadable}}}},
    };
    for (const auto& c : cases) {
        TempDir textfiles;
        // A null file leaves the folder empty. The other case writes a line whose label list is
        // never closed, so the exporter finds a file there that it cannot parse.
        if (c.file != nullptr)
            std::ofstream(textfiles.path + "/gpu-stack-diagnostics.prom") << c.file;
        InheritedPipe pipe;
        // Lives outside the block, so the text is still there after the exporter has been stopped.
        // The rules are judged on it afterwards.
        std::string scrape;
        {
            NodeExporter exporter(textfiles.path);
            ASSERT_TRUE(exporter.Running()) << exporter.Log();
            scrape = exporter.Scrape();
        }
        pipe.ExpectNoProcessLeft("the node exporter survived the test");
        // Shows that the exporter did serve its text-file collector. On an empty scrape the alerts
        // would be judged on nothing, and the result would say little about these two situations.
        ASSERT_FALSE(std::isnan(sample(scrape, "node_textfile_scrape_error", {}))) << scrape;
        // Here the rules see what the exporter itself served, and not a metrics file as in the
        // alert test above, because both alerts rest on the exporter's own samples. The single
        // expected alert also means that the other one stays quiet.
        EXPECT_EQ(alerts_differ(scrape, {c.alert}), "") << c.what;
    }
}
