// The access layer against the kernel's own answers: render nodes made with
// mknod below the test root, opened as nobody with and without the owning
// group (setpriv, in a private mount namespace); an immutable file on ext4
// for a refusal that the mode does not explain; the jobs' user judged by
// mode and group membership while the probe runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// A test root that nobody can enter: the bus of tests/fixtures/stack/pair
// (two GPUs on i915 with renderD128 and renderD129) and, unless told not
// to, those two nodes in dev/dri, made with mknod (the numbers of
// /dev/null), group video, mode 0660.
class StackRoot {
public:
    explicit StackRoot(bool withNodes = true)
    {
        std::filesystem::permissions(root_.path, std::filesystem::perms(0755));
        // A copy, not a link: nobody must read it wherever the checkout lies.
        std::filesystem::copy(kFixtures + "/pair/sys", root_.path + "/sys",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        std::filesystem::create_directories(Dri());
        if (!withNodes)
            return;
        for (const char* name : {"renderD128", "renderD129"}) {
            const std::string node = Dri() + "/" + name;
            made_ = made_ && mknod(node.c_str(), S_IFCHR | 0660, makedev(1, 3)) == 0 &&
                    chown(node.c_str(), 0, kVideo) == 0 && chmod(node.c_str(), 0660) == 0;
        }
    }
    std::string Path() const { return root_.path; }
    std::string Dri() const { return root_.path + "/dev/dri"; }
    bool Made() const { return made_; }

private:
    TempDir root_;
    bool made_ = true;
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
    const char* user;    // UID:GID for setpriv; "" runs as root
    const char* jobUser; // GPUWHY_JOB_USER; "" for none
    bool nobodyInVideo;  // /etc/group lists nobody in video
    const char* result;  // its "Access result"
    const char* status;  // of Render node # 0
    const char* message; // its message; "" for none
    const char* remedy;  // "" for none
    const char* cause;   // the sentence at the top; "": it names no render node
};

const AccessRow kRows[] = {
    {"nobody outside the group: EACCES", "65534:65534", "", false, "denied", "FAIL",
     "renderD128 cannot be opened by user nobody (group video, mode 0660)", "Add nobody to group video.",
     "2 GPUs on the bus (8086:56a0), driver i915 bound to both; renderD128 and renderD129 cannot be opened by user "
     "nobody (group video, mode 0660): add nobody to group video"},
    {"nobody with the group", "65534:44", "", false, "opens", "INFO", "", "", ""},
    {"root, jobs run as nobody outside the group", "", "nobody", false, "denied", "FAIL",
     "renderD128 cannot be opened by user nobody (group video, mode 0660)", "Add nobody to group video.",
     "2 GPUs on the bus (8086:56a0), driver i915 bound to both; renderD128 and renderD129 cannot be opened by user "
     "nobody (group video, mode 0660): add nobody to group video"},
    {"root, jobs run as nobody in the group", "", "nobody", true, "opens", "INFO", "", "", ""},
};

TEST(StackAccessTest, RenderNodesOpenedByTheKernelsRules)
{
    REQUIRE_ROOT_AND_NAMESPACES();
    StackRoot root;
    ASSERT_TRUE(root.Made());
    TempDir etc;
    {
        std::ifstream in("/etc/group");
        std::ofstream out(etc.path + "/group");
        for (std::string line; std::getline(in, line);)
            out << (line.rfind("video:", 0) == 0 ? "video:x:44:nobody" : line) << "\n";
    }
    for (const AccessRow& row : kRows) {
        SCOPED_TRACE(row.label);
        NamespaceSetup inside;
        inside.user = row.user;
        if (row.nobodyInVideo)
            inside.binds.emplace_back(etc.path + "/group", "/etc/group");
        std::vector<std::string> environment{"GPUWHY_TEST_ROOT=" + root.Path()};
        if (*row.jobUser != '\0')
            environment.push_back(std::string("GPUWHY_JOB_USER=") + row.jobUser);
        int status = -1;
        Json document(run_gpuwhy(environment, status, &inside));
        ASSERT_NE(document.root, nullptr);
        EXPECT_EQ(node_status(document.root, "Access/Render node # 0"), row.status);
        EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Access result"), row.result);
        EXPECT_EQ(node_message(document.root, "Access/Render node # 0"), row.message);
        EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Remedy"), row.remedy);
        EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Who can open"),
                  std::string("owner root, group video (") + (row.nobodyInVideo ? "members nobody" : "no listed members") +
                      "), mode 0660");
        // Other layers may add their own problems (no Level Zero driver here).
        if (*row.cause != '\0') {
            EXPECT_EQ(node_value(document.root, "Cause"), row.cause);
            EXPECT_EQ(node_status(document.root, "Cause"), row.status);
        } else {
            EXPECT_EQ(node_value(document.root, "Cause").find("renderD"), std::string::npos);
        }
    }
}

// A node whose mode lets everyone in and that the kernel still refuses, as a
// device cgroup or a security module does: an immutable file on ext4 stands
// in for it (device nodes take no such flag).
TEST(StackAccessTest, RefusalThatTheModeDoesNotExplain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "chattr +i needs root";
    StackRoot root(false);
    const std::string node = root.Dri() + "/renderD128";
    std::ofstream(node).put('\n');
    ASSERT_EQ(chmod(node.c_str(), 0666), 0);
    std::string output;
    ASSERT_EQ(run_command(("chattr +i " + shell_quote(node) + " 2>&1").c_str(), output, "no pipe"), 0) << output;
    int status = -1;
    const std::string text = run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path()}, status);
    run_command(("chattr -i " + shell_quote(node)).c_str(), output, "no pipe");
    Json document(text);
    EXPECT_EQ(node_status(document.root, "Access/Render node # 0"), "FAIL");
    EXPECT_EQ(node_message(document.root, "Access/Render node # 0"),
              "renderD128 cannot be opened by user root although its mode allows it (group root, mode 0666): a "
              "device cgroup or a security module refuses it");
    EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Opens for reading and writing"),
              "no, as user root: EPERM: Operation not permitted");
    EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Access result"), "blocked");
    EXPECT_EQ(node_value(document.root, "Access/Render node # 0/Remedy").rfind("Allow the device c ", 0), 0u);
    // renderD129 is in sysfs only.
    EXPECT_EQ(node_message(document.root, "Access/Render node # 1"),
              "renderD129 is known to the kernel but missing from /dev/dri");
}

TEST(StackAccessTest, JobUserUnknownHereIsSaid)
{
    StackRoot root(false);
    int status = -1;
    Json document(run_gpuwhy({"GPUWHY_TEST_ROOT=" + root.Path(), "GPUWHY_JOB_USER=no-such-user-here"}, status));
    EXPECT_EQ(node_status(document.root, "Access/Job user"), "WARNING");
    EXPECT_EQ(node_message(document.root, "Access/Job user"), "no user no-such-user-here on this machine");
}

} // namespace
