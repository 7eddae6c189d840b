#include "access_layer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "JsonNode.h"
#include "system_files.h"

namespace {

std::string user_name(uid_t uid)
{
    if (const passwd* entry = getpwuid(uid))
        return entry->pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    if (const group* entry = getgrgid(gid))
        return entry->gr_name;
    return std::to_string(gid);
}

std::vector<std::string> group_members(gid_t gid)
{
    std::vector<std::string> members;
    if (const group* entry = getgrgid(gid))
        for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member)
            members.emplace_back(*member);
    return members;
}

void name_groups(Identity& identity)
{
    for (gid_t gid : identity.groups)
        identity.groupNames.push_back(group_name(gid));
}

Identity this_process()
{
    Identity self;
    self.uid = geteuid();
    self.user = user_name(self.uid);
    self.groups.push_back(getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = getgroups(count, more.data());
        for (int i = 0; i < got; ++i)
            if (std::find(self.groups.begin(), self.groups.end(), more[static_cast<size_t>(i)]) == self.groups.end())
                self.groups.push_back(more[static_cast<size_t>(i)]);
    }
    name_groups(self);
    return self;
}

bool named_user(const std::string& name, Identity& identity, std::string& error)
{
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr) {
        error = "no user " + name + " on this machine";
        return false;
    }
    identity.user = name;
    identity.uid = entry->pw_uid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(name.c_str(), entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(name.c_str(), entry->pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    identity.groups = groups;
    name_groups(identity);
    return true;
}

// Read and write by mode, owner and group membership, as the kernel judges
// a user without privileges.
bool may_open(const Identity& user, const RenderNode& node)
{
    if (user.uid == 0)
        return true;
    mode_t bits;
    if (user.uid == node.owner)
        bits = (node.mode >> 6) & 7;
    else if (std::find(user.groups.begin(), user.groups.end(), node.group) != user.groups.end())
        bits = (node.mode >> 3) & 7;
    else
        bits = node.mode & 7;
    return (bits & 6) == 6;
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

void add_node_name(std::vector<RenderNode>& nodes, const std::string& name, bool sysfs)
{
    auto found = std::find_if(nodes.begin(), nodes.end(), [&](const RenderNode& node) { return node.name == name; });
    if (found == nodes.end()) {
        nodes.push_back(RenderNode{});
        nodes.back().name = name;
        found = nodes.end() - 1;
    }
    (sysfs ? found->inSysfs : found->inDev) = true;
}

void probe(RenderNode& node)
{
    const std::string path = system_path("/dev/dri/" + node.name);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        node.statError = errno_text(errno);
        return;
    }
    node.device = S_ISCHR(info.st_mode);
    node.owner = info.st_uid;
    node.group = info.st_gid;
    node.mode = info.st_mode;
    node.major = major(info.st_rdev);
    node.minor = minor(info.st_rdev);
    node.ownerName = user_name(node.owner);
    node.groupName = group_name(node.group);
    node.groupMembers = group_members(node.group);
    if (!node.device && !S_ISREG(info.st_mode))
        return;
    // Opened and closed, nothing more: never waits, never takes a terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    node.openError = fd >= 0 ? 0 : errno;
    if (fd >= 0)
        close(fd);
}

std::string identity_text(const Identity& identity)
{
    std::string text = identity.user + " (uid " + std::to_string(identity.uid) + "), groups ";
    return text + (identity.groupNames.empty() ? "none" : joined(identity.groupNames));
}

// Who may open the node by its mode: "owner root, group render (members
// a, b), mode 0660".
std::string who_may_open(const RenderNode& node)
{
    std::string text = "owner " + node.ownerName + ", group " + node.groupName;
    text += node.groupMembers.empty() ? " (no listed members)" : " (members " + joined(node.groupMembers) + ")";
    return text + ", mode " + octal(node.mode);
}

// What is wrong when user cannot open the node, and the fix.
Problem refused(const RenderNode& node, const std::string& user, int error)
{
    Problem problem;
    problem.status = kFail;
    problem.subject = node.name;
    const std::string where = "(group " + node.groupName + ", mode " + octal(node.mode) + ")";
    if (error == EPERM) {
        problem.what = "cannot be opened by user " + user + " although its mode allows it " + where +
                       ": a device cgroup or a security module refuses it";
        problem.remedy = "Allow the device c " + std::to_string(node.major) + ":" + std::to_string(node.minor) +
                         " in the container's device cgroup or the security module's profile.";
    } else if (((node.mode >> 3) & 6) != 6) {
        problem.what = "cannot be opened by user " + user + " " + where;
        problem.remedy = "Let group " + node.groupName + " read and write the render nodes (a udev rule with MODE=\"0660\") and add " + user + " to it.";
    } else {
        problem.what = "cannot be opened by user " + user + " " + where;
        problem.remedy = "Add " + user + " to group " + node.groupName + ".";
    }
    return problem;
}

} // namespace

AccessFacts read_access(const BusFacts& bus)
{
    AccessFacts access;
    access.self = this_process();
    if (const char* job = std::getenv("GPUWHY_JOB_USER"); job != nullptr && *job != '\0') {
        access.jobUser = job;
        named_user(access.jobUser, access.job, access.jobUserError);
    }
    std::vector<std::string> names;
    std::string error;
    if (list_folder(system_path("/dev/dri"), names, error)) {
        for (const std::string& name : names)
            if (name.compare(0, 7, "renderD") == 0)
                add_node_name(access.nodes, name, false);
    } else if (error.compare(0, 6, "ENOENT") != 0) {
        access.devError = "/dev/dri: " + error;
    }
    if (list_folder(system_path("/sys/class/drm"), names, error))
        for (const std::string& name : names)
            if (name.compare(0, 7, "renderD") == 0)
                add_node_name(access.nodes, name, true);
    for (const PciGpu& gpu : bus.gpus)
        if (!gpu.renderNode.empty())
            add_node_name(access.nodes, gpu.renderNode, true);
    std::sort(access.nodes.begin(), access.nodes.end(),
              [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
    for (RenderNode& node : access.nodes) {
        probe(node);
        if (!access.jobUser.empty() && access.jobUserError.empty() && node.statError.empty())
            node.jobAccess = may_open(access.job, node) ? 1 : 0;
    }
    return access;
}

json_object* access_group(const AccessFacts& access, Problems& problems)
{
    json_object* group = json_object_new_object();
    add_text(group, "Process user", identity_text(access.self));
    if (!access.jobUser.empty()) {
        if (access.jobUserError.empty()) {
            add_text(group, "Job user", identity_text(access.job));
        } else {
            const std::string remedy = "Name a user that exists here, or make " + access.jobUser + " known to it.";
            add_finding(group, "Job user", kWarning, access.jobUserError, json_object_new_object(), remedy);
            problems.push_back({kWarning, "job user " + access.jobUser, "is unknown here", remedy});
        }
    }
    if (!access.devError.empty()) {
        const std::string remedy = "Make /dev/dri readable to this process.";
        add_finding(group, "Device folder", kError, access.devError, json_object_new_object(), remedy);
        problems.push_back({kError, "/dev/dri", "cannot be read (" + access.devError + ")", remedy});
    }
    JsonNode::AddJsonNode(group, "Render node number", "INFO", static_cast<uint64_t>(access.nodes.size()));
    for (size_t i = 0; i < access.nodes.size(); ++i) {
        const RenderNode& node = access.nodes[i];
        json_object* children = json_object_new_object();
        add_text(children, "Name", node.name);
        add_text(children, "Known to the kernel", node.inSysfs ? "yes" : "no");
        Problem problem;
        // One word for the metrics: opens, missing, denied, blocked, not_a_device or error.
        std::string result = "opens";
        if (!node.statError.empty()) {
            result = node.statError.compare(0, 6, "ENOENT") == 0 ? "missing" : "error";
            problem.status = kFail;
            problem.subject = node.name;
            if (node.statError.compare(0, 6, "ENOENT") == 0) {
                problem.what = "is known to the kernel but missing from /dev/dri";
                problem.remedy = "Give the container the render nodes (--device /dev/dri), or let udev make them.";
            } else {
                problem.what = "cannot be looked at (" + node.statError + ")";
                problem.remedy = "Make /dev/dri/" + node.name + " visible to this process.";
            }
        } else {
            add_text(children, "Owner", node.ownerName);
            add_text(children, "Group", node.groupName);
            add_text(children, "Mode", octal(node.mode));
            add_text(children, "Who can open", who_may_open(node));
            if (!node.device) {
                problem = {kWarning, node.name, "is not a character device",
                           "Remove /dev/dri/" + node.name + " and let udev make the device node."};
                result = "not_a_device";
            }
            if (node.openError == 0)
                add_text(children, "Opens for reading and writing", "yes, as user " + access.self.user);
            else if (node.openError > 0) {
                add_text(children, "Opens for reading and writing",
                         "no, as user " + access.self.user + ": " + errno_text(node.openError));
                problem = refused(node, access.self.user, node.openError);
                result = node.openError == EACCES ? "denied" : node.openError == EPERM ? "blocked" : "error";
            }
            // Run as root, the probe says nothing about the jobs' user: the
            // judgement by mode and groups is what counts then.
            if (node.jobAccess == 1) {
                add_text(children, "Job user " + access.jobUser, "may open it by its owner, group and mode");
            } else if (node.jobAccess == 0) {
                Problem job = refused(node, access.jobUser, EACCES);
                add_text(children, "Job user " + access.jobUser, "may not open it by its owner, group and mode");
                if (problem.what.empty() || access.self.uid == 0) {
                    problem = job;
                    result = "denied";
                }
            }
        }
        add_text(children, "Access result", result);
        add_item_finding(group, numbered("Render node", i), problem,
                         problem.what.empty() ? "" : node.name + " " + problem.what, children, problems);
    }
    return group;
}
