// The access layer against the kernel's own answers, one machine a row:
// device nodes made with mknod below the test root, opened as nobody with
// and without the owning group (setpriv, in a private mount namespace), ACLs
// set with setfacl, a nodev bind mount, numbers that are not the kernel's, a
// node with no device behind it (c 226:N has no driver on a kernel without
// DRM: a real ENXIO), an immutable file on ext4 for a refusal that the mode
// does not explain; the jobs' user judged while the probe runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json_document.h"
#include "stack_run.h"
#include "temp_dir.h"

namespace {

const std::string kFixtures = STACK_FIXTURES;
// The machine's video group; the render nodes of these tests belong to it.
constexpr gid_t kVideo = 44;

// One node below dev/dri. The GPU's sysfs gives it the numbers sysfs names,
// or its own when sysfs is "".
struct NodeSpec {
    const char* name;
    unsigned major = 1, minor = 3; // /dev/null's: opens for anyone the kernel lets in
    mode_t mode = 0660;
    gid_t group = kVideo;
    const char* acl = "";   // setfacl -m argument; "" for none
    const char* sysfs = ""; // the kernel's numbers for it
    bool immutable = false; // a regular file with chattr +i: EPERM, as a device cgroup answers
};

const std::vector<NodeSpec> kTwoNodes = {{"renderD128"}, {"renderD129"}};

std::string run_quietly(const std::string& command)
{
    std::string output;
    const int status = run_command((command + " 2>&1").c_str(), output, "no pipe");
    return status == 0 ? "" : command + ": " + output;
}

// A test root that nobody can enter: the bus of tests/fixtures/stack/pair
// (two GPUs on i915 with renderD128 and renderD129) and the nodes named.
class StackRoot {
public:
    explicit StackRoot(const std::vector<NodeSpec>& nodes = kTwoNodes)
    {
        std::filesystem::permissions(root_.path, std::filesystem::perms(0755));
        // A copy, not a link: nobody must read it wherever the checkout lies.
        std::filesystem::copy(kFixtures + "/pair/sys", root_.path + "/sys",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        std::filesystem::create_directories(Dri());
        for (const NodeSpec& spec : nodes)
            Make(spec);
    }
    ~StackRoot()
    {
        for (const std::string& path : immutable_)
            run_quietly("chattr -i " + shell_quote(path));
    }
    std::string Path() const { return root_.path; }
    std::string Dri() const { return root_.path + "/dev/dri"; }
    // What could not be made; empty when all was.
    const std::string& Error() const { return error_; }

private:
    void Make(const NodeSpec& spec)
    {
        const std::string node = Dri() + "/" + spec.name;
        const std::string numbers = *spec.sysfs != '\0' ? spec.sysfs : std::to_string(spec.major) + ":" + std::to_string(spec.minor);
        const char* gpu = std::string(spec.name) == "renderD128" ? "0000:03:00.0" : "0000:04:00.0";
        std::ofstream(root_.path + "/sys/devices/pci0000:00/" + gpu + "/drm/" + spec.name + "/dev") << numbers << "\n";
        if (spec.immutable) {
            std::ofstream(node).put('\n');
            if (chmod(node.c_str(), spec.mode) != 0)
                error_ += "chmod " + node;
            error_ += run_quietly("chattr +i " + shell_quote(node));
            immutable_.push_back(node);
            return;
        }
        if (mknod(node.c_str(), S_IFCHR | spec.mode, makedev(spec.major, spec.minor)) != 0 ||
            chown(node.c_str(), 0, spec.group) != 0 || chmod(node.c_str(), spec.mode) != 0)
            error_ += "mknod " + node + ": " + std::strerror(errno) + "\n";
        if (*spec.acl != '\0')
            error_ += run_quietly("setfacl -m " + shell_quote(spec.acl) + " " + shell_quote(node));
    }

    TempDir root_;
    std::string error_;
    std::vector<std::string> immutable_;
};

#define REQUIRE_ROOT_AND_NAMESPACES()                                                                             \
    do {                                                                                                          \
        if (geteuid() != 0)                                                                                       \
            GTEST_SKIP() << "making device nodes and switching users needs root";                               \
        std::string why;                                                                                          \
        ASSERT_TRUE(namespaces_available(why)) << why;                                                            \
    } while (false)

struct AccessRow {
    const char* label;
    std::vector<NodeSpec> nodes;
    const char* user;    // UID:GID for setpriv; "" runs as root
    const char* jobUser; // GPUWHY_JOB_USER; "" for none
    bool nobodyInVideo;  // /etc/group lists nobody in video
    bool nodev;          // dev is remounted nodev
    const char* at;      // the node judged: "Render node # 0"
    const char* result;  // its "Access result"
    const char* status;  // its status
    const char* message; // part of its message ("" for none at all)
    const char* remedy;  // part of its remedy ("" for none at all)
    const char* cause;   // part of the sentence at the top; "": it names no node
    std::vector<const char*> never; // words that neither the Cause nor any remedy may hold
};

const char kPair[] = "2 GPUs on the bus (8086:56a0), driver i915 bound to both; ";

const AccessRow kRows[] = {
    {"nobody outside the group: EACCES", kTwoNodes, "65534:65534", "", false, false, "Render node # 0", "denied",
     "FAIL", "renderD128 cannot be opened by user nobody (root:video, mode 0660)", "Add nobody to group video.",
     "renderD128 and renderD129 cannot be opened by user nobody (root:video, mode 0660): add nobody to group video",
     {"group root"}},
    {"nobody with the group", kTwoNodes, "65534:44", "", false, false, "Render node # 0", "opens", "INFO", "", "", "",
     {}},
    {"root, jobs run as nobody outside the group", kTwoNodes, "", "nobody", false, false, "Render node # 0", "denied",
     "FAIL", "renderD128 cannot be opened by user nobody (root:video, mode 0660)", "Add nobody to group video.",
     "renderD128 and renderD129 cannot be opened by user nobody (root:video, mode 0660): add nobody to group video",
     {}},
    {"root, jobs run as nobody in the group", kTwoNodes, "", "nobody", true, false, "Render node # 0", "opens", "INFO",
     "", "", "", {}},
    // The group's bits decide for a member, the owner's never do.
    {"0640 in a group the job user is in", {{"renderD128", 1, 3, 0640}, {"renderD129", 1, 3, 0640}}, "", "nobody", true,
     false, "Render node # 0", "denied", "FAIL", "cannot be opened by user nobody (root:video, mode 0640)",
     "Let group video read and write /dev/dri/renderD128 (a udev rule with MODE=\"0660\").", "let group video read and write",
     {"add nobody", "group root"}},
    {"0640, opened by a member", {{"renderD128", 1, 3, 0640}, {"renderD129", 1, 3, 0640}}, "65534:44", "", false, false,
     "Render node # 0", "denied", "FAIL", "cannot be opened by user nobody (root:video, mode 0640)",
     "Let group video read and write /dev/dri/renderD128 (a udev rule with MODE=\"0660\").",
     "let group video read and write", {"group root"}},
    // Left to root by a missing udev rule: the fix is the rule and the render group.
    {"0600 root:root, opened by nobody", {{"renderD128", 1, 3, 0600, 0}, {"renderD129", 1, 3, 0600, 0}}, "65534:65534",
     "", false, false, "Render node # 0", "denied", "FAIL", "cannot be opened by user nobody (root:root, mode 0600)",
     "GROUP=\"render\", MODE=\"0660\") and add nobody to group render.", "give the render nodes to group render",
     {"group root", "Add nobody to group"}},
    {"0600 root:root, judged for the job user", {{"renderD128", 1, 3, 0600, 0}, {"renderD129", 1, 3, 0600, 0}}, "",
     "nobody", false, false, "Render node # 0", "denied", "FAIL", "(root:root, mode 0600)",
     "and add nobody to group render.", "give the render nodes to group render", {"group root"}},
    // An ACL as systemd-logind and admins set it: the kernel honours it.
    {"an ACL grants nobody", {{"renderD128", 1, 3, 0660, kVideo, "u:nobody:rw"}, {"renderD129", 1, 3, 0660, kVideo, "u:nobody:rw"}},
     "65534:65534", "", false, false, "Render node # 0", "opens", "INFO", "", "", "", {}},
    {"an ACL grants the job user", {{"renderD128", 1, 3, 0660, kVideo, "u:nobody:rw"}, {"renderD129", 1, 3, 0660, kVideo, "u:nobody:rw"}},
     "", "nobody", false, false, "Render node # 0", "opens", "INFO", "", "", "", {}},
    {"an ACL refuses nobody, the mode would not", {{"renderD128", 1, 3, 0666, kVideo, "u:nobody:-"}, {"renderD129", 1, 3, 0666, kVideo, "u:nobody:-"}},
     "65534:44", "", false, false, "Render node # 0", "denied", "FAIL", "its ACL entry for nobody refuses it",
     "setfacl -m u:nobody:rw /dev/dri/renderD128", "its ACL entry for nobody refuses it", {"group root", "Add nobody"}},
    {"an ACL refuses the job user", {{"renderD128", 1, 3, 0666, kVideo, "u:nobody:-"}, {"renderD129", 1, 3, 0666, kVideo, "u:nobody:-"}},
     "", "nobody", true, false, "Render node # 0", "denied", "FAIL", "its ACL entry for nobody refuses it",
     "setfacl -m u:nobody:rw", "its ACL entry for nobody refuses it", {"Add nobody"}},
    // In group video on paper, started before: the process carries only nogroup.
    {"a group the process has not picked up", kTwoNodes, "65534:65534", "", true, false, "Render node # 0", "denied",
     "FAIL", "user nobody is in group video, but this process does not carry it",
     "Start the process again so that it picks up group video (log in again, restart the job daemon): user nobody is "
     "in groups nogroup and video, this process carries nogroup.",
     "start the process again", {"Add nobody", "group root"}},
    // No device behind the node: no group fixes that, for root or the job user.
    {"stale nodes: ENXIO", {{"renderD128", 226, 128}, {"renderD129", 226, 129}}, "", "nobody", false, false,
     "Render node # 0", "gone", "FAIL", "renderD128 has no device behind it (ENXIO",
     "Check the kernel's log for the GPU of /dev/dri/renderD128", "a stale node, or a GPU unplugged or fallen off the bus",
     {"group", "Add "}},
    {"stale nodes, opened by a member", {{"renderD128", 226, 128}, {"renderD129", 226, 129}}, "65534:44", "", false,
     false, "Render node # 1", "gone", "FAIL", "renderD129 has no device behind it (ENXIO", "remove a stale node",
     "renderD128 has no device behind it", {"group"}},
    // EACCES where owner, group, mode and ACL allow: the mount refuses.
    {"a nodev mount", {{"renderD128", 1, 3, 0666}, {"renderD129", 1, 3, 0666}}, "", "", false, true, "Render node # 0",
     "blocked", "FAIL", "although owner, group, mode and ACL allow it (root:video, mode 0666): ", "without nodev",
     "is mounted nodev", {"to group", "Add "}},
    {"a nodev mount, opened by a member", kTwoNodes, "65534:44", "", false, true, "Render node # 0", "blocked", "FAIL",
     "/dev is mounted nodev", "without nodev: no device node opens below a nodev mount.", "is mounted nodev",
     {"to group", "Add "}},
    // /dev/null named renderD128.
    {"numbers that are not the kernel's", {{"renderD128", 1, 3, 0666, kVideo, "", "226:128"}, {"renderD129"}}, "", "",
     false, false, "Render node # 0", "wrong_device", "FAIL",
     "renderD128 is the device c 1:3, but the kernel's renderD128 is c 226:128", "let udev make it again",
     "renderD128 is the device c 1:3, but the kernel's renderD128 is c 226:128", {"group"}},
    // A partition on purpose: the process uses what it was given.
    {"a container given one of two GPUs", {{"renderD128"}}, "", "", false, false, "Render node # 1", "not_given", "INFO",
     "renderD129 is not given to this container", "", "1 of 2 GPUs: renderD129 not given to this container",
     {"--device /dev/dri", "missing"}},
    {"a device cgroup that allows one of two GPUs", {{"renderD128"}, {"renderD129", 1, 3, 0666, 0, "", "", true}}, "",
     "", false, false, "Render node # 1", "blocked", "INFO", "renderD129 is refused by this process's device cgroup",
     "", "1 of 2 GPUs: renderD129 refused by this process's device cgroup", {"cgroup or the security module's profile"}},
    {"a container given none of its GPUs", {}, "", "", false, false, "Render node # 1", "missing", "FAIL",
     "renderD129 is known to the kernel but missing from /dev/dri", "--device /dev/dri",
     "renderD128 and renderD129 are known to the kernel but missing from /dev/dri", {"of 2 GPUs"}},
};

std::string remedies_of(json_object* document)
{
    // Every Remedy of the document, one a line.
    std::string text = json_object_to_json_string_ext(document, JSON_C_TO_STRING_PLAIN);
    std::string remedies;
    for (size_t at = text.find("\"Remedy\""); at != std::string::npos; at = text.find("\"Remedy\"", at + 1))
        remedies += text.substr(at, text.find('}', at) - at) + "\n";
    return remedies;
}

TEST(StackAccessTest, MachinesJudgedAsTheKernelDoes)
{
    REQUIRE_ROOT_AND_NAMESPACES();
    TempDir etc;
    {
        std::ifstream in("/etc/group");
        std::ofstream out(etc.path + "/group");
        for (std::string line; std::getline(in, line);)
            out << (line.rfind("video:", 0) == 0 ? "video:x:44:nobody" : line) << "\n";
    }
    for (const AccessRow& row : kRows) {
        SCOPED_TRACE(row.label);
        StackRoot root(row.nodes);
        ASSERT_EQ(root.Error(), "");
        NamespaceSetup inside;
        inside.user = row.user;
        if (row.nobodyInVideo)
            inside.binds.emplace_back(etc.path + "/group", "/etc/group");
        if (row.nodev)
            inside.nodev.push_back(root.Path() + "/dev");
        std::vector<std::string> environment{"GPUWHY_TEST_ROOT=" + root.Path()};
        if (*row.jobUser != '\0')
            environment.push_back(std::string("GPUWHY_JOB_USER=") + row.jobUser);
        int status = -1;
        Json document(run_gpuwhy(environment, status, &inside));
        ASSERT_NE(document.root, nullptr);
        const std::string at = std::string("Access/") + row.at;
        EXPECT_EQ(node_value(document.root, at + "/Access result"), row.result);
        EXPECT_EQ(node_status(document.root, at), row.status);
        const std::string message = node_message(document.root, at);
        EXPECT_TRUE(*row.message == '\0' ? message.empty() : message.find(row.message) != std::string::npos) << message;
        const std::string remedy = node_value(document.root, at + "/Remedy");
        EXPECT_TRUE(*row.remedy == '\0' ? remedy.empty() : remedy.find(row.remedy) != std::string::npos) << remedy;
        const std::string cause = node_value(document.root, "Cause");
        EXPECT_EQ(cause.rfind(kPair, 0), 0u) << cause;
        if (*row.cause != '\0')
            EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
        else
            EXPECT_EQ(cause.find("renderD"), std::string::npos) << cause;
        const std::string remedies = remedies_of(document.root);
        for (const char* word : row.never) {
            EXPECT_EQ(cause.find(word), std::string::npos) << word << " in " << cause;
            EXPECT_EQ(remedies.find(word), std::string::npos) << word << " in " << remedies;
        }
        // Root opens every node: a document judged for root says so, once.
        EXPECT_EQ(stack_node(document.root, "Access/Judged for") != nullptr, *row.user == '\0' && *row.jobUser == '\0');
    }
}

// The kernel and the check agree on ACLs, whichever way they decide: each
// node opened as nobody without its group, and judged for nobody as the
// job user of a root run.
TEST(StackAccessTest, AclJudgedAsTheKernelOpens)
{
    REQUIRE_ROOT_AND_NAMESPACES();
    const struct {
        const char* acl;
        mode_t mode;
    } kAcls[] = {
        {"u:nobody:rw", 0600}, {"u:nobody:rw,m::r", 0660}, {"g:nogroup:rw", 0600},
        {"u:nobody:r", 0666},  {"g:nogroup:-", 0666},      {"u:nobody:-,g:nogroup:rw", 0600},
    };
    for (const auto& one : kAcls) {
        SCOPED_TRACE(one.acl);
        StackRoot root({{"renderD128", 1, 3, one.mode, kVideo, one.acl}, {"renderD129"}});
        ASSERT_EQ(root.Error(), "");
        NamespaceSetup asNobody;
        asNobody.user = "65534:65534";
        int status = -1;
        Json opened(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path()}, status, &asNobody));
        NamespaceSetup asRoot;
        Json judged(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path(), "GPUWHY_JOB_USER=nobody"}, status, &asRoot));
        const std::string kernel = node_value(opened.root, "Access/Render node # 0/Opens for reading and writing");
        const std::string check = node_value(judged.root, "Access/Render node # 0/Job user nobody");
        EXPECT_EQ(kernel.rfind("yes", 0) == 0, check.rfind("may open", 0) == 0) << kernel << " / " << check;
        EXPECT_NE(node_value(judged.root, "Access/Render node # 0/Who can open").find(", ACL "), std::string::npos);
    }
}

// A node whose mode lets everyone in and that the kernel still refuses, as a
// device cgroup or a security module does, with no other GPU to use.
TEST(StackAccessTest, RefusalThatTheModeDoesNotExplain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "chattr +i needs root";
    StackRoot root({{"renderD128", 1, 3, 0666, 0, "", "", true}});
    ASSERT_EQ(root.Error(), "");
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path()}, status));
    EXPECT_EQ(node_status(document.root, "Access/Render node # 0"), "FAIL");
    EXPECT_EQ(node_message(document.root, "Access/Render node # 0"),
              "renderD128 cannot be opened by user root although its mode allows it (root:root, mode 0666): a "
              "device cgroup or a security module refuses it");
    EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Opens for reading and writing"),
              "no, as user root: EPERM: Operation not permitted");
    EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Access result"), "blocked");
    EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Remedy").rfind("Allow the device c ", 0), 0u);
    // renderD129 is in sysfs only: nothing this process can use, no partition.
    EXPECT_EQ(node_message(document.root, "Access/Render node # 1"),
              "renderD129 is known to the kernel but missing from /dev/dri");
    EXPECT_EQ(stack_node(document.root, "Access/GPUs this process can use"), nullptr);
}

// PoCL as a user who cannot write its cache folder finds no device: the
// folder is named, and no GPU or render node is blamed.
TEST(StackAccessTest, PoclCacheFolderThatTheUserCannotWrite)
{
    REQUIRE_ROOT_AND_NAMESPACES();
    StackRoot root;
    ASSERT_EQ(root.Error(), "");
    TempDir vendors;
    chmod(vendors.path.c_str(), 0755);
    std::ofstream(vendors.path + "/pocl.icd") << "/usr/lib/x86_64-linux-gnu/libpocl.so.2\n";
    TempDir cache; // root's alone (0700)
    NamespaceSetup inside;
    inside.user = "65534:44";
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path(), "OCL_ICD_VENDORS=" + vendors.path,
                              "POCL_CACHE_DIR=" + cache.path + "/kcache", "ZE_ENABLE_ALT_DRIVERS="},
                             status, &inside));
    ASSERT_NE(document.root, nullptr);
    // The kernel's answer first: PoCL really finds no device here.
    ASSERT_EQ(node_value(document.root, "OpenCL ICDs/ICD # 0/Platform # 0/Device number"), "0");
    EXPECT_EQ(node_status(document.root, "OpenCL ICDs/ICD # 0"), "WARNING");
    EXPECT_NE(node_message(document.root, "OpenCL ICDs/ICD # 0")
                  .find("its cache folder " + cache.path + "/kcache cannot be written by user nobody"),
              std::string::npos)
        << node_message(document.root, "OpenCL ICDs/ICD # 0");
    const std::string cause = node_value(document.root, "Cause");
    EXPECT_NE(cause.find("point POCL_CACHE_DIR at a folder nobody can write"), std::string::npos) << cause;
    EXPECT_EQ(cause.find("render node"), std::string::npos) << cause;
}

TEST(StackAccessTest, JobUserUnknownHereIsSaid)
{
    StackRoot root(std::vector<NodeSpec>{});
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path(), "GPUWHY_JOB_USER=no-such-user-here"}, status));
    EXPECT_EQ(node_status(document.root, "Access/Job user"), "WARNING");
    EXPECT_EQ(node_message(document.root, "Access/Job user"), "no user no-such-user-here on this machine");
}

} // namespace
