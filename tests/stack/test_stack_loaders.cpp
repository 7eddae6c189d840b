// The stack check beside Debian's real loaders: every case runs twice, once
// through libOpenCL.so.1 or libze_loader.so.1 (a small program that lists
// what the loader gives, in a child bounded in time, for some cases hang or
// crash the loader) and once through gpuwhy; the platforms and drivers the
// check says the loader takes must be the ones it takes, and a file or
// driver that gives none must say why. The libraries are the switched test
// ICDs (fakes/stack/switched_icd.c), Debian's own libz and libc, and the
// Level Zero stand-in driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "command_runner.h"
#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

// Each table row holds a function or a list that gives one set of environment words; the same
// words go first to a small listing program on the real loader and then to gpuwhy, both started in
// the same folder. The loader's printed lines and gpuwhy's JSON document are then brought to
// comparable form, sorted platform names or a single word for the outcome, and checked against
// each other and against the row. Rows fill temporary folders, so a row's function has to run
// before either program. Two further tests need root and check gpuwhy's messages and remedies
// without asking a loader, and a last one runs the check through checkhost.
const std::string kSwitched = SWITCHED_ICD_DIR;
const std::string kPair = std::string(STACK_FIXTURES) + "/pair";
// The loader under a bound: a case that hangs it ends here.
constexpr int kLoaderSeconds = 3;
// The check's own time-out: each probe gets a quarter of it.
const std::string kCheckTimeout = "GPUWHY_TIMEOUT=8";

std::string library(const std::string& variant) { return kSwitched + "/libswitched_icd_" + variant + ".so"; }

// What the real loader did with the case.
struct LoaderAnswer {
    std::string ending; // "answers", "hangs" or "ends" (crashed or exited before its answer)
    // Whatever came out before the end, without the newlines; after a hang or a crash this can be
    // a partial list, so it is compared only when the ending is "answers".
    std::vector<std::string> lines;
};

// Every word is quoted on its own, so "-u" and the name after it reach env as two arguments. The
// exec makes timeout take the shell's place, so its exit status is the one that comes back.
LoaderAnswer ask_loader(const std::string& program, const std::vector<std::string>& environment,
                        const std::string& folder)
{
    // Changing folder first makes relative paths in the environment and in .icd files count from
    // that folder. If the cd fails, nothing is run and the case counts as "ends".
    std::string command = "cd " + shell_quote(folder) + " && exec timeout " + std::to_string(kLoaderSeconds) + " env";
    for (const std::string& word : environment)
        command += " " + shell_quote(word);
    // Placed after the row's own words so that it wins. A leak report would turn a good run's exit
    // status into a failure, and the case would be read as "ends".
    command += " ASAN_OPTIONS=detect_leaks=0 " + shell_quote(program) + " 2>/dev/null";
    std::string output;
    const int status = run_command(command.c_str(), output, "no pipe");
    LoaderAnswer answer;
    std::vector<std::string> lines;
    for (size_t at = 0; at < output.size();) {
        // A last line without a newline is kept: end is then npos, end - at is a huge count that
        // substr cuts at the end of the text, and at jumps to the size. For "a\nb" the loop takes
        // "a" at 0 and "b" at 2, then stops.
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    // 124 is what timeout exits with when the time runs out, and it is tested first because lines
    // may already have been printed. Status 0 with no output is still "ends": a library that calls
    // exit(0) while it loads looks like that. The listing program therefore has to print some line
    // even when it finds no platform.
    answer.ending = status == 124 ? "hangs" : status == 0 && !lines.empty() ? "answers" : "ends";
    answer.lines = lines;
    return answer;
}

// Unlike ask_loader this sets no outer time limit; the limit is gpuwhy's own, from the
// GPUWHY_TIMEOUT word the callers add. The text comes back unparsed, and status is set even when
// no document was written, so that a failed test can print it.
std::string run_check(const std::vector<std::string>& environment, const std::string& folder, int& status)
{
    std::string command = "cd " + shell_quote(folder) + " && exec env";
    for (const std::string& word : environment)
        command += " " + shell_quote(word);
    command += " " + shell_quote(GPUWHY_PROGRAM) + " 2>/dev/null";
    std::string output;
    status = run_command(command.c_str(), output, "no pipe");
    return output;
}

// The numbered children of a group ("ICD # 0", ...), in order.
std::vector<std::string> numbered_nodes(json_object* document, const std::string& group, const std::string& label)
{
    // Counting stops at the first number that has no node, so the numbers have to run from 0
    // without a gap; a missing group gives an empty list.
    std::vector<std::string> paths;
    for (size_t i = 0; stack_node(document, group + "/" + label + " # " + std::to_string(i)) != nullptr; ++i)
        paths.push_back(group + "/" + label + " # " + std::to_string(i));
    return paths;
}

// The platforms that the check says the loader takes, over all files.
std::vector<std::string> platforms_taken(json_object* document)
{
    // Names are sorted and duplicates stay, here and in platforms_given, so the comparison ignores
    // the order in which platforms were met but still notices one that is given twice and taken
    // once.
    std::vector<std::string> names;
    for (const std::string& icd : numbered_nodes(document, "OpenCL ICDs", "ICD"))
        for (const std::string& platform : numbered_nodes(document, icd, "Platform"))
            if (node_value(document, platform + "/Taken by the loader") == "yes")
                names.push_back(node_value(document, platform + "/Name"));
    std::sort(names.begin(), names.end());
    return names;
}

// Only lines that start with "platform " count, and the 9 characters of that prefix are cut off:
// "platform Switched ICD" gives "Switched ICD". Other lines of the listing program are ignored.
std::vector<std::string> platforms_given(const LoaderAnswer& answer)
{
    std::vector<std::string> names;
    for (const std::string& line : answer.lines)
        if (line.rfind("platform ", 0) == 0)
            names.push_back(line.substr(9));
    std::sort(names.begin(), names.end());
    return names;
}

// One case: the vendors folders it fills and the environment it runs with
// (env's words: "-u NAME" first, then NAME=VALUE).
struct Setting {
    std::string vendors, other, start; // two vendors folders and the folder both run in
};

struct IcdRow {
    const char* label;
    std::function<std::vector<std::string>(const Setting&)> make; // fills the folders, gives the environment
    const char* loader;  // what the real loader does: "answers", "hangs" or "ends"
    // Also expected of the whole "OpenCL ICDs" group, so no other file of the case may be worse.
    // FAIL asks for more: the "Cause" node must be FAIL too and gpuwhy must exit with 2.
    const char* status;  // the check's status of the file the case is about
    // Searched for in the message and the remedy joined together. An empty string is found in any
    // text, so such a row checks the status alone.
    std::string says;    // a part of that file's message
};

std::vector<std::string> folder_of(const Setting& s) { return {"OCL_ICD_VENDORS=" + s.vendors}; }

// Binary mode keeps carriage returns and missing newlines exactly as the row wrote them. The
// stream is a temporary that closes at the end of the statement, so the file is complete before a
// program is started on it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An .icd file in the vendors folder naming the variant's library, and the environment that reads it.
std::function<std::vector<std::string>(const Setting&)> naming(const std::string& text, const std::string& name = "driver.icd")
{
    // Text and name are captured by copy because the function is stored in the table and called
    // long after naming has returned.
    return [=](const Setting& s) {
        write(s.vendors + "/" + name, text);
        return folder_of(s);
    };
}

// The rows call library() while the table is being initialized, so kSwitched has to stay defined
// above it in this file. Row functions run later, once per row, in fresh folders.
const IcdRow kIcdRows[] = {
    {"a working driver", naming(library("plain") + "\n"), "answers", "INFO", ""},
    {"the line ends in a carriage return", naming(library("plain") + "\r\n"), "answers", "WARNING",
     "the line ends in a carriage return, which the loader keeps in the name"},
    {"the line ends in spaces", naming(library("plain") + "   \n"), "answers", "WARNING",
     "the line ends in spaces, which the loader keeps in the name"},
    {"a blank first line", naming("\n" + library("plain") + "\n"), "answers", "WARNING",
     "has a blank first line: the loader reads only the first line"},
    {"a first line longer than any path", naming("/" + std::string(5000, 'x') + "\n"), "answers", "WARNING",
     "first line is longer than 4096 bytes"},
    {"a file named just .icd", naming(library("plain") + "\n", ".icd"), "answers", "WARNING",
     "is passed over by the loader: its name is only the extension .icd"},
    {"no clGetExtensionFunctionAddress", naming(library("no_extension_address") + "\n"), "answers", "WARNING",
     "it gives no clGetExtensionFunctionAddress"},
    {"no clIcdGetPlatformIDsKHR", naming(library("no_entry_point") + "\n"), "answers", "WARNING",
     "it gives no clIcdGetPlatformIDsKHR"},
    {"a platform without cl_khr_icd", naming(library("no_icd_extension") + "\n"), "answers", "WARNING",
     "gives no platform the loader takes: it passes over Switched ICD (its extensions lack cl_khr_icd)"},
    // No GPU on the bus: a driver that finds nothing is what the machine gives.
    {"no clGetPlatformInfo", naming(library("no_platform_info") + "\n"), "answers", "WARNING",
     "it gives no clGetPlatformInfo"},
    {"a platform without an ICD suffix", naming(library("no_suffix") + "\n"), "answers", "WARNING",
     "it passes over Switched ICD (clGetPlatformInfo(CL_PLATFORM_ICD_SUFFIX_KHR) answers -30)"},
    {"clIcdGetPlatformIDsKHR answers an error", naming(library("platforms_error") + "\n"), "answers", "INFO",
     "loads but gives no platform: clIcdGetPlatformIDsKHR answers -1001: no GPU on the bus"},
    {"claims 3 platforms and fills in 1", naming(library("claims_three") + "\n"), "answers", "INFO", ""},
    {"a library that is no ELF file",
     [](const Setting& s) {
         // 4096 bytes are more than an ELF header, so the dynamic loader gets as far as the wrong
         // magic bytes and does not stop earlier at a file that is too short.
         write(s.vendors + "/notes.so", std::string(4096, '#'));
         // naming only builds a function; the trailing (s) calls it at once, which writes the .icd
         // file and returns the environment.
         return naming(s.vendors + "/notes.so\n")(s);
     },
     "answers", "WARNING", "invalid ELF header"},
    {"a 32-bit library",
     [](const Setting& s) {
         // The ELF header of a 32-bit x86 library: the dynamic loader stops at its class.
         std::string header(4096, '\0');
         // The literal is split because E is a hex digit: "\x7fELF" in one piece would be read as
         // a longer escape. The seven bytes are the magic number, class 1 (32-bit), data 1
         // (little-endian) and version 1.
         header.replace(0, 7, "\x7f" "ELF\x01\x01\x01");
         // The type and machine fields are two bytes each, at offsets 16 and 18. In little-endian
         // order the low byte comes first, and the high bytes are already zero.
         header[16] = 3; // ET_DYN
         header[18] = 3; // EM_386
         write(s.vendors + "/lib32.so", header);
         return naming(s.vendors + "/lib32.so\n")(s);
     },
     "answers", "WARNING", "wrong ELF class: ELFCLASS32"},
    {"a dangling link",
     [](const Setting& s) {
         // The target is never created, so the folder lists an entry that cannot be opened.
         std::filesystem::create_symlink(s.vendors + "/gone.icd", s.vendors + "/driver.icd");
         return folder_of(s);
     },
     "answers", "WARNING", "is a link to"},
    {"a symlinked file",
     [](const Setting& s) {
         // The real file lies outside the vendors folder, so only following the link can give the
         // platform.
         write(s.other + "/real.icd", library("plain") + "\n");
         std::filesystem::create_symlink(s.other + "/real.icd", s.vendors + "/driver.icd");
         return folder_of(s);
     },
     "answers", "INFO", ""},
    {"a folder named x.icd",
     [](const Setting& s) {
         std::filesystem::create_directory(s.vendors + "/driver.icd");
         return folder_of(s);
     },
     "answers", "WARNING", "is a folder, not a file"},
    {"a FIFO named x.icd",
     [](const Setting& s) {
         // Opening a FIFO for reading blocks until some process opens it for writing, and none
         // does here. The real loader therefore runs into its time limit, while gpuwhy still has
         // to finish and report it.
         mkfifo((s.vendors + "/driver.icd").c_str(), 0644);
         return folder_of(s);
     },
     "hangs", "FAIL", "every OpenCL program on this node will hang opening it"},
    {"a library that exits while it loads", naming(library("exits") + "\n"), "ends", "FAIL", "exits with status "},
    {"a library that aborts while it loads", naming(library("aborts") + "\n"), "ends", "FAIL",
     "is killed by signal 6 (SIGABRT) in dlopen"},
    {"a library that hangs while it loads", naming(library("hangs") + "\n"), "hangs", "FAIL",
     "does not return from dlopen within 2 s"},
    {"300 files",
     [](const Setting& s) {
         // Starting at 1000 keeps every number at four digits, so sorting by name is sorting by
         // number. Even i names the "second" library and odd i the "plain" one, 150 files each.
         for (int i = 0; i < 300; ++i)
             write(s.vendors + "/driver" + std::to_string(1000 + i) + ".icd", library(i % 2 ? "plain" : "second") + "\n");
         return folder_of(s);
     },
     "answers", "INFO", ""},
    {"300 files and a FIFO after them",
     [](const Setting& s) {
         for (int i = 0; i < 300; ++i)
             write(s.vendors + "/a" + std::to_string(1000 + i) + ".icd", library("plain") + "\n");
         // "zz.icd" sorts after every "a1000.icd" to "a1299.icd", so in name order 300 working
         // files come before the one that blocks.
         mkfifo((s.vendors + "/zz.icd").c_str(), 0644);
         return folder_of(s);
     },
     "hangs", "FAIL", "every OpenCL program on this node will hang opening it"},
    {"OCL_ICD_VENDORS names one .icd file",
     [](const Setting& s) {
         write(s.vendors + "/driver.icd", library("plain") + "\n");
         return std::vector<std::string>{"OCL_ICD_VENDORS=" + s.vendors + "/driver.icd"};
     },
     "answers", "INFO", ""},
    {"OCL_ICD_VENDORS names the library itself",
     [](const Setting&) { return std::vector<std::string>{"OCL_ICD_VENDORS=" + library("plain")}; }, "answers",
     "INFO", ""},
    {"OCL_ICD_VENDORS empty: OPENCL_VENDOR_PATH is read",
     [](const Setting& s) {
         // Only the other folder gets a file; the vendors folder stays empty, so a platform can
         // come only through OPENCL_VENDOR_PATH.
         write(s.other + "/second.icd", library("second") + "\n");
         return std::vector<std::string>{"OCL_ICD_VENDORS=", "OPENCL_VENDOR_PATH=" + s.other};
     },
     "answers", "INFO", ""},
    {"OPENCL_VENDOR_PATH alone",
     [](const Setting& s) {
         write(s.other + "/second.icd", library("second") + "\n");
         // The variable is removed, not emptied, in case the test's own caller has it set. env
         // takes options only before the assignments, so "-u" has to come first.
         return std::vector<std::string>{"-u", "OCL_ICD_VENDORS", "OPENCL_VENDOR_PATH=" + s.other};
     },
     "answers", "INFO", ""},
    {"OCL_ICD_VENDORS and OPENCL_VENDOR_PATH both set: the first wins",
     [](const Setting& s) {
         write(s.vendors + "/driver.icd", library("plain") + "\n");
         write(s.other + "/second.icd", library("second") + "\n");
         return std::vector<std::string>{"OCL_ICD_VENDORS=" + s.vendors, "OPENCL_VENDOR_PATH=" + s.other};
     },
     "answers", "INFO", ""},
    {"a bare name in OCL_ICD_VENDORS is looked for in the vendors folder",
     [](const Setting& s) {
         write(s.other + "/second.icd", library("second") + "\n");
         return std::vector<std::string>{"OCL_ICD_VENDORS=second.icd", "OPENCL_VENDOR_PATH=" + s.other};
     },
     "answers", "INFO", ""},
    {"relative paths in OCL_ICD_VENDORS and in the file are read from where the program starts",
     [](const Setting& s) {
         std::filesystem::create_directories(s.start + "/vendors");
         // The library is put in the start folder and not beside the .icd file in vendors/, so
         // "./libdriver.so" is found only when it is read from the working folder. Resolving it
         // against the file's own folder would find nothing.
         std::filesystem::copy_file(library("plain"), s.start + "/libdriver.so");
         write(s.start + "/vendors/driver.icd", "./libdriver.so\n");
         return std::vector<std::string>{"OCL_ICD_VENDORS=vendors"};
     },
     "answers", "INFO", ""},
    {"a bare library name the dynamic loader cannot find", naming("libswitched_icd_nowhere.so\n"), "answers",
     "WARNING", "to the dynamic loader's path"},
};

TEST(StackLoaderTest, EachIcdCaseAgreesWithDebiansLoader)
{
    // Each row gets new temporary folders, so files, links and FIFOs of one case cannot reach the
    // next.
    for (const IcdRow& row : kIcdRows) {
        SCOPED_TRACE(row.label);
        TempDir vendors, other, start, bus;
        // An empty device folder makes the bus have no GPU, whatever the test machine holds. The
        // row whose library answers -1001 depends on this: with no GPU that is INFO, while the
        // test with ready GPUs expects WARNING for the same library.
        std::filesystem::create_directories(bus.path + "/sys/bus/pci/devices");
        const Setting setting{vendors.path, other.path, start.path};
        std::vector<std::string> environment = row.make(setting);

        const LoaderAnswer loader = ask_loader(OPENCL_PLATFORMS, environment, start.path);
        EXPECT_EQ(loader.ending, row.loader);

        // Added only now, as the real loader has no use for these words, and at the end so that a
        // leading "-u NAME" stays in front. With a time-out of 8 each probe gets 2 seconds, the
        // number the rows about hanging libraries look for.
        environment.insert(environment.end(), {"GPUWHY_TEST_ROOT=" + bus.path, kCheckTimeout});
        int status = -1;
        Json document(run_check(environment, start.path, status));
        // ASSERT ends the whole test, remaining rows included, because everything below reads the
        // document; the next ASSERT likewise guards icds.front(), which must not be called on an
        // empty list.
        ASSERT_NE(document.root, nullptr) << "gpuwhy wrote no document; its status " << status;
        const std::vector<std::string> icds = numbered_nodes(document.root, "OpenCL ICDs", "ICD");
        ASSERT_FALSE(icds.empty());
        // The platforms agree wherever the loader answered.
        if (loader.ending == "answers") {
            // A loader that hung or crashed has no complete list to hold against the check's.
            EXPECT_EQ(platforms_taken(document.root), platforms_given(loader));
        }
        // A file that gives no platform says why; the case's own file is the
        // one whose status is not INFO, or the first.
        std::string about = icds.front();
        for (const std::string& icd : icds) {
            bool gives = false;
            for (const std::string& platform : numbered_nodes(document.root, icd, "Platform"))
                gives = gives || node_value(document.root, platform + "/Taken by the loader") == "yes";
            if (!gives) {
                EXPECT_NE(node_message(document.root, icd), "") << icd;
            }
            // The second condition makes the first file that is not INFO stay chosen. With 300
            // working files and a FIFO, about starts at the first file and moves once, to the
            // FIFO's node; when every file is INFO it remains the first.
            if (node_status(document.root, icd) != "INFO" && node_status(document.root, about) == "INFO")
                about = icd;
        }
        EXPECT_EQ(node_status(document.root, about), row.status);
        // What it says: the message, then the remedy.
        const std::string says = node_message(document.root, about) + "\n" + node_value(document.root, about + "/Remedy");
        EXPECT_NE(says.find(row.says), std::string::npos) << says;
        // The group and the cause carry the worst of it.
        EXPECT_EQ(node_status(document.root, "OpenCL ICDs"), row.status);
        if (std::string(row.status) == "FAIL") {
            EXPECT_EQ(node_status(document.root, "Cause"), "FAIL");
            EXPECT_EQ(status, 2);
        }
    }
}

struct LevelZeroRow {
    const char* label;
    // Words for env, as in the OpenCL table, but fixed text: these cases need no files made for
    // them.
    std::vector<std::string> environment;
    const char* loader;    // "driver" (zeInit succeeds and a driver is there), "none", "hangs" or "ends"
    // Relative to "Level Zero Drivers/", which the test puts in front.
    std::string node;      // the check's node about it
    // Expected of the node and of the whole "Level Zero Drivers" group.
    const char* status;
    std::string says;
};

// Every row sets ZE_ENABLE_ALT_DRIVERS, which replaces the loader's own search, so a driver
// installed on the test machine does not change the outcome.
const LevelZeroRow kLevelZeroRows[] = {
    {"the stand-in driver",
     {"ZE_ENABLE_ALT_DRIVERS=" LZ_FAKE_DRIVER, "LZ_FAKE_DATA=" LZ_FIXTURES "/one-gpu.json"},
     "driver", "Driver # 0", "INFO", ""},
    {"a driver that is not there", {"ZE_ENABLE_ALT_DRIVERS=/nonexistent/libze_driver.so.1"}, "none", "Driver # 0",
     "WARNING", "cannot be loaded"},
    {"a library without zeInit", {"ZE_ENABLE_ALT_DRIVERS=/usr/lib/x86_64-linux-gnu/libz.so.1"}, "none", "Driver # 0",
     "WARNING", "is no Level Zero driver: it has no zeInit"},
    {"ZE_ENABLE_ALT_DRIVERS set but empty", {"ZE_ENABLE_ALT_DRIVERS="}, "none", "Empty variable", "WARNING",
     "ZE_ENABLE_ALT_DRIVERS is set but empty: the loader tries no driver at all"},
    {"ZE_ENABLE_ALT_DRIVERS naming the loader itself", {"ZE_ENABLE_ALT_DRIVERS=libze_loader.so.1"}, "ends",
     "Driver # 0", "FAIL", "is the Level Zero loader itself, not a driver"},
    {"a driver that aborts while it loads", {"ZE_ENABLE_ALT_DRIVERS=" + library("aborts")}, "ends", "Driver # 0",
     "FAIL", "is killed by signal 6 (SIGABRT) in dlopen"},
    {"a driver that exits while it loads", {"ZE_ENABLE_ALT_DRIVERS=" + library("exits")}, "ends", "Driver # 0",
     "FAIL", "exits with status "},
    {"a driver that hangs while it loads", {"ZE_ENABLE_ALT_DRIVERS=" + library("hangs")}, "hangs", "Driver # 0",
     "FAIL", "does not return from dlopen within 2 s"},
};

TEST(StackLoaderTest, EachLevelZeroCaseAgreesWithDebiansLoader)
{
    for (const LevelZeroRow& row : kLevelZeroRows) {
        SCOPED_TRACE(row.label);
        TempDir start, vendors;
        const LoaderAnswer answer = ask_loader(LEVEL_ZERO_DRIVERS, row.environment, start.path);
        // "hangs" and "ends" are compared as they are; only "answers" is divided further, into
        // "driver" and "none".
        std::string loader = answer.ending;
        if (loader == "answers") {
            // Both lines are needed for "driver". For example "zeInit 0x0" with "drivers 1" gives
            // "driver", while "drivers 0", a missing drivers line or any other zeInit result gives
            // "none".
            const bool initialized = std::find(answer.lines.begin(), answer.lines.end(), "zeInit 0x0") != answer.lines.end();
            const bool drivers = std::any_of(answer.lines.begin(), answer.lines.end(), [](const std::string& line) {
                return line.rfind("drivers ", 0) == 0 && line != "drivers 0";
            });
            loader = initialized && drivers ? "driver" : "none";
        }
        EXPECT_EQ(loader, row.loader) << (answer.lines.empty() ? "" : answer.lines.front());

        std::vector<std::string> environment = row.environment;
        // The empty vendors folder keeps the machine's OpenCL drivers out of this run, and the
        // start folder, also empty, serves as the test root.
        environment.insert(environment.end(), {"OCL_ICD_VENDORS=" + vendors.path, "GPUWHY_TEST_ROOT=" + start.path, kCheckTimeout});
        int status = -1;
        Json document(run_check(environment, start.path, status));
        ASSERT_NE(document.root, nullptr) << "gpuwhy wrote no document; its status " << status;
        const std::string node = "Level Zero Drivers/" + row.node;
        EXPECT_EQ(node_status(document.root, node), row.status);
        EXPECT_NE(node_message(document.root, node).find(row.says), std::string::npos) << node_message(document.root, node);
        // Compares two truths, so it checks both directions: zeInit must read 0x0 when the loader
        // found a driver and must not in every other case, including the empty variable and the
        // drivers that crash or hang.
        EXPECT_EQ(node_value(document.root, "Level Zero Drivers/Driver # 0/zeInit") == "0x0", loader == "driver");
        EXPECT_EQ(node_status(document.root, "Level Zero Drivers"), row.status);
    }
}


// A test root anyone may enter: the bus of fixtures/stack/pair (two GPUs,
// 8086:56a0 on i915) and, when ready, their render nodes made with mknod
// (the numbers of /dev/null), so that they open.
void pair_root(const std::string& root, bool ready)
{
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    // Links are copied as links because sysfs tells much by where a link points, such as the
    // driver a device is bound to; following them would lose that.
    std::filesystem::copy(kPair + "/sys", root + "/sys",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    // The folder is made in either case, so when ready is false the GPUs are on the bus but have
    // no render nodes. Making the nodes needs root, which the caller has to ensure.
    std::filesystem::create_directories(root + "/dev/dri");
    for (const char* name : {"renderD128", "renderD129"})
        if (ready)
            mknod((root + "/dev/dri/" + name).c_str(), S_IFCHR | 0666, makedev(1, 3));
}

struct RemedyRow {
    const char* label;
    // Fills the folders (vendors, other, test root) and gives the environment.
    std::function<std::vector<std::string>(const std::string&, const std::string&, const std::string&)> make;
    // Any value but "" also makes the test run gpuwhy through a NamespaceSetup.
    const char* user; // UID:GID to run as; "" for root
    // The full path in the document, group included, unlike the node of a LevelZeroRow.
    std::string node;
    const char* status;
    std::string message; // a part of the node's message
    std::string remedy;  // a part of its remedy
};

// The error code turns a missing folder into an empty list. Without it the constructor would throw
// while kRemedyRows is being initialized, before any test could run. Only whether the list is
// empty matters: it decides which remedy the row about a nonexistent vendor folder expects.
std::vector<std::string> machines_icd_files()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/OpenCL/vendors", error))
        names.push_back(entry.path().string());
    return names;
}

const RemedyRow kRemedyRows[] = {
    {"an ICD file the user cannot read",
     [](const std::string& vendors, const std::string&, const std::string&) {
         // The folder is opened to everyone so that the file's own mode 0600, owned by root, is
         // the only thing that stops user 65534.
         std::filesystem::permissions(vendors, std::filesystem::perms(0755));
         write(vendors + "/driver.icd", library("plain") + "\n");
         chmod((vendors + "/driver.icd").c_str(), 0600);
         return std::vector<std::string>{"OCL_ICD_VENDORS=" + vendors};
     },
     "65534:65534", "OpenCL ICDs/ICD # 0", "WARNING", "EACCES", "Let every user read "},
    {"OPENCL_VENDOR_PATH names a folder that does not exist",
     [](const std::string&, const std::string&, const std::string&) {
         return std::vector<std::string>{"-u", "OCL_ICD_VENDORS", "OPENCL_VENDOR_PATH=/nonexistent/vendors"};
     },
     "", "OpenCL ICDs/Vendor folder", "WARNING", "/nonexistent/vendors: ENOENT",
     machines_icd_files().empty() ? "Point OPENCL_VENDOR_PATH at the folder of the drivers' .icd files, or unset it"
                                  : "Unset OPENCL_VENDOR_PATH (the drivers' files are in /etc/OpenCL/vendors)"},
    {"a vendor folder the user cannot read",
     [](const std::string&, const std::string& other, const std::string&) {
         // The parent stays open to everyone and only "closed" has mode 0700, so the refusal comes
         // from the vendor folder itself and not from the way to it.
         std::filesystem::permissions(other, std::filesystem::perms(0755));
         std::filesystem::create_directory(other + "/closed");
         chmod((other + "/closed").c_str(), 0700);
         return std::vector<std::string>{"-u", "OCL_ICD_VENDORS", "OPENCL_VENDOR_PATH=" + other + "/closed"};
     },
     "65534:65534", "OpenCL ICDs/Vendor folder", "ERROR", "EACCES", "Let every user read and enter "},
    {"more entries than the check reads",
     [](const std::string& vendors, const std::string&, const std::string&) {
         // The expected message speaks of 4 more entries, so 4096 of the 4100 are read. The names
         // do not end in .icd, which shows that the limit counts all entries and not only driver
         // files.
         for (int i = 0; i < 4100; ++i)
             write(vendors + "/notes" + std::to_string(i), "");
         return std::vector<std::string>{"OCL_ICD_VENDORS=" + vendors};
     },
     "", "OpenCL ICDs/Files not read", "WARNING", "4 more entries in ", "Remove the files that belong to no installed driver"},
    {"two GPUs and no ICD file at all",
     [](const std::string& vendors, const std::string&, const std::string& root) {
         // The row names the test root itself because it fills it; the test then does not add the
         // word a second time.
         pair_root(root, false);
         return std::vector<std::string>{"OCL_ICD_VENDORS=" + vendors, "GPUWHY_TEST_ROOT=" + root};
     },
     "", "OpenCL ICDs/ICD files", "WARNING",
     "no OpenCL program can use the 2 GPUs on the bus", "Install intel-opencl-icd, and unset OCL_ICD_VENDORS"},
};

TEST(StackLoaderTest, RemediesFixWhatTheyName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    std::string why;
    ASSERT_TRUE(namespaces_available(why)) << why;
    for (const RemedyRow& row : kRemedyRows) {
        SCOPED_TRACE(row.label);
        TempDir vendors, other, root;
        std::vector<std::string> environment = row.make(vendors.path, other.path, root.path);
        // Rows that do not set a test root get the empty one, which keeps the machine's own
        // devices out of the result.
        if (std::find(environment.begin(), environment.end(), "GPUWHY_TEST_ROOT=" + root.path) == environment.end())
            environment.push_back("GPUWHY_TEST_ROOT=" + root.path);
        environment.push_back(kCheckTimeout);
        NamespaceSetup inside;
        inside.user = row.user;
        int status = -1;
        // A row for root passes a null pointer and runs without the namespace setup; the others
        // run as the user given in inside.
        Json document(run_gpuwhy(environment, status, *row.user != '\0' ? &inside : nullptr));
        ASSERT_NE(document.root, nullptr) << "gpuwhy wrote no document; its status " << status;
        EXPECT_EQ(node_status(document.root, row.node), row.status);
        EXPECT_NE(node_message(document.root, row.node).find(row.message), std::string::npos)
            << node_message(document.root, row.node);
        EXPECT_NE(node_value(document.root, row.node + "/Remedy").find(row.remedy), std::string::npos)
            << node_value(document.root, row.node + "/Remedy");
    }
}

// A runtime that loads and gives no platform while the GPUs are bound and
// their render nodes open is not told to bind them: it does not take them.
TEST(StackLoaderTest, RuntimeThatDoesNotTakeReadyGpusPointsAtTheKernelLog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    TempDir root;
    pair_root(root.path, true);
    int status = -1;
    // OCL_ICD_VENDORS names the library directly, so no .icd file is needed and it becomes ICD #
    // 0.
    Json document(run_check({"OCL_ICD_VENDORS=" + library("platforms_error"), "GPUWHY_TEST_ROOT=" + root.path,
                             kCheckTimeout},
                            root.path, status));
    ASSERT_NE(document.root, nullptr);
    EXPECT_EQ(node_status(document.root, "OpenCL ICDs/ICD # 0"), "WARNING");
    EXPECT_NE(node_message(document.root, "OpenCL ICDs/ICD # 0")
                  .find("although 8086:56a0 on i915 (renderD128) and 8086:56a0 on i915 (renderD129) are bound and "
                        "open: the runtime does not take these devices"),
              std::string::npos)
        << node_message(document.root, "OpenCL ICDs/ICD # 0");
    // The whole remedy is compared, not a part of it. Both GPUs have the ID 8086:56a0, and the
    // text must name it once.
    EXPECT_EQ(node_value(document.root, "OpenCL ICDs/ICD # 0/Remedy"),
              "Check that " + library("platforms_error") +
                  " supports 8086:56a0, and read the kernel's log (dmesg) for what i915 says about it.");
}

// checkhost runs its checks in the compatibility database's folder; the
// loaders' relative paths are still read from where checkhost was started.
TEST(StackLoaderTest, CheckhostReadsRelativePathsFromWhereItStarted)
{
    TempDir start, compat, bus;
    std::filesystem::create_directories(bus.path + "/sys/bus/pci/devices");
    std::filesystem::create_directories(start.path + "/vendors");
    // The library and the vendors folder exist only under the start folder. If the relative paths
    // were read from the compatibility database's folder, neither would be found and both lines
    // expected below would be absent.
    std::filesystem::copy_file(library("plain"), start.path + "/libdriver.so");
    write(start.path + "/vendors/driver.icd", "./libdriver.so\n");
    std::string output;
    const std::string command = "cd " + shell_quote(start.path) + " && env OCL_ICD_VENDORS=vendors GPUWHY_TEST_ROOT=" +
                                shell_quote(bus.path) + " " + shell_quote(CHECKHOST) + " --module " +
                                shell_quote(STACK_MODULE) + " --compat-db " + shell_quote(compat.path);
    run_command(command.c_str(), output, "no pipe");
    // The first line shows that the library was found and loaded, the second that its platform
    // passed the loader's rules. The exit status is left out, so other results of checkhost do not
    // decide this test.
    EXPECT_NE(output.find("Load result: INFO loads"), std::string::npos) << output;
    EXPECT_NE(output.find("Taken by the loader: INFO yes"), std::string::npos) << output;
}

} // namespace
