// The parts of checkhost-slurm on their own: gres.conf read for one node,
// gres.conf held to a bus over real files (mknod), the node's state as
// scontrol prints it and what may be done to it, the reason and the options.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "slurm/gres_conf.h"
#include "slurm/gres_judge.h"
#include "slurm/node_state.h"
#include "slurm/slurm_options.h"
#include "temp_dir.h"

namespace {

// Writes the text as gres.conf inside dir and hands back its path. The caller's TempDir has to
// outlive every read of that path, and a second call with the same dir replaces the first text.
std::string written(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.path + "/gres.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path) << text;
    return path;
}

TEST(GresConfTest, ReadsThisNodesGpuLines)
{
    // Counts hold one entry per GPU line kept, files the names of all those lines run together. In
    // the gpu07 row the host list matches 07 and gives two files, the login line is passed over,
    // the line without NodeName applies to any node and its keys match in any case, and mps is no
    // GPU: counts are {2, 2} but only two files are named.
    const struct {
        std::string text;
        std::string node;
        std::vector<long> counts;
        std::vector<std::string> files; // of all lines, in order
        std::string error;
    } kRows[] = {
        {"Name=gpu File=/dev/dri/renderD[128-131]\n", "n1", {4}, {"/dev/dri/renderD128", "/dev/dri/renderD129",
                                                                   "/dev/dri/renderD130", "/dev/dri/renderD131"}, ""},
        {"# comment\nNodeName=gpu[01-03,07] Name=gpu Type=arc File=/dev/dri/renderD[128,130]  # two\n"
         "NodeName=login Name=gpu Count=8\nname=GPU count=2\nName=mps Count=100\n",
         "gpu07", {2, 2}, {"/dev/dri/renderD128", "/dev/dri/renderD130"}, ""},
        {"NodeName=gpu[01-03] Name=gpu File=/dev/dri/renderD128\n", "gpu4", {}, {}, ""},
        {"Name=gpu Count=lots\n", "n1", {}, {}, ":1: Count=lots is not a number"},
        {"Name=gpu File=/dev/dri/renderD[128-\n", "n1", {}, {}, ":1: File=/dev/dri/renderD[128- is not a list of files"},
        {"NodeName=n[3-1] Name=gpu\n", "n1", {}, {}, ":1: NodeName=n[3-1] is not a host list"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.text);
        TempDir dir;
        const GresConf conf = GresConfReader::read(written(dir, row.text), row.node);
        EXPECT_TRUE(conf.present);
        std::vector<long> counts;
        std::vector<std::string> files;
        // Flattening the files loses which line named them; the separate counts keep the lines
        // apart.
        for (const GresGpuLine& line : conf.gpus) {
            counts.push_back(line.count);
            files.insert(files.end(), line.files.begin(), line.files.end());
        }
        EXPECT_EQ(counts, row.counts);
        EXPECT_EQ(files, row.files);
        // The error starts with the path of gres.conf, which differs in each run, so it is cut off
        // and the rest starts at the line number, as in ":1: Count=lots is not a number". The
        // empty case needs its own branch because substr throws when the start lies past the end.
        EXPECT_EQ(conf.error.empty() ? "" : conf.error.substr(conf.path.size()), row.error);
    }
    // A missing gres.conf is no error: present is false and error stays empty, which sets it apart
    // from a file that cannot be understood.
    const GresConf none = GresConfReader::read("/nonexistent/gres.conf", "n1");
    EXPECT_FALSE(none.present);
    EXPECT_EQ(none.error, "");
}

// The first part compares whole lists of findings, so an extra, missing or reordered sentence
// fails a row. The second part covers a bus that could not be read.
TEST(GresJudgeTest, HoldsCountAndFilesToTheBus)
{
    TempDir dir;
    const std::string node = dir.path + "/renderD";
    // Creating a character device with mknod takes privilege on Linux, so without it the test
    // stops here. Minors 128 and 129 are also on the bus below, while 131 is a device the bus does
    // not list.
    for (int minor : {128, 129, 131})
        ASSERT_EQ(mknod((node + std::to_string(minor)).c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    // 130 exists but is a regular file, and 132 is never created; each gives a different sentence
    // from 131.
    std::ofstream(node + "130") << "a regular file\n";
    SeenBus bus{true, "", {{"0000:03:00.0", "renderD128"}, {"0000:04:00.0", "renderD129"}}};
    const std::string busSide = "the PCI bus has 2 (0000:03:00.0 renderD128, 0000:04:00.0 renderD129)";
    const struct {
        std::string text;
        std::vector<std::string> sentences; // after "gres.conf "; the path of gres.conf as GRES
    } kRows[] = {
        {"Name=gpu File=" + node + "[128-129]\n", {}},
        {"Name=gpu Count=2\n", {}},
        {"Name=gpu Count=3\n", {"gives n1 3 GPUs (GRES:1), " + busSide}},
        {"Name=gpu File=" + node + "128\nName=gpu File=" + node + "129\nName=gpu File=" + node + "132\n",
         {"gives n1 3 GPUs (GRES:1,2,3), " + busSide,
          "File=" + node + "132 (GRES:3) does not exist; " + busSide}},
        {"Name=gpu File=" + node + "[130-131]\n",
         {"File=" + node + "130 (GRES:1) is not a character device; " + busSide,
          "File=" + node + "131 (GRES:1) is not the render node of a GPU on the bus; " + busSide}},
        // A vendor's own device file is only required to be one.
        {"Name=gpu File=" + dir.path + "/nvidia0\n", {"File=" + dir.path + "/nvidia0 (GRES:1) does not exist; " + busSide}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.text);
        TempDir confDir;
        const GresConf conf = GresConfReader::read(written(confDir, row.text), "n1");
        std::vector<std::string> sentences;
        for (const GresFinding& finding : GresJudge::judge(conf, bus, "n1")) {
            EXPECT_EQ(finding.status, 2);
            std::string sentence = finding.sentence.substr(std::string("gres.conf ").size());
            // Replaces each mention of the temporary path, since a sentence may name it more than
            // once. The loop ends because "GRES" cannot bring the path back, and the device files
            // keep their names because they lie in another directory.
            for (size_t at; (at = sentence.find(conf.path)) != std::string::npos;)
                sentence.replace(at, conf.path.size(), "GRES");
            sentences.push_back(sentence);
        }
        EXPECT_EQ(sentences, row.sentences);
    }
    // A bus that could not be looked at judges nothing, and says so.
    TempDir confDir;
    const GresConf conf = GresConfReader::read(written(confDir, "Name=gpu Count=1\n"), "n1");
    // The device list is empty here, yet Count=1 against no devices gives no count sentence: the
    // false flag comes first and yields a single finding of status 3 rather than 2.
    const std::vector<GresFinding> unread = GresJudge::judge(conf, SeenBus{false, "the PCI bus could not be read", {}}, "n1");
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].status, 3);
    EXPECT_EQ(unread[0].sentence, "gres.conf (" + conf.path + ") not judged: the PCI bus could not be read");
}

// Lines as scontrol show node -o prints them (Slurm 22.05), shortened.
TEST(NodeStateTest, ReadsStateAndReasonAndDecides)
{
    // Stands both for the reason already on the node and for the one this run would set. Draining
    // again with the same text is None, while a different text with the "gpu-stack: " prefix is
    // Drain, so the reason is renewed.
    const std::string ours = "gpu-stack: FAIL gpu_stack_check: STACK/Cause: renderD129 is missing";
    // A reason without our prefix is left alone whether the run is healthy or not. Our own reason
    // is resumed from IDLE+DRAIN when healthy, but not from DOWN+DRAIN.
    const struct {
        std::string line;
        bool drain, healthy;
        std::string state, reason;
        NodeAction action;
    } kRows[] = {
        {"NodeName=n1 Arch=x86_64 State=IDLE ThreadsPerCore=1 ExtSensorsTemp=n/s\n", true, false, "IDLE", "",
         NodeAction::Drain},
        {"NodeName=n1 State=IDLE ThreadsPerCore=1\n", false, true, "IDLE", "", NodeAction::None},
        {"NodeName=n1 State=IDLE+DRAIN Weight=1 Reason=" + ours + " [root@2026-12-18T05:23:16]\n", false, true,
         "IDLE+DRAIN", ours, NodeAction::Resume},
        {"NodeName=n1 State=MIXED+DRAIN Reason=" + ours + " [root@2026-12-18T05:23:16]\n", true, false, "MIXED+DRAIN",
         ours, NodeAction::None},
        {"NodeName=n1 State=IDLE+DRAIN Reason=gpu-stack: FAIL older [root@2026-12-18T05:23:16]\n", true, false,
         "IDLE+DRAIN", "gpu-stack: FAIL older", NodeAction::Drain},
        // A could-not-look run neither drains nor resumes.
        {"NodeName=n1 State=IDLE+DRAIN Reason=" + ours + " [root@2026-12-18T05:23:16]\n", false, false, "IDLE+DRAIN",
         ours, NodeAction::None},
        {"NodeName=n1 State=IDLE+DRAIN Reason=maintenance [until 5] [root@2026-12-18T05:23:16]\n", false, true,
         "IDLE+DRAIN", "maintenance [until 5]", NodeAction::LeaveAlone},
        {"NodeName=n1 State=IDLE+DRAIN Reason=maintenance [root@2026-12-18T05:23:16]\n", true, false, "IDLE+DRAIN",
         "maintenance", NodeAction::LeaveAlone},
        {"NodeName=n1 State=DOWN+NOT_RESPONDING Reason=Not responding [slurm@2026-12-18T05:23:16]\n", true, false,
         "DOWN+NOT_RESPONDING", "Not responding", NodeAction::LeaveAlone},
        {"NodeName=n1 State=IDLE+DRAIN Reason=Prolog error [root@2026-12-18T05:23:16]\n", false, true, "IDLE+DRAIN",
         "Prolog error", NodeAction::LeaveAlone},
        {"NodeName=n1 State=DOWN+DRAIN Reason=Kill task failed [root@2026-12-18T05:23:16]\n", false, true,
         "DOWN+DRAIN", "Kill task failed", NodeAction::LeaveAlone},
        {"NodeName=n1 State=DOWN+DRAIN Reason=" + ours + " [root@2026-12-18T05:23:16]\n", false, true, "DOWN+DRAIN",
         ours, NodeAction::None},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.line);
        NodeState node;
        ASSERT_TRUE(NodeStateRules::parse(row.line, node));
        EXPECT_EQ(node.state, row.state);
        // Only the last bracket, with user and time, is taken off: "maintenance [until 5]
        // [root@...]" keeps "[until 5]".
        EXPECT_EQ(node.reason, row.reason);
        EXPECT_EQ(NodeStateRules::decide(node, row.drain, row.healthy, ours), row.action);
    }
    NodeState node;
    // Text without node fields has to be refused, so that no decision is made from an empty state.
    EXPECT_FALSE(NodeStateRules::parse("Node n1 not found\n", node));
}

TEST(NodeStateTest, ReasonIsOneSafeLineOfBoundedLength)
{
    // Quotes and backticks are dropped, newline and tab count as blanks, runs of blanks shrink to
    // one and the trailing ones go.
    EXPECT_EQ(NodeStateRules::reason("FAIL a \"quoted\"\n'name' `x`\t end  "), "gpu-stack: FAIL a quoted name x end");
    // An apostrophe inside a word becomes the typographic one instead of being dropped, so the
    // word stays readable.
    EXPECT_EQ(NodeStateRules::reason("ERROR the run's time"), "gpu-stack: ERROR the run\u2019s time");
    // Cut on a character's boundary: "é" is two bytes.
    std::string longCause;
    for (int i = 0; i < 200; ++i)
        longCause += "é";
    const std::string cut = NodeStateRules::reason(longCause);
    EXPECT_LE(cut.size(), kReasonBytes);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // After the 3 dots and the 11 bytes of the prefix only two-byte characters remain, so an odd
    // rest would mean that one was split in half.
    EXPECT_EQ((cut.size() - 3 - std::string("gpu-stack: ").size()) % 2, 0u) << cut;
}

TEST(SlurmOptionsTest, ReadsTheFileThenTheCommandLine)
{
    TempDir dir;
    // Covers a comment line, an indented option and a value that has a blank inside and one at its
    // end; the inner blank is kept and the last one dropped.
    std::ofstream(dir.path + "/slurm") << "# for every node\n--drain-on error\n  --slurm-conf /etc/slurm llnl/slurm.conf \n"
                                          "--\n--expect /etc/x\n";
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SlurmOptionsParser::read_file(dir.path + "/slurm", words, error));
    SlurmOptions options;
    // Both parse calls fill the same options, so the command line adds to what the file set; the
    // order of the calls is the order of the words passed on.
    ASSERT_TRUE(SlurmOptionsParser::parse(words, options, error)) << error;
    // The file's "--" leaves the command line's own options its own.
    ASSERT_TRUE(SlurmOptionsParser::parse({"--node-name", "gpu07", "--", "--module", "/m.so"}, options, error)) << error;
    EXPECT_EQ(options.drainAt, 3);
    EXPECT_EQ(options.slurmConf, "/etc/slurm llnl/slurm.conf");
    EXPECT_EQ(options.nodeName, "gpu07");
    // Words after either "--" are gathered file first, and the separators themselves are not
    // passed on.
    EXPECT_EQ(options.checkhostOptions, (std::vector<std::string>{"--expect", "/etc/x", "--module", "/m.so"}));

    const struct {
        std::vector<std::string> words;
        std::string error;
    } kRows[] = {
        {{"--drain-on", "warning"}, "--drain-on takes fail or error"},
        {{"--run-timeout", "5"}, "--run-timeout takes whole seconds, at least 15"},
        {{"--node-name"}, "--node-name needs a value"},
        {{"--drain"}, "unknown option --drain"},
    };
    for (const auto& row : kRows) {
        // Fresh options for each row keep a rejected parse from affecting the next one; error is
        // shared, so each failure has to overwrite the last text.
        SlurmOptions rejected;
        EXPECT_FALSE(SlurmOptionsParser::parse(row.words, rejected, error));
        EXPECT_EQ(error, row.error);
    }
}

} // namespace
