// checkhost's expect file end to end: the real GPU module with stand-in
// drivers behind Debian's real OpenCL and Level Zero loaders, and the real
// PoCL, judged against the rules of an expect file.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "checkhost_run.h"
#include "json_document.h"
#include "temp_dir.h"

namespace {

// A node made of stand-ins: the OpenCL platforms of a data file for the
// fake ICD (none: no OpenCL platform at all), optionally the real PoCL
// beside them, and a Level Zero driver with some GPUs (none: no driver).
class StandInNode {
public:
    // Outside the range of real counts, because 0 has a meaning of its own: a driver that is there
    // but lists no GPU.
    static constexpr int kNoLevelZero = -1;

    // All differences between nodes are expressed through files in a temporary folder and
    // environment variables that point the loaders at them. The constructor prepares both once,
    // and each Run then starts checkhost in the same surroundings, so several runs of a test see
    // the same node.
    StandInNode(const std::string& openclData, int levelZeroGpus, bool pocl = false,
                const std::string& levelZeroFaults = "[]")
    {
        namespace fs = std::filesystem;
        // Created even if nothing is put into it: an empty vendors folder is how a node without
        // any OpenCL platform looks to the loader.
        fs::create_directories(dir_.path + "/vendors");
        fs::create_directories(dir_.path + "/config");
        // The configuration folder is the node's own, so an accept or expect file counts only if a
        // test has written it there.
        env_ = {"OCL_ICD_VENDORS=" + dir_.path + "/vendors", "POCL_CACHE_DIR=" + dir_.path + "/pocl-cache",
                "CHECKHOST_CONFIG_DIR=" + dir_.path + "/config", "ZES_ENABLE_SYSMAN", "LZT_DEFAULT_DRIVER_IDX"};
        // Without data no .icd file is written either, since the fake driver is registered only by
        // that file. PoCL can still be added on its own.
        if (!openclData.empty()) {
            std::ofstream(dir_.path + "/opencl.json") << openclData;
            // The OpenCL loader takes the content of an .icd file as the library to load, so this
            // one line is the whole registration.
            std::ofstream(dir_.path + "/vendors/stand-in.icd") << FAKE_OPENCL_ICD << "\n";
            env_.push_back("FAKE_OPENCL_DATA=" + dir_.path + "/opencl.json");
        }
        // PoCL's own registration is copied from the system, so the tests that ask for it need
        // PoCL installed.
        if (pocl)
            fs::copy_file("/etc/OpenCL/vendors/pocl.icd", dir_.path + "/vendors/pocl.icd");
        if (levelZeroGpus == kNoLevelZero) {
            // Names a library that nobody creates, so that the loader finds no driver there,
            // whatever the machine itself has installed.
            env_.push_back("ZE_ENABLE_ALT_DRIVERS=" + dir_.path + "/libze_none.so");
        } else {
            // The device count and the faults are both in this file; the driver library stays the
            // same for all nodes.
            std::ofstream(dir_.path + "/level-zero.json") << level_zero_data(levelZeroGpus, levelZeroFaults);
            env_.push_back("LZ_FAKE_DATA=" + dir_.path + "/level-zero.json");
            env_.push_back(std::string("ZE_ENABLE_ALT_DRIVERS=") + LZ_FAKE_DRIVER);
        }
    }

    const std::string& Folder() const { return dir_.path; }

    // checkhost with the GPU module alone on this node.
    Outcome Run(std::vector<std::string> args) const
    {
        // The module comes after the test's own arguments and is added on every call. A test that
        // wants another module has to call checkhost directly.
        args.insert(args.end(), {"--module", GRAVIK_MODULE});
        return checkhost(args, env_);
    }

    // An expect file in the node's folder with the text.
    std::string ExpectFile(const std::string& text, const std::string& name = "expect") const
    {
        // With the default name the file lies beside the configuration folder and not in it, so it
        // counts only when it is passed with --expect. Writing the same name again replaces the
        // text.
        const std::string path = dir_.path + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

private:
    // The one-GPU fixture with its device n times over, and the faults.
    static std::string level_zero_data(int gpus, const std::string& faults)
    {
        // Owns the parsed tree. The driver and device pointers below are borrowed from it and stay
        // valid only as long as their parents hold them.
        Json data(read_file(LZ_FIXTURE_DIR "/one-gpu.json"));
        json_object* driver = json_object_array_get_idx(json_object_object_get(data.root, "drivers"), 0);
        json_object* device = json_object_array_get_idx(json_object_object_get(driver, "devices"), 0);
        json_object* devices = json_object_new_array();
        // json_object_array_add takes over a reference, so each round has to take one of its own
        // with json_object_get. For four GPUs the same object sits in the array four times with
        // four more references.
        for (int i = 0; i < gpus; ++i)
            json_object_array_add(devices, json_object_get(device));
        // Replacing the member releases the old array and with it the old array's hold on the
        // device. The order matters: the new array must have its references before this line, or
        // the device could be gone already.
        json_object_object_add(driver, "devices", devices);
        // The tree takes over the parsed faults, so nothing is left to release here. The default
        // "[]" gives an empty list.
        json_object_object_add(data.root, "faults", json_tokener_parse(faults.c_str()));
        // The returned characters belong to the tree. They are copied into the std::string result
        // before the tree's owner goes out of scope.
        return json_object_to_json_string(data.root);
    }

    TempDir dir_;
    std::vector<std::string> env_;
};

// The --json line's expectations, each as "LINE STATUS MESSAGE".
std::vector<std::string> expectation_lines(json_object* all)
{
    // Brings each finding down to one comparable string, so a test can compare the full list, its
    // order included, in a single step.
    std::vector<std::string> lines;
    json_object* list = json_object_object_get(all, "expectations");
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        // text_at walks down by text keys, so the array index is passed as a string too.
        const std::string at = std::to_string(i);
        lines.push_back(text_at(all, {"expectations", at, "line"}) + " " + text_at(all, {"expectations", at, "status"}) +
                        " " + text_at(all, {"expectations", at, "message"}));
    }
    return lines;
}

// Clover has no "devices" member and thus stands for a platform without any. It is second in this
// data, yet the tests find it as Platform # 2, behind the CPU platform. The index in a report is
// therefore not the position in the data.
constexpr const char* kIntelWithClover = R"({"platforms": [
  {"CL_PLATFORM_NAME": "Intel(R) OpenCL Graphics", "devices": [
    {"CL_DEVICE_NAME": "Arc 0", "CL_DRIVER_VERSION": "23.17.1"},
    {"CL_DEVICE_NAME": "Arc 1", "CL_DRIVER_VERSION": "23.17.1"},
    {"CL_DEVICE_NAME": "Arc 2", "CL_DRIVER_VERSION": "23.17.1"}]},
  {"CL_PLATFORM_NAME": "Clover"},
  {"CL_PLATFORM_NAME": "Fake CPU Platform", "devices": [
    {"CL_DEVICE_TYPE": 2, "CL_DEVICE_NAME": "Fake CPU", "CL_DRIVER_VERSION": "1.0.0"}]}]})";

// One file with many rules is run through each kind of output: JSON, the brief line, the tree and
// the metrics. The rules are independent of each other except for the ignore, which takes Clover
// out of the findings and the counts. Five of them fail, the repeated one included, because the
// outputs that list lines count each line on its own.
TEST(CheckhostExpectTest, EachRuleIsJudgedAgainstWhatTheNodeHas)
{
    StandInNode node(kIntelWithClover, 3);
    const struct {
        const char* rule;
        const char* judged; // status and message
    } rules[] = {
        {R"(opencl devices >= 4 type gpu platform "Intel*")",
         R"(FAIL expected at least 4 OpenCL GPU devices on platforms "Intel*", saw 3)"},
        {"opencl devices = 3 type gpu  # a comment", "INFO 3 OpenCL GPU devices"},
        {R"(opencl devices = 1 type cpu name "Fake ?PU")", R"(INFO 1 OpenCL CPU device named "Fake ?PU")"},
        {"opencl devices <= 0 type accelerator", "INFO 0 OpenCL accelerator devices"},
        {R"(opencl devices = 0 platform "rusticl")", R"(INFO 0 OpenCL devices on platforms "rusticl")"},
        {"level_zero devices = 4", "FAIL expected 4 Level Zero devices, saw 3"},
        {R"(level_zero devices >= 3 name "Test GPU")", R"(INFO 3 Level Zero devices named "Test GPU")"},
        // 23.17 orders after 23.9 in the project's version order.
        {R"(opencl driver version >= 23.9 platform "Intel*")",
         R"(INFO OpenCL driver version 23.17.1 on platforms "Intel*")"},
        {R"(opencl driver version >= 24 platform "Intel*")",
         R"(FAIL expected OpenCL driver version >= 24 on platforms "Intel*", saw 23.17.1)"},
        {"opencl driver version <= 23.17.1", "INFO OpenCL driver versions 23.17.1, 1.0.0"},
        {R"(opencl driver version = 1.0.0 platform "Mesa*")",
         R"(FAIL expected OpenCL driver version = 1.0.0 on platforms "Mesa*", saw none)"},
        {"level_zero driver version >= 1.3", "INFO Level Zero driver version 1.3.18987"},
        {R"(ignore opencl platform "Clo*")", "INFO ignores Platform # 2"},
        // The same rules again, written otherwise: each line is judged, and the
        // metrics carry each rule once.
        {"opencl   devices = 3 type gpu", "INFO 3 OpenCL GPU devices"},
        {R"(opencl devices >= 4 platform "Intel*" type gpu)",
         R"(FAIL expected at least 4 OpenCL GPU devices on platforms "Intel*", saw 3)"},
    };
    std::string text = "# what this node must have\n";
    for (const auto& rule : rules)
        text += std::string(rule.rule) + "\n";
    const std::string file = node.ExpectFile(text);
    const std::string metrics = node.Folder() + "/checkhost.prom";

    Outcome run = node.Run({"--json", "--expect", file, "--prometheus", metrics});
    // 2 is the exit status for FAIL as the worst result. The warnings, errors and wrong calls
    // tested further down end in 1, 3 and 4.
    EXPECT_EQ(run.status, 2) << run.err;
    Json all(run.out);
    // Output that is not JSON leaves no root, and everything after this reads from it.
    ASSERT_NE(all.root, nullptr) << run.out;
    const std::vector<std::string> judged = expectation_lines(all.root);
    // The lengths must agree first, because the loop indexes the table with the index of the
    // finding.
    ASSERT_EQ(judged.size(), std::size(rules)) << run.out;
    for (size_t i = 0; i < judged.size(); ++i)
        EXPECT_EQ(judged[i], std::to_string(i + 2) + " " + rules[i].judged);
    EXPECT_EQ(text_at(all.root, {"expectations", "0", "file"}), file);
    EXPECT_EQ(text_at(all.root, {"expectations", "0", "seen"}), "3");
    EXPECT_EQ(text_at(all.root, {"expectations", "0", "met"}), "false");
    // The JSON carries the canonical rule, so the comment behind it in the file and the doubled
    // blanks are gone.
    EXPECT_EQ(text_at(all.root, {"expectations", "1", "text"}), "opencl devices = 3 type gpu");
    // The device-less platform raises nothing: the check is INFO.
    EXPECT_EQ(text_at(all.root, {"checks", "gpu_backend_check", "status"}), "INFO");
    EXPECT_EQ(text_at(all.root, {"checks", "gpu_backend_check", "findings", "0", "ignored"}), "true");

    // Both numbers in the one line.
    Outcome brief = node.Run({"--brief", "--expect", file});
    // The brief form shows a single finding, the first of the worst, although five are unmet. It
    // names the file, the line and both numbers, so a reader of this one line knows what was
    // wanted and what was seen.
    EXPECT_EQ(brief.out, "FAIL Expectations: " + file +
                             ":2: expected at least 4 OpenCL GPU devices on platforms \"Intel*\", saw 3\n");
    EXPECT_EQ(brief.status, 2);
    Outcome tree = node.Run({"--expect", file});
    EXPECT_NE(tree.out.find("\n\nExpectations: FAIL\n  " + file + ":2: "), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("\n  " + file + ":3: opencl devices = 3 type gpu: INFO -- 3 OpenCL GPU devices\n"),
              std::string::npos)
        << tree.out;
    // Five counts the rule that was written twice two times over, unlike the metrics, which have
    // one sample for it.
    EXPECT_NE(tree.out.find("\n1 check ran; worst status: FAIL; 1 finding ignored; 5 expectations not met\n"),
              std::string::npos)
        << tree.out;
    EXPECT_NE(tree.out.find("Platform # 2: INFO\n"), std::string::npos) << tree.out;
    // An ignored finding stays visible in the tree with its original status and a mark. Only its
    // effect is removed, which is why the platform above it reads INFO.
    EXPECT_NE(tree.out.find("Device number: ERROR (ignored) Unknown"), std::string::npos) << tree.out;

    // The metrics count by type, leave the ignored platform out and carry
    // each rule.
    const std::string prom = read_file(metrics);
    // Label values are quoted in the metrics format, so the quotes within a rule are escaped
    // there, and once more here for C++. The one Clover-free total of 3 and 1 comes from counting
    // by type.
    for (const char* line : {
             "checkhost_gpu_devices{backend=\"opencl\",type=\"gpu\"} 3\n",
             "checkhost_gpu_devices{backend=\"opencl\",type=\"cpu\"} 1\n",
             "checkhost_gpu_devices{backend=\"level_zero\",type=\"gpu\"} 3\n",
             "checkhost_gpu_device_info{backend=\"opencl\",driver=\"0\",device=\"1\",name=\"Arc 1\",type=\"gpu\","
             "platform=\"Intel(R) OpenCL Graphics\"} 1\n",
             "checkhost_expectation_met{rule=\"opencl devices >= 4 type gpu platform \\\"Intel*\\\"\"} 0\n",
             "checkhost_expectation_met{rule=\"opencl devices = 3 type gpu\"} 1\n",
             "checkhost_expectation_errors 0\n",
             "checkhost_expectation_warnings 0\n",
             "checkhost_status 2\n",
         })
        EXPECT_NE(prom.find(line), std::string::npos) << line << prom;
    // The first and the last occurrence are the same place only if there is exactly one. That the
    // text occurs at all was shown by the loop before; otherwise two failed searches would compare
    // equal as well.
    for (const char* rule : {"{rule=\"opencl devices >= 4 type gpu platform \\\"Intel*\\\"\"}", "{rule=\"opencl devices = 3 type gpu\"}"})
        EXPECT_EQ(prom.find(rule), prom.rfind(rule)) << "a second sample of " << rule << "\n" << prom;
    EXPECT_EQ(prom.find("platform=\"Clover\""), std::string::npos) << prom;
    // The path is handed to the shell as "$0" and not pasted into the command, so blanks or quotes
    // in it do no harm. promtool reads the file from its standard input, and its complaints are
    // merged into the output shown on failure.
    Outcome promtool = run_program({"/bin/sh", "-c", "promtool check metrics < \"$0\" 2>&1", metrics});
    EXPECT_EQ(promtool.status, 0) << promtool.out;
}

// Platform indexes move when a platform is added, and names do not. Two nodes differ only in an
// Oclgrind platform that pushes Clover from # 1 to # 2. The rule by name follows it, an accepted
// path with a fixed index does not, and a glob over the index does.
TEST(CheckhostExpectTest, APlatformIgnoredByNameStaysIgnoredWhenAnotherComesBeforeIt)
{
    const std::string gpu = R"({"CL_PLATFORM_NAME": "Fake GPUs", "devices": [{"CL_DEVICE_NAME": "GPU 0"}]})";
    const std::string clover = R"({"CL_PLATFORM_NAME": "Clover"})";
    const std::string oclgrind =
        R"({"CL_PLATFORM_NAME": "Oclgrind", "devices": [{"CL_DEVICE_TYPE": 15, "CL_DEVICE_NAME": "Oclgrind Simulator"}]})";
    const struct {
        std::string platforms;
        const char* cloverAt;
        // On the first node the accepted index is Clover's, so nothing is left and the status is
        // 0. On the second it is Oclgrind's, and Clover's own error remains: 3.
        int byIndexStatus; // with Platform # 1 accepted
    } nodes[] = {
        {"[" + gpu + "," + clover + "]", "Platform # 1", 0},
        {"[" + gpu + "," + oclgrind + "," + clover + "]", "Platform # 2", 3},
    };
    for (const auto& n : nodes) {
        StandInNode node("{\"platforms\": " + n.platforms + "}", StandInNode::kNoLevelZero);
        // These nodes have no Level Zero driver, which would be an error by itself. The second
        // rule takes it away, so that the status depends on Clover alone.
        const std::string file = node.ExpectFile("ignore opencl platform \"Clover\"\nignore level_zero\n");
        Outcome run = node.Run({"--json", "--expect", file});
        Json all(run.out);
        ASSERT_NE(all.root, nullptr) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(text_at(all.root, {"expectations", "0", "message"}), std::string("ignores ") + n.cloverAt);
        // The JSON lists what was ignored by full path, beginning with the name of the check. The
        // message of the expectation gives just the last segment.
        EXPECT_EQ(text_at(all.root, {"ignored", "0"}),
                  std::string("gpu_backend_check/GPU/OpenCL Drivers/") + n.cloverAt);

        // An accept by index lands on whatever platform has that index now;
        // a glob over the index holds.
        const std::string byIndex = "gpu_backend_check/GPU/OpenCL Drivers/Platform # 1";
        const std::string byGlob = "gpu_backend_check/GPU/OpenCL Drivers/Platform # */Devices/Device number";
        // A second file under its own name, without the Clover rule. With that rule in force the
        // accepted path would have nothing to do, and its effect could not be seen.
        const std::string noLevelZero = node.ExpectFile("ignore level_zero\n", "no-level-zero");
        EXPECT_EQ(node.Run({"--brief", "--expect", noLevelZero, "--accept", byIndex}).status, n.byIndexStatus);
        Outcome globbed = node.Run({"--brief", "--expect", noLevelZero, "--accept", byGlob});
        // The two counts show which way each finding was dealt with: Clover's through the accepted
        // path, the missing Level Zero driver through the rule.
        EXPECT_EQ(globbed.out, "OK 1 check, all INFO (1 finding accepted, 1 ignored), 1 expectation met\n");
    }
}

// What --write-expect prints is saved unchanged and used as the expect file for the same node.
// Each written rule must then be met, but problems of the node must not be hidden by it: a
// platform that fails to list its devices gets no ignore rule, and the run still ends in an error.
TEST(CheckhostExpectTest, WrittenExpectFileIsMetByTheNodeThatWroteIt)
{
    const struct {
        const char* scenario;
        std::string opencl;
        int levelZeroGpus;
        bool pocl;
        std::string levelZeroFaults;
        // Rules or comment lines that must appear whole. For versions 2.10 and 2.9 the bound is
        // 2.9, the lower one, as the rule has to hold for every device of the platform. Oclgrind's
        // two devices give one rule for the CPU and one for the total of 2, because the other
        // device fits no single type.
        std::vector<std::string> lines;  // among the rules written
        // Beginnings of lines, so an entry rules out the rule whatever follows it. The note on the
        // driver version starts with "#" and is not caught by this.
        std::vector<std::string> absent; // among none of them
        // Not zero when something on the node stands in the way. The file is printed nevertheless,
        // and the reason goes to standard error.
        int writtenStatus;               // --write-expect's own
        // Part of the message on standard error, or empty when nothing may be printed there at
        // all.
        std::string stands;              // what it says stands in the way
        int status;                      // of the run with the written file
    } scenarios[] = {
        {"PoCL and Mesa's device-less platforms, no Level Zero",
         R"({"platforms": [{"CL_PLATFORM_NAME": "Clover"}, {"CL_PLATFORM_NAME": "rusticl"}]})",
         StandInNode::kNoLevelZero,
         true,
         "[]",
         {"ignore opencl platform \"Clover\"", "ignore opencl platform \"rusticl\"", "ignore level_zero",
          "opencl devices = 1 type cpu platform \"Portable Computing Language\""},
         {},
         0,
         "",
         0},
        {"four Level Zero GPUs and OpenCL GPUs, a device of no one type, names with globs and control bytes, "
         "versions after a word and with quotes",
         R"({"platforms": [
            {"CL_PLATFORM_NAME": "Odd *? \"name\"", "devices": [
              {"CL_DEVICE_NAME": "A", "CL_DRIVER_VERSION": "2.10"}, {"CL_DEVICE_NAME": "B", "CL_DRIVER_VERSION": "2.9"}]},
            {"CL_PLATFORM_NAME": "Oclgrind", "devices": [{"CL_DEVICE_TYPE": 15, "CL_DRIVER_VERSION": "Oclgrind 21.10"},
              {"CL_DEVICE_TYPE": 2, "CL_DRIVER_VERSION": "Oclgrind 21.9"}]},
            {"CL_PLATFORM_NAME": "Line\nbreak\u001b[31m", "devices": [{"CL_DRIVER_VERSION": "2.0 \"beta\""}]}]})",
         4,
         false,
         "[]",
         {"opencl devices = 2 type gpu platform \"Odd \\*\\? \\\"name\\\"\"",
          "opencl driver version >= 2.9 platform \"Odd \\*\\? \\\"name\\\"\"",
          "opencl devices = 1 type cpu platform \"Oclgrind\"", "opencl devices = 2 platform \"Oclgrind\"",
          "opencl driver version >= \"Oclgrind 21.9\" platform \"Oclgrind\"",
          "opencl devices = 1 type gpu platform \"Line\\nbreak\\x1b[31m\"",
          "opencl driver version >= \"2.0 \\\"beta\\\"\" platform \"Line\\nbreak\\x1b[31m\"",
          "level_zero devices = 4", "level_zero driver version >= 1.3.18987"},
         {},
         0,
         "",
         0},
        {"no OpenCL platform, one Level Zero GPU", "", 1, false, "[]", {"level_zero devices = 1"}, {}, 3,
         "gpu_backend_check/GPU/OpenCL Drivers: ERROR", 3},
        {"a platform whose devices cannot be listed",
         R"({"platforms": [{"CL_PLATFORM_NAME": "Good", "devices": [{}]}, {"CL_PLATFORM_NAME": "Bad", "devices": [{}]}],
            "faults": [{"entry": "clGetDeviceIDs", "platform": 1, "code": -5}]})",
         1,
         false,
         "[]",
         {"opencl devices = 1 type gpu platform \"Good\"", "level_zero devices = 1"},
         {"ignore opencl platform \"Bad\""},
         3,
         "gpu_backend_check/GPU/OpenCL Drivers/Platform # 1/Devices/Device number: ERROR Unknown internal error: "
         "0xfffffffb stands in the way",
         3},
        {"a Level Zero driver that answers with errors",
         R"({"platforms": [{"CL_PLATFORM_NAME": "Good", "devices": [{}]}]})",
         1,
         false,
         R"([{"call": "zesMemoryGetBandwidth", "result": 2013265921},
             {"call": "zeDriverGetProperties", "result": 2013265921}])",
         {"level_zero devices = 1", "# level_zero driver version: a driver version cannot be read or holds no number, so no rule"},
         {"ignore level_zero", "level_zero driver version >="},
         3,
         "Memory bandwidth",
         3},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.scenario);
        StandInNode node(s.opencl, s.levelZeroGpus, s.pocl, s.levelZeroFaults);
        Outcome written = node.Run({"--write-expect"});
        ASSERT_EQ(written.status, s.writtenStatus) << written.err << written.out;
        // An empty text cannot be searched for, since it would be found in any output. So this
        // case is turned into a demand for silence.
        if (s.stands.empty())
            EXPECT_EQ(written.err, "");
        else
            EXPECT_NE(written.err.find(s.stands), std::string::npos) << written.err;
        // Line feeds on both sides make this a match of a whole line, so that "devices = 1" is not
        // found within "devices = 10".
        for (const std::string& line : s.lines)
            EXPECT_NE(written.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << written.out;
        for (const std::string& line : s.absent)
            EXPECT_EQ(written.out.find("\n" + line), std::string::npos) << line << "\n" << written.out;

        // The output is taken as it is, comments included, which also proves that whatever it
        // explains is readable as an expect file.
        const std::string file = node.ExpectFile(written.out);
        Outcome run = node.Run({"--json", "--expect", file});
        Json all(run.out);
        ASSERT_NE(all.root, nullptr) << run.out;
        EXPECT_EQ(run.status, s.status) << written.out << run.out;
        // Holds even where the run ends in 3. That status must then come from the findings of the
        // check, not from a rule the tool wrote itself.
        for (const std::string& judged : expectation_lines(all.root))
            EXPECT_NE(judged.find(" INFO "), std::string::npos) << judged << "\n" << written.out;
    }
}

// A rule or an accepted path without any match is most likely stale or misspelt, but nothing is
// known to be broken, so it is a warning and the exit status is 1. The three sources used here are
// the expect file and the accept file of the configuration folder, and the command line.
TEST(CheckhostExpectTest, RulesAndAcceptedPathsThatMatchNothingAreWarnings)
{
    StandInNode node(R"({"platforms": [{"CL_PLATFORM_NAME": "Fake GPUs", "devices": [{}]}]})", 1);
    // "#" inside a line of the accept file belongs to the path.
    std::ofstream(node.Folder() + "/config/accept") << "# stale\ngpu_backend_check/GPU/OpenCL Drivers/Platform # 9\n";
    std::ofstream(node.Folder() + "/config/expect") << "\nignore opencl platform \"Mesa*\"\n";
    const std::string config = node.Folder() + "/config";
    const std::string metrics = node.Folder() + "/checkhost.prom";
    // No --expect is given, so the file in the configuration folder is the one read.
    Outcome run = node.Run({"--json", "--accept", "gpu_backend_check/GPU/Nothing here", "--prometheus", metrics});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    // Rules of the expect file come first, then the accept file, then the command line. A path
    // given there has no line, so it reports 0, and "--accept" stands in place of a file name.
    EXPECT_EQ(expectation_lines(all.root),
              (std::vector<std::string>{"2 WARNING matches nothing here", "2 WARNING accepted path matches nothing",
                                        "0 WARNING accepted path matches nothing"}));
    EXPECT_EQ(text_at(all.root, {"expectations", "1", "file"}), config + "/accept");
    EXPECT_EQ(text_at(all.root, {"expectations", "1", "text"}), "gpu_backend_check/GPU/OpenCL Drivers/Platform # 9");
    EXPECT_EQ(text_at(all.root, {"expectations", "2", "file"}), "--accept");
    // Counts the warnings of accepted paths together with those of rules: one rule and two paths.
    EXPECT_NE(read_file(metrics).find("checkhost_expectation_warnings 3\n"), std::string::npos) << read_file(metrics);
    // A warning has no series that would page as an unmet rule.
    EXPECT_EQ(read_file(metrics).find("checkhost_expectation_met"), std::string::npos) << read_file(metrics);

    Outcome brief = node.Run({"--brief"});
    // Two warnings exist in this run, the stale path of the accept file being the other. The brief
    // form shows the first.
    EXPECT_EQ(brief.out, "WARNING Expectations: " + config + "/expect:2: matches nothing here\n");
    Outcome tree = node.Run({"--accept", "gpu_backend_check/GPU/Gone"});
    EXPECT_NE(tree.out.find("  --accept: gpu_backend_check/GPU/Gone: WARNING -- accepted path matches nothing\n"),
              std::string::npos)
        << tree.out;
    // A path that names a node, a check or a glob that matches is no warning.
    Outcome named = node.Run({"--json", "--expect", node.ExpectFile(""), "--accept", "gpu_backend_check", "--accept",
                              "gpu_backend_check/GPU/*/Platform # ?"});
    Json namedAll(named.out);
    // The one warning left is that of the stale line in the accept file, which is read on each run
    // here. The empty file passed with --expect takes the place of the one in the configuration
    // folder, so its Mesa rule is not heard of.
    EXPECT_EQ(expectation_lines(namedAll.root),
              (std::vector<std::string>{"2 WARNING accepted path matches nothing"}));
}

TEST(CheckhostExpectTest, ALineThatCannotBeReadIsAnErrorWithItsPlaceAndTheRestIsJudged)
{
    StandInNode node(R"({"platforms": [{"CL_PLATFORM_NAME": "Fake GPUs", "devices": [{}]}]})", 1);
    // The second bad line uses a filter that exists for OpenCL but not for Level Zero, and the
    // last one never closes its quote.
    const std::string file = node.ExpectFile("opencl devices = 1\nopencl devices >= four\n"
                                             "level_zero devices = 1 type gpu\nignore opencl platform \"Mesa\n");
    const std::string metrics = node.Folder() + "/checkhost.prom";
    Outcome run = node.Run({"--json", "--expect", file, "--prometheus", metrics});
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(expectation_lines(all.root),
              (std::vector<std::string>{
                  "1 INFO 1 OpenCL device",
                  "2 ERROR expected a number of devices from 0 to 1000000 here, found four",
                  "3 ERROR expected \"name\" here, found type",
                  "4 ERROR a closing double quote after \"Mesa",
              }));
    EXPECT_NE(read_file(metrics).find("checkhost_expectation_errors 3\n"), std::string::npos);
    EXPECT_EQ(node.Run({"--brief", "--expect", file}).out,
              "ERROR Expectations: " + file + ":2: expected a number of devices from 0 to 1000000 here, found four\n");

    // A file named on the command line must be there; the one in the
    // configuration folder may be missing.
    Outcome missing = node.Run({"--brief", "--expect", node.Folder() + "/none", "--prometheus", metrics});
    // A file that cannot be read is reported as such, without a line number, because there is no
    // rule to blame.
    EXPECT_EQ(missing.out, "ERROR expect " + node.Folder() + "/none: there is no such file\n");
    EXPECT_EQ(missing.status, 3);
    // The run above wrote to the same path, so this reads its metrics and not those with the three
    // errors.
    EXPECT_NE(read_file(metrics).find("checkhost_expectation_errors 1\n"), std::string::npos);
    // Errors of the expect file and of the accept file have counters of their own, and the first
    // must not show up in the second.
    EXPECT_NE(read_file(metrics).find("checkhost_accept_file_errors 0\n"), std::string::npos);
}

// Both rules would be met if a section that failed were taken as zero devices. They must come out
// as not judged instead, or a node whose drivers are gone would pass. The same holds where no GPU
// document arrives at all because the check ran out of time.
TEST(CheckhostExpectTest, ARuleIsNotJudgedWhereItsPartOfTheStackCouldNotBeLookedAt)
{
    // No vendor files and no Level Zero driver; then the GPU check itself
    // gone (a check that hangs past its time in its place).
    StandInNode node("", StandInNode::kNoLevelZero);
    const std::string file = node.ExpectFile("opencl devices <= 4\nlevel_zero devices = 0\n");
    const std::string metrics = node.Folder() + "/checkhost.prom";
    const struct {
        const char* what;
        std::vector<std::string> args;
        // Beginnings of the expected findings. The OpenCL one stops before the reason, so the
        // wording that follows is left open.
        std::vector<std::string> judged;
    } runs[] = {
        {"neither loader has a driver", {"--module", GRAVIK_MODULE},
         {"1 ERROR not judged: the OpenCL section is not a report: ",
          "2 ERROR not judged: the Level Zero section is not a report: Level Zero driver is not initialized"}},
        {"no GPU document", {"--module", FAKE_MODULE_hang, "--timeout", "1"},
         {"1 ERROR not judged: no check produced the GPU group", "2 ERROR not judged: no check produced the GPU group"}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {"--json", "--expect", file, "--prometheus", metrics};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // Sets up the same surroundings as a node without drivers: an empty vendors folder and a
        // Level Zero library that does not exist.
        Outcome run = checkhost(args, {"OCL_ICD_VENDORS=" + node.Folder() + "/vendors",
                                       "ZE_ENABLE_ALT_DRIVERS=" + node.Folder() + "/libze_none.so", "ZES_ENABLE_SYSMAN",
                                       "LZT_DEFAULT_DRIVER_IDX", "CHECKHOST_CONFIG_DIR=" + node.Folder() + "/config"});
        EXPECT_EQ(run.status, 3);
        Json all(run.out);
        ASSERT_NE(all.root, nullptr) << run.out;
        const std::vector<std::string> judged = expectation_lines(all.root);
        // Checked first, since the table is indexed by the number of the finding.
        ASSERT_EQ(judged.size(), r.judged.size()) << run.out;
        for (size_t i = 0; i < judged.size(); ++i) {
            // Cut to the length of the expected text, which makes this a comparison of the
            // beginning only.
            EXPECT_EQ(judged[i].substr(0, r.judged[i].size()), r.judged[i]);
            // "met" is false for a failed rule as well, so this member is what tells a reader of
            // the JSON the two apart.
            EXPECT_EQ(text_at(all.root, {"expectations", std::to_string(i), "judged"}), "false");
            EXPECT_EQ(text_at(all.root, {"expectations", std::to_string(i), "met"}), "false");
        }
        // The series stays present with the value 0 and gains the label judged="false", so an
        // alert can leave it out. Such rules do not raise the count of expectation errors,
        // although their status is ERROR.
        const std::string prom = read_file(metrics);
        // Never met, and not judged: no unmet rule to page for.
        for (const char* line : {"checkhost_expectation_met{rule=\"opencl devices <= 4\",judged=\"false\"} 0\n",
                                 "checkhost_expectation_met{rule=\"level_zero devices = 0\",judged=\"false\"} 0\n",
                                 "checkhost_expectation_errors 0\n"})
            EXPECT_NE(prom.find(line), std::string::npos) << line << prom;
    }
}

// --expect may be given more than once, and the files are judged as one list in the order given. A
// contradiction across files is settled like one within a file, in favour of the earlier rule. The
// second half covers the file in the configuration folder, which may be absent but not broken.
TEST(CheckhostExpectTest, EveryExpectFileCountsAndOneThatIsThereButUnreadableIsAnError)
{
    StandInNode node(kIntelWithClover, 3);
    // Asks for four Level Zero GPUs where the node has three, so the expected FAIL also proves
    // that the later "ignore level_zero" had no effect.
    const std::string first = node.ExpectFile("level_zero devices = 4\nignore opencl platform \"Clover\"\n", "first");
    // A byte-order mark, CRLF line ends, and rules that say the opposite of the first file's.
    const std::string second = node.ExpectFile("\xEF\xBB\xBFignore level_zero\r\nopencl devices = 0 platform \"Clo*\"\r\n"
                                               "opencl devices = 3 type gpu\r\n",
                                               "second");
    const std::string metrics = node.Folder() + "/checkhost.prom";
    // The order of the two options decides which rule wins, so swapping them would change the
    // findings below.
    Outcome run = node.Run({"--json", "--expect", first, "--expect", second, "--prometheus", metrics});
    EXPECT_EQ(run.status, 2) << run.out;
    Json all(run.out);
    ASSERT_NE(all.root, nullptr) << run.out;
    // Line numbers start again with each file. As the contradicted rule is in another file, the
    // message gives that file's name before the line.
    EXPECT_EQ(expectation_lines(all.root),
              (std::vector<std::string>{"1 FAIL expected 4 Level Zero devices, saw 3", "2 INFO ignores Platform # 2",
                                        "1 WARNING contradicts " + first + " line 1",
                                        "2 WARNING contradicts " + first + " line 2", "3 INFO 3 OpenCL GPU devices"}));
    EXPECT_EQ(text_at(all.root, {"expectations", "2", "file"}), second);
    // A rule that is a warning has no series that could read as unmet.
    const std::string prom = read_file(metrics);
    EXPECT_NE(prom.find("checkhost_expectation_met{rule=\"level_zero devices = 4\"} 0\n"), std::string::npos) << prom;
    EXPECT_EQ(prom.find("rule=\"opencl devices = 0"), std::string::npos) << prom;
    // An ignore rule asks for nothing that could be met or missed, so it has no series, whether it
    // took effect or not.
    EXPECT_EQ(prom.find("rule=\"ignore"), std::string::npos) << prom;

    // The configuration folder's file may be missing; a link to nothing in its
    // place (an unmounted share) is the run's error, like a file named that is not there.
    const std::string config = node.Folder() + "/config/expect";
    // The folder of the target is never created, so the link is there but leads nowhere.
    std::filesystem::create_symlink(node.Folder() + "/unmounted/expect", config);
    Outcome dangling = node.Run({"--brief"});
    EXPECT_EQ(dangling.out, "ERROR expect " + config + ": a link to nothing\n");
    EXPECT_EQ(dangling.status, 3);
    // Removes the link itself. With no file at all the run goes on without rules, and the status
    // that follows comes from the check's findings.
    std::filesystem::remove(config);
    EXPECT_EQ(node.Run({"--brief"}).status, 3) << "Clover's device-less platform";
    Outcome empty = node.Run({"--brief", "--expect", ""});
    // A wrong call has a status of its own, so it cannot be confused with a result about the node.
    // The message goes to standard error.
    EXPECT_EQ(empty.status, 4);
    EXPECT_NE(empty.err.find("--expect needs the name of a file"), std::string::npos) << empty.err;
}

} // namespace
