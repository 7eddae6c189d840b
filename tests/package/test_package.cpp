// The Debian package as a user receives it: its control data, exactly the
// files it holds, its manual pages, and checkhost run from the unpacked tree.
#include <gtest/gtest.h>
#include <unistd.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JsonNode.h"
#include "command_runner.h"
#include "dpkg_database.h"
#include "json_document.h"
#include "temp_dir.h"

namespace {

const std::string kPackage = DIAG_PACKAGE_FILE;
const std::string kModuleDir = std::string("usr/") + DIAG_MODULE_DIR;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs a shell command line; standard error is kept apart for the messages.
Outcome run(const std::string& command)
{
    TempDir errors;
    const std::string errPath = errors.path + "/err";
    Outcome result{0, {}, {}};
    result.status = run_command((command + " 2>" + shell_quote(errPath)).c_str(), result.out, "no pipe");
    std::ifstream file(errPath);
    std::ostringstream err;
    err << file.rdbuf();
    result.err = err.str();
    return result;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string control_field(const std::string& field)
{
    return trimmed(run("dpkg-deb -f " + shell_quote(kPackage) + " " + field).out);
}

// The package unpacked into a fresh folder, the way a test installs it.
struct Unpacked {
    TempDir dir;
    Unpacked()
    {
        Outcome unpack = run("dpkg-deb -x " + shell_quote(kPackage) + " " + shell_quote(dir.path));
        EXPECT_EQ(unpack.status, 0) << unpack.err;
    }
    std::string operator/(const std::string& relative) const { return dir.path + "/" + relative; }
};

// The product module is being written beside this test: until its library
// exports the module interface, only its presence in the package is checked.
bool product_module_ready()
{
    return run("nm -D --defined-only " + shell_quote(DIAG_PRODUCT_MODULE)).out.find(" get_check_list\n") !=
           std::string::npos;
}

// A host of its own: a private root laid out as Debian 12 lays out its
// file system (/lib is /usr/lib), with its own dpkg database. dpkg runs the
// maintainer scripts outside a chroot with DPKG_ROOT set, as debhelper's
// snippets expect, in a mount namespace whose /run is empty, so that no step
// reaches the machine's systemd; standard input is closed, so a question
// about a conffile fails the step.
struct HostRoot {
    TempDir dir;
    DpkgDatabase database{dir.path};
    HostRoot()
    {
        std::filesystem::create_directories(dir.path + "/usr/lib");
        std::filesystem::create_directory_symlink("usr/lib", dir.path + "/lib");
    }
    Outcome dpkg(const std::string& arguments) const
    {
        return run("unshare -m --propagation private sh -c " +
                   shell_quote("mount -t tmpfs none /run && exec \"$@\"") + " dpkg dpkg --root=" +
                   shell_quote(dir.path) + " --force-not-root --force-script-chrootless --force-depends --log=/dev/null " +
                   arguments + " </dev/null");
    }
    // The package's state and version in this root's database ("ii 0.2.0").
    std::string package() const
    {
        return trimmed(run("dpkg-query --admindir=" + shell_quote(dir.path + "/var/lib/dpkg") +
                           " -W -f='${db:Status-Abbrev}${Version}' " DIAG_PACKAGE_NAME)
                           .out);
    }
    std::string conffiles() const
    {
        return trimmed(run("dpkg-query --admindir=" + shell_quote(dir.path + "/var/lib/dpkg") +
                           " -W -f='${Conffiles}' " DIAG_PACKAGE_NAME)
                           .out);
    }
    std::string operator/(const std::string& absolute) const { return dir.path + absolute; }
    // Also true for a link that points nowhere.
    bool has(const std::string& absolute) const
    {
        return std::filesystem::exists(std::filesystem::symlink_status(*this / absolute));
    }
    std::string read(const std::string& absolute) const
    {
        std::ifstream file(*this / absolute, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    void write(const std::string& absolute, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(*this / absolute).parent_path());
        std::ofstream(*this / absolute, std::ios::binary) << text;
    }
};

const std::string kOperatorDir = "/etc/gpu-stack-diagnostics";
const std::string kMetricsFile = "/var/lib/prometheus/node-exporter/gpu-stack-diagnostics.prom";
const std::string kCacheDir = "/var/cache/gpu-stack-diagnostics";
const std::string kTimerLink = "/etc/systemd/system/timers.target.wants/gpu-stack-diagnostics.timer";
const std::string kUnitDir = "/lib/systemd/system/";

} // namespace

TEST(PackageTest, ControlDataNamesThePackageAndWhatItNeeds)
{
    EXPECT_EQ(control_field("Package"), DIAG_PACKAGE_NAME);
    EXPECT_EQ(control_field("Version"), DIAG_PACKAGE_VERSION);
    EXPECT_EQ(control_field("Architecture"), trimmed(run("dpkg --print-architecture").out));
    EXPECT_TRUE(std::regex_match(control_field("Maintainer"), std::regex("[^<>]+ <[^<>@]+@example\\.invalid>")))
        << control_field("Maintainer");
    EXPECT_EQ(control_field("Recommends"), "ocl-icd-libopencl1, libze1");
    EXPECT_EQ(control_field("Suggests"), "prometheus-node-exporter");

    // Maintainer scripts for the units and what the package leaves behind;
    // no conffiles: /etc/gpu-stack-diagnostics is the operator's.
    TempDir control;
    ASSERT_EQ(run("dpkg-deb -e " + shell_quote(kPackage) + " " + shell_quote(control.path + "/DEBIAN")).status, 0);
    std::set<std::string> controlFiles;
    for (const auto& entry : std::filesystem::directory_iterator(control.path + "/DEBIAN"))
        controlFiles.insert(entry.path().filename().string());
    EXPECT_EQ(controlFiles, (std::set<std::string>{"control", "md5sums", "preinst", "postinst", "prerm", "postrm"}));
}

TEST(PackageTest, DebugSymbolsComeBesideThePackageForItsPrograms)
{
    const std::string name = std::string(DIAG_PACKAGE_NAME) + "-dbgsym";
    const std::filesystem::path package(kPackage);
    const std::string symbols = (package.parent_path() / (name + package.filename().string().substr(
                                                                     std::strlen(DIAG_PACKAGE_NAME))))
                                    .string();
    ASSERT_TRUE(std::filesystem::is_regular_file(symbols)) << symbols;
    auto field = [&](const char* which) { return trimmed(run("dpkg-deb -f " + shell_quote(symbols) + " " + which).out); };
    EXPECT_EQ(field("Package"), name);
    EXPECT_EQ(field("Depends"), std::string(DIAG_PACKAGE_NAME) + " (= " + DIAG_PACKAGE_VERSION + ")");
    // The symbols are those of the programs in this very package.
    Unpacked tree;
    const std::string buildIds = field("Build-Ids");
    for (const char* program : {"usr/bin/checkhost", "usr/bin/gravik"}) {
        const std::string notes = run("readelf -n " + shell_quote(tree / program)).out;
        const size_t at = notes.find("Build ID: ");
        ASSERT_NE(at, std::string::npos) << program << ": " << notes;
        const std::string id = notes.substr(at + 10, notes.find('\n', at) - at - 10);
        EXPECT_NE((" " + buildIds + " ").find(" " + id + " "), std::string::npos) << program << " " << id << " in " << buildIds;
    }
}

TEST(PackageTest, DependsIsWhatThePackagedFilesLink)
{
    // Every ELF file of the package, as dpkg-shlibdeps sees them; it wants a
    // source package's control file in its folder.
    Unpacked tree;
    std::filesystem::create_directory(tree / "debian");
    std::ofstream(tree / "debian/control").close();
    std::string elfFiles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.dir.path + "/usr")) {
        char magic[4] = {};
        if (entry.is_regular_file() && std::ifstream(entry.path(), std::ios::binary).read(magic, 4) &&
            std::string(magic, 4) == "\x7f" "ELF")
            elfFiles += " " + shell_quote(std::filesystem::relative(entry.path(), tree.dir.path).string());
    }
    ASSERT_NE(elfFiles.find("usr/bin/checkhost"), std::string::npos) << elfFiles;
    Outcome shlibdeps = run("cd " + shell_quote(tree.dir.path) + " && dpkg-shlibdeps -O" + elfFiles);
    ASSERT_EQ(shlibdeps.status, 0) << shlibdeps.err;
    ASSERT_EQ(shlibdeps.out.rfind("shlibs:Depends=", 0), 0u) << shlibdeps.out;

    // Versioned by the symbols used, so an older release refuses the package
    // rather than installing one that cannot start.
    const std::string depends = control_field("Depends");
    EXPECT_EQ(depends, trimmed(shlibdeps.out.substr(shlibdeps.out.find('=') + 1)));
    for (const char* needed : {"libc6 (>= ", "libstdc++6 (>= ", "libjson-c5 (>= ", "libsqlite3-0 (>= "})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
}

TEST(PackageTest, HoldsExactlyTheInstalledFiles)
{
    // Every entry that is not a folder, with its mode: no headers, static
    // libraries, test programs or fakes, and no product program.
    Outcome listing = run("dpkg-deb -c " + shell_quote(kPackage));
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> entries;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time;
        std::getline(fields >> std::ws, path);
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] != 'd')
            entries.insert(mode + " " + path);
    }
    const std::string modules = "./" + kModuleDir + "/";
    EXPECT_EQ(entries, (std::set<std::string>{
                           "-rwxr-xr-x ./usr/bin/checkhost",
                           "-rwxr-xr-x ./usr/bin/checkhost-slurm",
                           "-rwxr-xr-x ./usr/bin/gravik",
                           "-rwxr-xr-x ./usr/bin/gpuwhy",
                           "-rwxr-xr-x ./usr/bin/velmar_checker",
                           "-rw-r--r-- " + modules + "libgravik.so.0",
                           "-rw-r--r-- " + modules + "libgpuwhy.so.0",
                           "-rw-r--r-- " + modules + "libvelmar_checker.so.0",
                           "-rw-r--r-- " + modules + "compatibility_map.db",
                           "-rw-r--r-- " + modules + "replay/libgravik-replay-opencl.so",
                           "-rw-r--r-- " + modules + "replay/libgravik-replay-levelzero.so",
                           "-rw-r--r-- ./usr/share/man/man1/checkhost.1.gz",
                           "-rw-r--r-- ./usr/share/man/man1/checkhost-slurm.1.gz",
                           "-rw-r--r-- ./usr/share/man/man1/gravik.1.gz",
                           "-rw-r--r-- ./usr/share/man/man1/gpuwhy.1.gz",
                           "-rw-r--r-- ./usr/share/man/man1/velmar_checker.1.gz",
                           "-rw-r--r-- ./usr/share/doc/gpu-stack-diagnostics/copyright",
                           "-rw-r--r-- ./usr/share/doc/gpu-stack-diagnostics/changelog.gz",
                           "-rw-r--r-- ./usr/share/doc/gpu-stack-diagnostics/examples/accept",
                           "-rw-r--r-- ./usr/share/doc/gpu-stack-diagnostics/examples/expect",
                           "-rw-r--r-- ./usr/share/bash-completion/completions/checkhost",
                           "-rw-r--r-- ./usr/share/gpu-stack-diagnostics/prometheus/checkhost-rules.yml",
                           "-rw-r--r-- ./usr/share/lintian/overrides/gpu-stack-diagnostics",
                           "-rw-r--r-- ./lib/systemd/system/gpu-stack-diagnostics.service",
                           "-rw-r--r-- ./lib/systemd/system/gpu-stack-diagnostics.timer",
                       }))
        << listing.out;

    // The database is the empty one the build made from the schema.
    Unpacked tree;
    EXPECT_EQ(run("cmp " + shell_quote(tree / (kModuleDir + "/compatibility_map.db")) + " " +
                  shell_quote(DIAG_BUILT_COMPAT_DB))
                  .status,
              0);
}

TEST(PackageTest, ManualPagesRenderCleanlyAndNameEveryOption)
{
    Unpacked tree;
    for (const std::string program : {"checkhost", "gravik", "gpuwhy", "checkhost-slurm", "velmar_checker"}) {
        SCOPED_TRACE(program);
        const std::string page = shell_quote(tree / ("usr/share/man/man1/" + program + ".1.gz"));
        const std::string source = run("gzip -dc " + page).out;
        std::string title = program;
        for (char& c : title)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(source.rfind(".TH " + title + " 1 ", 0), 0u) << source.substr(0, 80);

        Outcome render = run("gzip -dc " + page + " | groff -man -Tutf8 -ww -z");
        EXPECT_EQ(render.status, 0);
        EXPECT_EQ(render.err, "");

        // The option tags of the page (the line after each .TP in OPTIONS)
        // and the options that --help lists are the same set.
        std::set<std::string> paged, helped;
        static const std::regex kPagedOption(R"((^|[ "])((\\-){1,2}[a-zA-Z][a-zA-Z\\-]*))");
        const size_t options = source.find("\n.SH OPTIONS\n"), end = source.find("\n.SH ", options + 1);
        std::istringstream lines(options == std::string::npos ? "" : source.substr(options, end - options));
        for (std::string line, previous; std::getline(lines, line); previous = line)
            if (previous == ".TP")
                for (std::sregex_iterator it(line.begin(), line.end(), kPagedOption), stop; it != stop; ++it)
                    paged.insert(std::regex_replace((*it)[2].str(), std::regex(R"(\\-)"), "-"));

        Outcome help = run(shell_quote(tree / ("usr/bin/" + program)) + " --help");
        EXPECT_EQ(help.status, 0) << help.err;
        static const std::regex kHelpOption(R"(^  (-[a-zA-Z], )?(--[a-z-]+))");
        std::istringstream helpLines(help.out);
        for (std::string line; std::getline(helpLines, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, kHelpOption))
                continue;
            if (match[1].matched)
                helped.insert(match[1].str().substr(0, 2));
            helped.insert(match[2]);
        }
        EXPECT_FALSE(helped.empty()) << help.out;
        EXPECT_EQ(paged, helped);
    }
}

TEST(PackageTest, UnpackedCheckhostListsTheUnpackedModules)
{
    Unpacked tree;
    Outcome list = run(shell_quote(tree / "usr/bin/checkhost") + " --list");
    EXPECT_EQ(list.status, 0) << list.err;
    const std::string modules = tree / kModuleDir;
    EXPECT_NE(list.out.find("gpu_backend_check 2.0\n  module:         " + modules + "/libgravik.so.0\n"),
              std::string::npos)
        << list.out << list.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(modules + "/libvelmar_checker.so.0"));
    if (product_module_ready()) {
        EXPECT_NE(list.out.find("velmar_app_check 1.0\n  module:         " + modules + "/libvelmar_checker.so.0\n"),
                  std::string::npos)
            << list.out << list.err;
        EXPECT_EQ(list.err, "");
    }
}

TEST(PackageTest, UnpackedChecksRunAndGiveTheirDocuments)
{
    // No OpenCL platform, no Level Zero driver and one Velmar package in a
    // private dpkg database: the same documents in every run.
    Unpacked tree;
    TempDir vendors, dpkgRoot;
    DpkgDatabase packages(dpkgRoot.path);
    std::string error;
    ASSERT_TRUE(packages.Install({{"zarvo-velmar-runtime", "2021.4.0-3561", "Velmar Runtime for Linux"}}, error))
        << error;
    const std::string env =
        "OCL_ICD_VENDORS=" + shell_quote(vendors.path) + " DPKG_ROOT=" + shell_quote(packages.Root()) + " ";
    Outcome gravik = run(env + shell_quote(tree / "usr/bin/gravik"));
    Outcome all = run(env + shell_quote(tree / "usr/bin/checkhost") + " --json");
    Json program(gravik.out), documents(all.out);
    ASSERT_NE(program.root, nullptr) << gravik.out << gravik.err;
    ASSERT_NE(documents.root, nullptr) << all.out << all.err;

    // The module's document is the program's, section for section.
    json_object* gpu = JsonNode::GetObject(documents.root, "checks/gpu_backend_check/document");
    ASSERT_NE(gpu, nullptr) << all.out;
    EXPECT_TRUE(json_object_equal(gpu, program.root)) << all.out << "\n" << gravik.out;
    json_object* sections = JsonNode::GetObject(program.root, "Value/GPU/Value");
    ASSERT_NE(sections, nullptr) << gravik.out;
    for (const char* section : {"Level Zero Drivers", "OpenCL Drivers"})
        EXPECT_TRUE(json_object_object_get_ex(sections, section, nullptr)) << section << ": " << gravik.out;

    if (!product_module_ready())
        return;
    // The product check finds the package and judges it with the installed
    // database, which it opens from the folder it runs in.
    json_object* dependency =
        JsonNode::GetObject(documents.root, "checks/velmar_app_check/document/Value/APP/Value/Velmar Product Dependency");
    ASSERT_NE(dependency, nullptr) << all.out << all.err;
    const std::string text = json_object_to_json_string(dependency);
    EXPECT_EQ(text.find("Cannot open Dependency Map database"), std::string::npos) << text;
}

// The installed program finds the replay drivers the package ships and
// replays a capture made on another machine.
TEST(PackageTest, UnpackedGravikReplaysACapture)
{
    Unpacked tree;
    const std::string capture = std::string(DIAG_CAPTURE_FIXTURES) + "/rusticl";
    Outcome replayed = run("env -u OCL_ICD_VENDORS -u ZE_ENABLE_ALT_DRIVERS -u LD_LIBRARY_PATH " +
                           shell_quote(tree / "usr/bin/gravik") + " --replay " + shell_quote(capture + ".json"));
    EXPECT_EQ(replayed.status, 3) << replayed.err;
    EXPECT_EQ(replayed.err, "");
    std::ifstream kept(capture + ".document", std::ios::binary);
    EXPECT_EQ(replayed.out, std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()));
}

TEST(PackageTest, LintianReportsNoWarningsOrErrors)
{
    // Info tags are shown too: the hardening ones say a build missed
    // Debian's flags.
    Outcome lintian = run("lintian --fail-on error,warning --display-info " + shell_quote(kPackage) + " 2>&1");
    EXPECT_EQ(lintian.status, 0) << lintian.out;
    static const std::regex kReported("(^|\n)[EW]: |hardening-");
    EXPECT_FALSE(std::regex_search(lintian.out, kReported)) << lintian.out;
}

TEST(PackageTest, ChangelogAndCopyrightAreWhereDebianWantsThem)
{
    Unpacked tree;
    const std::string doc = tree / "usr/share/doc/gpu-stack-diagnostics/";
    Outcome changelog = run("gzip -dc " + shell_quote(doc + "changelog.gz") + " | dpkg-parsechangelog -l - -S Version");
    EXPECT_EQ(trimmed(changelog.out), DIAG_PACKAGE_VERSION) << changelog.err;
    EXPECT_EQ(run("head -1 " + shell_quote(doc + "copyright")).out,
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n");
}

TEST(PackageTest, BashCompletionOffersOptionsValuesAndCheckNames)
{
    Unpacked tree;
    const struct {
        std::vector<std::string> words;
        const char* offered;
    } cases[] = {
        {{"--co"}, "--compat-db --color"},
        {{"--color", "a"}, "auto always"},
        {{"--check", "gpu"}, "gpu_backend_check gpu_stack_check"},
        {{"--accept", "gpu"}, "gpu_backend_check/ gpu_stack_check/"},
        {{"--json", "--br"}, "--brief"},
        {{"--ex"}, "--expect"},
    };
    for (const auto& c : cases) {
        std::string words = shell_quote(tree / "usr/bin/checkhost");
        for (const std::string& word : c.words)
            words += " " + shell_quote(word);
        const std::string script = "source " + shell_quote(tree / "usr/share/bash-completion/completions/checkhost") +
                                   " && COMP_WORDS=(" + words + ") && COMP_CWORD=" + std::to_string(c.words.size()) +
                                   " && _checkhost && echo ${COMPREPLY[*]}";
        Outcome completion = run("bash -c " + shell_quote(script));
        EXPECT_EQ(trimmed(completion.out), c.offered) << words << "\n" << completion.err;
    }
}

TEST(PackageTest, InstallEnablesTheTimerAndPurgeLeavesNothingBehind)
{
    HostRoot host;
    Outcome install = host.dpkg("-i " + shell_quote(kPackage));
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(host.package(), "ii " DIAG_PACKAGE_VERSION);
    EXPECT_EQ(host.conffiles(), "");
    EXPECT_FALSE(host.has(kOperatorDir)) << "the operator's folder is made by the operator";
    ASSERT_TRUE(host.has(kTimerLink));
    EXPECT_EQ(std::filesystem::read_symlink(host / kTimerLink), kUnitDir + "gpu-stack-diagnostics.timer");

    // What runs leave: the metrics, the cache of earlier versions' service,
    // and a file of the operator's.
    host.write(kMetricsFile, "checkhost_status 0\n");
    host.write(kCacheDir + "/pocl/tempfile_1", "");
    host.write(kOperatorDir + "/expect", "opencl devices >= 0\n");

    // Removed, nothing serves the last verdict; the timer stays enabled
    // until the package is purged, as with every Debian unit.
    Outcome remove = host.dpkg("-r " DIAG_PACKAGE_NAME);
    ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
    EXPECT_EQ(host.package().substr(0, 2), "rc");
    EXPECT_FALSE(host.has("/usr/bin/checkhost"));
    EXPECT_FALSE(host.has(kMetricsFile));
    EXPECT_TRUE(host.has(kTimerLink));

    Outcome purge = host.dpkg("-P " DIAG_PACKAGE_NAME);
    ASSERT_EQ(purge.status, 0) << purge.out << purge.err;
    EXPECT_EQ(host.package(), "");
    for (const std::string& gone : {kTimerLink, kCacheDir, kMetricsFile,
                                    std::string("/var/lib/systemd/deb-systemd-helper-enabled/timers.target.wants/"
                                                "gpu-stack-diagnostics.timer")})
        EXPECT_FALSE(host.has(gone)) << gone;
    EXPECT_EQ(host.read(kOperatorDir + "/expect"), "opencl devices >= 0\n");
}

TEST(PackageTest, UpgradeFromThePreviousReleaseKeepsTheOperatorsEditsWithoutAsking)
{
    // The previous release shipped the accept and expect files as conffiles;
    // the operator edited some of them.
    const struct {
        const char* name;
        std::vector<std::string> edited;
    } cases[] = {
        {"expect edited", {"expect"}},
        {"both edited", {"accept", "expect"}},
        {"none edited", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRoot host;
        Outcome previous = host.dpkg("-i " + shell_quote(DIAG_PREVIOUS_PACKAGE_FILE));
        ASSERT_EQ(previous.status, 0) << previous.out << previous.err;
        ASSERT_EQ(host.package(), "ii 0.1.0");
        std::map<std::string, std::string> kept;
        for (const std::string& name : c.edited) {
            kept[name] = host.read(kOperatorDir + "/" + name) + "# " + name + " of this host\n";
            host.write(kOperatorDir + "/" + name, kept[name]);
        }
        // The operator enabled the timer by hand; its runs left PoCL's files.
        std::filesystem::create_directories(std::filesystem::path(host / kTimerLink).parent_path());
        std::filesystem::create_symlink("/usr/lib/systemd/system/gpu-stack-diagnostics.timer", host / kTimerLink);
        host.write(kCacheDir + "/pocl/tempfile_1", "");

        Outcome upgrade = host.dpkg("-i " + shell_quote(kPackage));
        ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
        EXPECT_EQ(host.package(), "ii " DIAG_PACKAGE_VERSION);
        EXPECT_EQ(host.conffiles(), "") << "dpkg no longer tracks the operator's files";
        for (const std::string name : {"accept", "expect"}) {
            const std::string path = kOperatorDir + "/" + name;
            if (kept.count(name))
                EXPECT_EQ(host.read(path), kept[name]) << path;
            else
                EXPECT_FALSE(host.has(path)) << "an unchanged example goes: " << path;
            for (const char* leftover : {".dpkg-bak", ".dpkg-backup", ".dpkg-remove", ".dpkg-dist", ".dpkg-old"})
                EXPECT_FALSE(host.has(path + leftover)) << path << leftover;
        }
        EXPECT_FALSE(host.has(kCacheDir));
        // No file of the operator's left: no empty folder either.
        EXPECT_EQ(host.has(kOperatorDir), !c.edited.empty());
        // The units moved from /usr/lib to /lib, the same folder here: dpkg
        // must not remove the new files as the old ones.
        for (const std::string unit : {"gpu-stack-diagnostics.service", "gpu-stack-diagnostics.timer"})
            EXPECT_TRUE(std::filesystem::is_regular_file(host / (kUnitDir + unit))) << unit;
        // The timer stays enabled: the link points at the unit inside the root.
        ASSERT_TRUE(host.has(kTimerLink));
        EXPECT_TRUE(std::filesystem::is_regular_file(host / std::filesystem::read_symlink(host / kTimerLink).string()));

        // Purged, the package forgets the timer; the operator's files stay.
        Outcome purge = host.dpkg("-P " DIAG_PACKAGE_NAME);
        ASSERT_EQ(purge.status, 0) << purge.out << purge.err;
        EXPECT_FALSE(host.has(kTimerLink));
        for (const auto& [name, text] : kept)
            EXPECT_EQ(host.read(kOperatorDir + "/" + name), text) << name;
        EXPECT_EQ(host.has(kOperatorDir), !c.edited.empty());
    }
}

TEST(PackageTest, OperatorFilesSurviveReinstallAndUpgradeAndArePreferred)
{
    HostRoot host;
    const std::string install = "-i ";
    ASSERT_EQ(host.dpkg(install + shell_quote(kPackage)).status, 0);

    // The operator accepts a finding, states one rule and brings a database
    // of their own.
    const std::string etc = host / kOperatorDir;
    const std::string accept = "gpu_backend_check/GPU/Level Zero Drivers\n";
    const std::string expect = "opencl devices >= 0\n";
    host.write(kOperatorDir + "/accept", accept);
    host.write(kOperatorDir + "/expect", expect);
    const std::string operatorDb = etc + "/compatibility_map.db";
    Outcome filled = run("sqlite3 " + shell_quote(operatorDb) + " " +
                         shell_quote(".read " + std::string(TEST_SOURCE_DIR) + "/../products/compatibility_map.sql") +
                         " " + shell_quote("INSERT INTO OS (Name) VALUES ('Debian 12');"));
    ASSERT_EQ(filled.status, 0) << filled.err;
    const std::string database_bytes = host.read(kOperatorDir + "/compatibility_map.db");

    // A reinstall, then an upgrade to a later version of the same files.
    ASSERT_EQ(host.dpkg(install + shell_quote(kPackage)).status, 0);
    TempDir repack;
    ASSERT_EQ(run("dpkg-deb -R " + shell_quote(kPackage) + " " + shell_quote(repack.path + "/p")).status, 0);
    ASSERT_EQ(run("sed -i 's/^Version: .*/Version: " DIAG_PACKAGE_VERSION "+1/' " +
                  shell_quote(repack.path + "/p/DEBIAN/control"))
                  .status,
              0);
    Outcome built = run("dpkg-deb -b " + shell_quote(repack.path + "/p") + " " + shell_quote(repack.path + "/new.deb"));
    ASSERT_EQ(built.status, 0) << built.err;
    Outcome upgrade = host.dpkg(install + shell_quote(repack.path + "/new.deb"));
    ASSERT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
    EXPECT_EQ(host.package(), "ii " DIAG_PACKAGE_VERSION "+1");
    EXPECT_EQ(host.read(kOperatorDir + "/accept"), accept);
    EXPECT_EQ(host.read(kOperatorDir + "/expect"), expect);
    EXPECT_EQ(host.read(kOperatorDir + "/compatibility_map.db"), database_bytes);

    // The installed checkhost reads both; --compat-db still wins.
    TempDir vendors;
    const std::string env = "OCL_ICD_VENDORS=" + shell_quote(vendors.path) + " CHECKHOST_CONFIG_DIR=" + shell_quote(etc) + " ";
    const std::string checkhost = shell_quote(host / "/usr/bin/checkhost");
    Outcome preferred = run(env + checkhost + " --json --check gpu_backend_check");
    Json all(preferred.out);
    ASSERT_NE(all.root, nullptr) << preferred.out << preferred.err;
    EXPECT_EQ(json_object_get_string(JsonNode::GetObject(all.root, "compatibility_database/path")), operatorDb);
    EXPECT_TRUE(json_object_get_boolean(JsonNode::GetObject(all.root, "compatibility_database/has_rows")));
    EXPECT_STREQ(json_object_to_json_string(JsonNode::GetObject(all.root, "accepted")),
                 "[ \"gpu_backend_check\\/GPU\\/Level Zero Drivers\" ]");
    EXPECT_EQ(json_object_array_length(JsonNode::GetObject(all.root, "expectations")), 1u) << preferred.out;
    const std::string shipped = host / ("/usr/" + std::string(DIAG_MODULE_DIR) + "/compatibility_map.db");
    Outcome given = run(env + checkhost + " --json --check gpu_backend_check --compat-db " + shell_quote(shipped));
    Json other(given.out);
    ASSERT_NE(other.root, nullptr) << given.out << given.err;
    EXPECT_EQ(json_object_get_string(JsonNode::GetObject(other.root, "compatibility_database/path")), shipped);
    EXPECT_FALSE(json_object_get_boolean(JsonNode::GetObject(other.root, "compatibility_database/has_rows")));
}

// On a node without the node exporter's package its text-file folder is
// not there: systemd, asked about the unit's conditions in a mount namespace
// where /var/lib/prometheus is empty, skips the run rather than fail it
// every 15 minutes; with the folder it runs. The condition names the folder
// the command writes into. A tmpfs over /var/lib stands for the node's.
TEST(PackageTest, ServiceIsSkippedWhereTheNodeExportersFolderIsMissing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    Unpacked tree;
    const std::string service = run("cat " + shell_quote(tree / "lib/systemd/system/gpu-stack-diagnostics.service")).out;
    std::smatch condition, command;
    ASSERT_TRUE(std::regex_search(service, condition, std::regex("\nConditionPathIsDirectory=([^\n]*)\n"))) << service;
    ASSERT_TRUE(std::regex_search(service, command, std::regex("\nExecStart=/usr/bin/checkhost [^\n]*--prometheus ([^ \n]*)")))
        << service;
    const std::string folder = condition[1];
    EXPECT_EQ(std::filesystem::path(command[1].str()).parent_path().string(), folder);
    const struct {
        const char* what;
        const char* make; // inside the namespace, after /var/lib is emptied
        int status;
        const char* says;
    } kRows[] = {
        {"without the node exporter", "true", 1, "Conditions failed."},
        {"with the node exporter", "mkdir -p \"$1\"", 0, "Conditions succeeded."},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        Outcome asked = run("unshare -m --propagation private sh -c " +
                            shell_quote(std::string("mount -t tmpfs none /var/lib && ") +
                                        row.make + " && exec systemd-analyze condition \"ConditionPathIsDirectory=$1\" 2>&1") +
                            " sh " + shell_quote(folder));
        EXPECT_EQ(asked.status, row.status) << asked.out << asked.err;
        EXPECT_NE(asked.out.find(row.says), std::string::npos) << asked.out;
    }
}

TEST(PackageTest, ServiceRunsCheckhostIntoTheNodeExportersFolder)
{
    // The unit's command, run from the unpacked tree into a test folder in
    // place of /var/lib/prometheus/node-exporter/, with PoCL as the OpenCL
    // driver and the unit's environment, its runtime folder (%t) a test
    // folder too.
    Unpacked tree;
    TempDir textfiles, runtime, home;
    const std::string units = tree / "lib/systemd/system/";
    const std::string service = run("cat " + shell_quote(units + "gpu-stack-diagnostics.service")).out;
    std::smatch command, environment;
    ASSERT_TRUE(std::regex_search(service, command, std::regex("\nExecStart=(/usr/bin/checkhost [^\n]*)\n"))) << service;
    EXPECT_NE(service.find("\nSuccessExitStatus=1 2 3\n"), std::string::npos) << service;
    // PoCL's cache lives in the folder systemd makes for the run and
    // removes after it, so its files do not pile up.
    EXPECT_NE(service.find("\nRuntimeDirectory=gpu-stack-diagnostics\n"), std::string::npos) << service;
    ASSERT_TRUE(std::regex_search(service, environment,
                                  std::regex("\nEnvironment=POCL_CACHE_DIR=%t(/gpu-stack-diagnostics/[^\n]*)\n")))
        << service;
    const std::string exporterFolder = "/var/lib/prometheus/node-exporter/";
    std::string line = command[1];
    ASSERT_NE(line.find(exporterFolder), std::string::npos) << line;
    line.replace(line.find(exporterFolder), exporterFolder.size(), textfiles.path + "/");
    line.replace(0, std::string("/usr/bin/checkhost").size(), shell_quote(tree / "usr/bin/checkhost"));
    Outcome ran = run("OCL_ICD_VENDORS=/etc/OpenCL/vendors/pocl.icd HOME=" + shell_quote(home.path) +
                      " XDG_CACHE_HOME= POCL_CACHE_DIR=" + shell_quote(runtime.path + environment[1].str()) + " " + line);
    EXPECT_GE(ran.status, 0);
    EXPECT_LE(ran.status, 3) << ran.err;
    EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(textfiles.path + "/gpu-stack-diagnostics.prom"));
    EXPECT_FALSE(std::filesystem::is_empty(runtime.path)) << "PoCL wrote nothing into its cache folder";
    EXPECT_TRUE(std::filesystem::is_empty(home.path)) << "PoCL wrote into the home folder";

    // Like Debian's node exporter collectors: at boot, then every 15 minutes.
    const std::string timer = run("cat " + shell_quote(units + "gpu-stack-diagnostics.timer")).out;
    EXPECT_NE(timer.find("\n[Timer]\nOnBootSec=0\nOnUnitActiveSec=15min\n"), std::string::npos) << timer;
    EXPECT_NE(timer.find("\n[Install]\nWantedBy=timers.target\n"), std::string::npos) << timer;
}
