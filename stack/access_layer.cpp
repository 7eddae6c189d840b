/*
 * Finds out which GPU device nodes this process, and optionally a job user, can open, and explains
 * each refusal with a remedy. read_access gathers render nodes from /dev, sysfs and the bus facts,
 * adds the vendor nodes, probes each by stat and open, and then looks for a deliberate split of
 * the GPUs. access_group turns those facts into the report, with judge choosing one result word
 * and one problem per node. The order matters: the split is computed from probe results, and judge
 * relies on the withheld marks it leaves.
 */
#include "access_layer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "JsonNode.h"
#include "open_refusal.h"
#include "system_files.h"

namespace {

// The numbers NVIDIA's driver gives its nodes: /dev/nvidia<N> is 195:N.
constexpr unsigned kNvidiaMajor = 195, kNvidiaControlMinor = 255;

// getgrgid gives a pointer into libc's own storage, so the names are copied out at once. gr_mem
// holds only the members listed in the group's entry: a user who has the group as primary group
// need not appear, so an empty result does not mean that nobody is in the group.
std::vector<std::string> group_members(gid_t gid)
{
    std::vector<std::string> members;
    if (const group* entry = getgrgid(gid))
        for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member)
            members.emplace_back(*member);
    return members;
}

// Appends one name per gid in the same order, so it is called once, after identity.groups is
// complete.
void name_groups(Identity& identity)
{
    for (gid_t gid : identity.groups)
        identity.groupNames.push_back(group_name(gid));
}

// The groups /etc/group (and the other group databases) give a user.
std::vector<gid_t> groups_on_paper(const std::string& name, gid_t primary)
{
    // 64 is only a first guess. When the user has more groups, getgrouplist returns -1 and sets
    // count to the number needed: with 70 groups the first call fails, the vector grows to 70 and
    // the second call fills it. The final resize then trims the vector to what was really written,
    // for example from 64 down to 3.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(name.c_str(), primary, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    return groups;
}

bool has(const std::vector<gid_t>& groups, gid_t gid) { return std::find(groups.begin(), groups.end(), gid) != groups.end(); }

// Takes the effective ids, since those and not the real ones decide what open allows. The groups
// are those the running process carries, which can differ from the group database after a
// membership change; refused_by_permission compares the two.
Identity this_process()
{
    Identity self;
    self.uid = geteuid();
    self.user = user_name(self.uid);
    self.groups.push_back(getegid());
    // A size of 0 asks only for the number of supplementary groups. Whether that list contains the
    // effective gid is left open by POSIX, so the gid is put in first and duplicates are skipped
    // below. If the second call fails, got is -1 and the loop adds nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = getgroups(count, more.data());
        for (int i = 0; i < got; ++i)
            if (!has(self.groups, more[static_cast<size_t>(i)]))
                self.groups.push_back(more[static_cast<size_t>(i)]);
    }
    name_groups(self);
    return self;
}

// Fills identity from the user database, as a login of that user would get it, not from a running
// process. On failure identity is left untouched and error says why, so a caller must look at the
// error before judging by the identity.
bool named_user(const std::string& name, Identity& identity, std::string& error)
{
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr) {
        error = "no user " + name + " on this machine";
        return false;
    }
    identity.user = name;
    identity.uid = entry->pw_uid;
    // Both ids are taken from entry before the group lookups run, because entry points to storage
    // that libc may reuse in later calls.
    identity.groups = groups_on_paper(name, entry->pw_gid);
    name_groups(identity);
    return true;
}

// The mask drops the file type bits: a character device with st_mode 020660 gives "0660". Set-id
// and sticky bits stay, and four octal digits always hold the result.
std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string numbers_text(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

// Finds the node by name or appends a new one, which is how several sources come to describe the
// same node without duplicates. For a node that exists, path and render are ignored. The reference
// points into the vector, so it must not be used after another call that may append.
DeviceNode& node_named(std::vector<DeviceNode>& nodes, const std::string& name, const std::string& path, bool render)
{
    auto found = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceNode& node) { return node.name == name; });
    if (found != nodes.end())
        return *found;
    nodes.push_back(DeviceNode{});
    nodes.back().name = name;
    nodes.back().path = path;
    nodes.back().render = render;
    return nodes.back();
}

DeviceNode& render_node(std::vector<DeviceNode>& nodes, const std::string& name)
{
    return node_named(nodes, name, "/dev/dri/" + name, true);
}

// The minor number NVIDIA's driver gave the GPU at address, from its own
// report; fallback when it does not say.
unsigned nvidia_minor(const std::string& address, unsigned fallback)
{
    std::string text, error;
    if (!read_small_file(system_path("/proc/driver/nvidia/gpus/" + address + "/information"), text, error))
        return fallback;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 13, "Device Minor:") == 0) {
            // strtoul skips the blanks after the colon, so a line with the value 2 gives minor 2.
            // A value of 255 or more cannot be a GPU's node, as 255 is the control node's minor,
            // and gives the fallback instead.
            const unsigned long minor = std::strtoul(line.c_str() + 13, nullptr, 10);
            return minor < kNvidiaControlMinor ? static_cast<unsigned>(minor) : fallback;
        }
    return fallback;
}

// The major number of a character driver in /proc/devices; empty when it
// has none there.
std::string char_major(const std::string& driver)
{
    std::string text, error;
    if (!read_small_file(system_path("/proc/devices"), text, error, 16384))
        return "";
    std::stringstream lines(text);
    // Character and block drivers have separate number spaces, so the search ends where the block
    // section starts: a driver of the same name there would give a wrong major. The heading line
    // of the first section is read as two words like any other and matches no driver.
    for (std::string line; std::getline(lines, line) && line != "Block devices:";) {
        std::stringstream fields(line);
        std::string number, name;
        if (fields >> number >> name && name == driver)
            return number;
    }
    return "";
}

// The nodes of NVIDIA's and AMD's compute stacks for the GPUs bound to
// their drivers.
void add_vendor_nodes(const BusFacts& bus, std::vector<DeviceNode>& nodes)
{
    unsigned nvidia = 0;
    bool amd = false;
    for (const PciGpu& gpu : bus.gpus) {
        if (gpu.driver == "nvidia") {
            // The counter goes up for each NVIDIA GPU, whether or not its fallback is needed. If
            // the second of them has no readable report, it is taken to be minor 1, its place in
            // bus order. nodes_of counts the same way, so both arrive at the same node names.
            const unsigned minor = nvidia_minor(gpu.address, nvidia++);
            DeviceNode& node = node_named(nodes, "nvidia" + std::to_string(minor), "/dev/nvidia" + std::to_string(minor), false);
            node.expectedDev = numbers_text(kNvidiaMajor, minor);
            node.inSysfs = true;
        }
        amd = amd || gpu.driver == "amdgpu";
    }
    if (nvidia > 0) {
        // The control and uvm nodes are shared by all NVIDIA GPUs, so they are added once, however
        // many there are. Work on one reference ends before the next node_named call, which may
        // move the vector's elements.
        DeviceNode& control = node_named(nodes, "nvidiactl", "/dev/nvidiactl", false);
        control.expectedDev = numbers_text(kNvidiaMajor, kNvidiaControlMinor);
        control.inSysfs = true;
        DeviceNode& uvm = node_named(nodes, "nvidia-uvm", "/dev/nvidia-uvm", false);
        const std::string major = char_major("nvidia-uvm");
        // This major is not fixed like 195, so it is looked up in /proc/devices. When the driver
        // is not listed there the expected numbers stay empty, and wrong_numbers then makes no
        // judgement.
        uvm.expectedDev = major.empty() ? "" : major + ":0";
        uvm.inSysfs = true;
    }
    if (amd) {
        DeviceNode& kfd = node_named(nodes, "kfd", "/dev/kfd", false);
        std::string error;
        // One read answers two questions: whether the kernel has a compute interface, and which
        // numbers it has. missing() later tells the two cases apart by whether expectedDev is
        // empty.
        kfd.inSysfs = read_small_file(system_path("/sys/class/kfd/kfd/dev"), kfd.expectedDev, error, 64);
    }
}

// The nodes a GPU's compute stack opens: its render node, and its vendor's.
std::vector<std::string> nodes_of(const PciGpu& gpu, unsigned& nvidia)
{
    // The caller keeps one counter across its calls and passes the GPUs in bus order, since the
    // fallback minor depends on how many NVIDIA GPUs came before.
    std::vector<std::string> names;
    if (!gpu.renderNode.empty())
        names.push_back(gpu.renderNode);
    if (gpu.driver == "nvidia") {
        names.push_back("nvidia" + std::to_string(nvidia_minor(gpu.address, nvidia++)));
        names.push_back("nvidiactl");
        names.push_back("nvidia-uvm");
    } else if (gpu.driver == "amdgpu") {
        names.push_back("kfd");
    }
    return names;
}

// Fills in what the file system says about the node, then tries to open it. If stat fails only
// statError is set, and the later steps read that field before they look at owner, mode or
// numbers.
void probe(DeviceNode& node)
{
    const std::string path = system_path(node.path);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        node.statError = errno_text(errno);
        return;
    }
    node.inDev = true;
    node.device = S_ISCHR(info.st_mode);
    node.permission = {info.st_uid, info.st_gid, info.st_mode, {}};
    // An ACL that could not be read is not kept in part. Its error stays in aclError, and
    // who_may_open shows it beside the mode.
    if (!read_access_acl(path, node.permission.acl, node.aclError))
        node.permission.acl.clear();
    node.major = major(info.st_rdev);
    node.minor = minor(info.st_rdev);
    node.ownerName = user_name(info.st_uid);
    node.groupName = group_name(info.st_gid);
    node.groupMembers = group_members(info.st_gid);
    // Only character devices and regular files are opened. For anything else, such as a directory
    // in the node's place, openError keeps its initial value.
    if (!node.device && !S_ISREG(info.st_mode))
        return;
    // Opened and closed, nothing more: never waits, never takes a terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // errno is saved before close, which could overwrite it.
    node.openError = fd >= 0 ? 0 : errno;
    if (fd >= 0)
        close(fd);
    // A nodev mount refuses device nodes with EACCES, the same error as missing permission, so the
    // mount is looked up only then. Links are resolved first, because the mount that counts is the
    // one holding the real node.
    if (node.openError == EACCES) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) != nullptr)
            node.nodevMount = nodev_mount_of(real);
    }
}

// True only for a character device with known expected numbers: a node with 226:128 where the
// kernel says 226:129 is wrong, while one with an empty expectedDev is never called wrong.
bool wrong_numbers(const DeviceNode& node)
{
    return node.device && !node.expectedDev.empty() && numbers_text(node.major, node.minor) != node.expectedDev;
}

// Not given to this process on purpose, when others are: missing from a
// container's /dev while the kernel has it, or refused by a device cgroup.
bool withholdable(const DeviceNode& node)
{
    // EPERM is the error a device cgroup gives, while EACCES points to permissions, a mount or a
    // security module and so does not count here. With wrong numbers the refusal concerns some
    // other device and says nothing about this GPU.
    return (node.statError.compare(0, 6, "ENOENT") == 0 && node.inSysfs) || (node.openError == EPERM && !wrong_numbers(node));
}

// A node that opens under the wrong numbers reaches another device, so it does not count for its
// GPU.
bool usable(const DeviceNode& node) { return node.openError == 0 && !wrong_numbers(node); }

// Which GPUs this process can use when it is given some and not others.
void find_partition(const BusFacts& bus, AccessFacts& access)
{
    // Each element is the list of nodes one GPU needs. For an amdgpu GPU that is its render node
    // and kfd, so a shared node that fails makes every GPU relying on it unusable.
    std::vector<std::vector<std::string>> gpus;
    unsigned nvidia = 0;
    for (const PciGpu& gpu : bus.gpus)
        if (compute_driver(gpu.driver))
            if (std::vector<std::string> names = nodes_of(gpu, nvidia); !names.empty())
                gpus.push_back(names);
    // A render node no GPU on the bus claims stands for one GPU.
    for (const DeviceNode& node : access.nodes)
        if (node.render && std::none_of(gpus.begin(), gpus.end(), [&](const std::vector<std::string>& names) {
                return std::find(names.begin(), names.end(), node.name) != names.end();
            }))
            gpus.push_back({node.name});
    const auto find = [&](const std::string& name) {
        return std::find_if(access.nodes.begin(), access.nodes.end(), [&](const DeviceNode& node) { return node.name == name; });
    };
    size_t usableGpus = 0;
    std::vector<std::string> withheld;
    bool missing = false;
    for (const std::vector<std::string>& names : gpus) {
        bool all = true, onPurpose = true;
        for (const std::string& name : names) {
            const auto node = find(name);
            // A name without an entry in access.nodes was never probed, so it does not count
            // against the GPU.
            if (node == access.nodes.end() || usable(*node))
                continue;
            all = false;
            // One node that fails for another reason, such as a denied mode, is enough to make the
            // GPU's failure no deliberate choice.
            onPurpose = onPurpose && withholdable(*node);
        }
        if (all)
            ++usableGpus;
        else if (!onPurpose)
            return; // something is wrong: no partition explains it
    }
    // A partition needs both kinds of GPU. When none is usable, the missing nodes stay problems to
    // report, and when all are, nothing is withheld.
    if (usableGpus == 0 || usableGpus == gpus.size())
        return;
    // Marks the nodes only once the whole picture fits, so an early return leaves no node half
    // excused. With two amdgpu GPUs, kfd and renderD128 opening and renderD129 absent from /dev,
    // the text becomes "1 of 2 GPUs: renderD129 not given to this container". One absent node is
    // enough to choose the container wording over the cgroup one.
    for (DeviceNode& node : access.nodes)
        if (!usable(node) && withholdable(node)) {
            node.withheld = true;
            withheld.push_back(node.render ? node.name : node.path);
            missing = missing || !node.statError.empty();
        }
    access.partition = std::to_string(usableGpus) + " of " + std::to_string(gpus.size()) + " GPUs: " + joined(withheld) +
                       (missing ? " not given to this container" : " refused by this process's device cgroup");
}

std::string identity_text(const Identity& identity)
{
    std::string text = identity.user + " (uid " + std::to_string(identity.uid) + "), groups ";
    return text + (identity.groupNames.empty() ? "none" : joined(identity.groupNames));
}

std::string group_names(const std::vector<gid_t>& groups)
{
    std::vector<std::string> names;
    for (gid_t gid : groups)
        names.push_back(group_name(gid));
    return names.empty() ? "none" : joined(names);
}

// Who may open the node: "owner root, group render (members a, b), mode
// 0660, ACL user:alice:rw-, mask::rw-".
std::string who_may_open(const DeviceNode& node)
{
    std::string text = "owner " + node.ownerName + ", group " + node.groupName;
    text += node.groupMembers.empty() ? " (no listed members)" : " (members " + joined(node.groupMembers) + ")";
    text += ", mode " + octal(node.permission.mode);
    const std::string acl = acl_text(node.permission.acl);
    if (!acl.empty())
        text += ", ACL " + acl;
    if (!node.aclError.empty())
        text += " (" + node.aclError + ")";
    return text;
}

// "(root:video, mode 0660)"
std::string where(const DeviceNode& node)
{
    std::string text = "(" + node.ownerName + ":" + node.groupName + ", mode " + octal(node.permission.mode);
    return text + (node.permission.acl.empty() ? ")" : ", with an ACL)");
}

std::string subject(const DeviceNode& node) { return node.render ? node.name : node.path; }

// The owner, group, mode or ACL refuse user: the fix gives it a group that
// may, never root's. onPaper: the groups its user has in /etc/group when
// user is this process, which may carry fewer.
Problem refused_by_permission(const DeviceNode& node, const Identity& user, const std::vector<gid_t>* onPaper)
{
    // The remedies are tried from the least change to the greatest: restart the process, correct
    // the user's own ACL entry, join a group that already has access, widen the mode for the
    // node's group, and last hand the node to another group.
    Problem problem{kFail, subject(node), "cannot be opened by user " + user.user + " " + where(node), ""};
    std::vector<gid_t> granting;
    // Group 0 is dropped here, so a node that only root's group may open leaves granting empty and
    // gets a rule for its kind of node further down.
    for (gid_t gid : granting_groups(node.permission))
        if (gid != 0)
            granting.push_back(gid);
    if (onPaper != nullptr)
        for (gid_t gid : granting)
            if (has(*onPaper, gid) && !has(user.groups, gid)) {
                // The group database already has the membership, so adding the user again would
                // change nothing: only a new process picks it up. A user in render on paper whose
                // old session lacks that group ends here.
                problem.what += ": user " + user.user + " is in group " + group_name(gid) + ", but this process does not carry it";
                problem.remedy = "Start the process again so that it picks up group " + group_name(gid) +
                                 " (log in again, restart the job daemon): user " + user.user + " is in groups " +
                                 group_names(*onPaper) + ", this process carries " + group_names(user.groups) + ".";
                return problem;
            }
    const auto own = std::find_if(node.permission.acl.begin(), node.permission.acl.end(),
                                  [&](const AclEntry& entry) { return entry.tag == kAclUser && entry.id == user.uid; });
    if (own != node.permission.acl.end()) {
        // A named entry decides for its user whatever the groups say.
        problem.what += ": its ACL entry for " + user.user + " refuses it";
        problem.remedy = "Let the ACL entry of " + user.user + " read and write " + node.path + " (setfacl -m u:" +
                         user.user + ":rw " + node.path + ", and a mask that keeps it), or remove the entry.";
    } else if (!granting.empty()) {
        // Any one granting group is enough, so the first is named.
        problem.remedy = "Add " + user.user + " to group " + group_name(granting.front()) + ".";
    } else if (node.permission.group != 0) {
        // The node's group is not root's but has no access itself, for example root:video with
        // mode 0600. Joining the group would not help until the mode is widened, so both steps are
        // named unless the user already carries the group.
        problem.remedy = "Let group " + node.groupName + " read and write " + node.path + " (a udev rule with MODE=\"0660\")" +
                         (has(user.groups, node.permission.group) ? "." : " and add " + user.user + " to it.");
    } else if (node.render) {
        problem.remedy = "Give the render nodes to group render by a udev rule (SUBSYSTEM==\"drm\", KERNEL==\"renderD*\", "
                         "GROUP=\"render\", MODE=\"0660\") and add " + user.user + " to group render.";
    } else if (node.name == "kfd") {
        problem.remedy = "Give /dev/kfd to group render by a udev rule (SUBSYSTEM==\"kfd\", KERNEL==\"kfd\", "
                         "GROUP=\"render\", MODE=\"0660\") and add " + user.user + " to group render.";
    } else {
        problem.remedy = "Let the nvidia module give its nodes to a group of " + user.user +
                         " (options nvidia NVreg_DeviceFileGID=<group> NVreg_DeviceFileMode=0660), or leave them at 0666.";
    }
    return problem;
}

// EACCES although owner, group, mode and ACL allow: the mount or a
// security module refuses, and the group is no fix.
Problem refused_elsewhere(const DeviceNode& node, const AccessFacts& access)
{
    // judge comes here only after may_read_write has said yes, so no remedy touches groups or
    // modes. The nodev mount is tested first because it alone explains the refusal; the security
    // label is blamed only when no such mount was found.
    Problem problem{kFail, subject(node),
                    "cannot be opened by user " + access.self.user + " although owner, group, mode and ACL allow it " + where(node),
                    ""};
    if (!node.nodevMount.empty()) {
        problem.what += ": " + node.nodevMount + " is mounted nodev";
        problem.remedy = "Mount " + node.nodevMount + " without nodev: no device node opens below a nodev mount.";
    } else if (!access.securityLabel.empty()) {
        problem.what += ": the security module refuses it to " + access.securityLabel;
        problem.remedy = "Allow " + access.securityLabel + " to read and write " + node.path +
                         " in the security module's policy (the audit log names the denial).";
    } else {
        problem.what += ": something else refuses it (a security module)";
        problem.remedy = "Look for the denial of " + node.path + " in the kernel's audit log.";
    }
    return problem;
}

Problem missing(const DeviceNode& node)
{
    Problem problem{kFail, subject(node), "", ""};
    if (node.render) {
        problem.what = "is known to the kernel but missing from /dev/dri";
        problem.remedy = "Give the container the render nodes (--device /dev/dri), or let udev make them.";
    } else if (node.name == "kfd") {
        problem.what = "is missing: amdgpu's compute stack opens it beside the render node";
        // Empty expected numbers mean that sysfs had no kfd entry to read. No udev rule can make a
        // node for an interface the kernel lacks, so the remedy then points to the kernel's log.
        problem.remedy = node.expectedDev.empty()
                             ? "Read the kernel's log for amdgpu's kfd: it made no compute interface."
                             : "Let udev make /dev/kfd, or give the container /dev/kfd.";
    } else {
        problem.what = "is missing: NVIDIA's compute stack needs its device nodes";
        problem.remedy = "Make the NVIDIA device nodes (nvidia-modprobe, or the driver package's udev rule), or give the "
                         "container /dev/nvidiactl, /dev/nvidia-uvm and its /dev/nvidia<N>.";
    }
    return problem;
}

// What is wrong with the node for this process, and the one word for the
// metrics: opens, missing, denied, blocked, gone, wrong_device,
// not_given, not_a_device or error.
Problem judge(const DeviceNode& node, const AccessFacts& access, std::string& result, json_object* children)
{
    // An empty what in the returned Problem means nothing to report. The tests go from the most
    // basic failure on: a node that cannot be looked at, then wrong numbers, then the open error,
    // since each later test means something only when the earlier ones pass.
    result = "opens";
    if (!node.statError.empty()) {
        if (node.statError.compare(0, 6, "ENOENT") != 0) {
            result = "error";
            return {kFail, subject(node), "cannot be looked at (" + node.statError + ")",
                    "Make " + node.path + " visible to this process."};
        }
        result = node.withheld ? "not_given" : "missing";
        // A withheld node gives an empty Problem, and access_group words the message for it.
        // Without the mark from find_partition the same absence is a failure.
        return node.withheld ? Problem{} : missing(node);
    }
    add_text(children, "Owner", node.ownerName);
    add_text(children, "Group", node.groupName);
    add_text(children, "Mode", octal(node.permission.mode));
    add_text(children, "Who can open", who_may_open(node));
    add_text(children, "Device numbers", node.device ? numbers_text(node.major, node.minor) : "");
    if (!node.expectedDev.empty())
        add_text(children, "Kernel's numbers", node.expectedDev);
    if (node.openError == 0)
        add_text(children, "Opens for reading and writing", "yes, as user " + access.self.user);
    else if (node.openError > 0)
        add_text(children, "Opens for reading and writing",
                 "no, as user " + access.self.user + ": " + errno_text(node.openError));
    // Comes before the open error because an open, successful or not, was made on the wrong
    // device. Advice about groups or cgroups would then concern a node that has to be replaced
    // anyway.
    if (wrong_numbers(node)) {
        result = "wrong_device";
        return {kFail, subject(node),
                "is the device c " + numbers_text(node.major, node.minor) + ", but the kernel's " + node.name + " is c " +
                    node.expectedDev,
                "Remove " + node.path + " and let udev make it again (udevadm trigger), or give the container the host's node."};
    }
    switch (node.openError) {
    case 0:
    // For -1 no open result was added above. It shares the branch of 0, so a directory or a
    // regular file in the node's place is reported as no device rather than as an open error.
    case -1:
        if (node.device)
            return {};
        result = "not_a_device";
        return {kWarning, subject(node), "is not a character device",
                "Remove " + node.path + " and let udev make the device node."};
    case ENXIO:
    case ENODEV:
        result = "gone";
        return {kFail, subject(node),
                "has no device behind it (" + errno_text(node.openError) + "): a stale node, or a GPU unplugged or fallen off the bus",
                "Check the kernel's log for the GPU of " + node.path +
                    " (removed, fallen off the bus, its driver unbound); remove a stale node and let udev make the nodes again."};
    case EACCES:
        // EACCES has two sources. If owner, group, mode and ACL should have let the process in,
        // something outside them refused; otherwise they are the cause and the advice is about
        // groups.
        if (may_read_write(access.self, node.permission)) {
            result = "blocked";
            return refused_elsewhere(node, access);
        }
        result = "denied";
        return refused_by_permission(node, access.self, access.selfOnPaper.empty() ? nullptr : &access.selfOnPaper);
    case EPERM:
        result = "blocked";
        if (node.withheld)
            return {};
        return {kFail, subject(node),
                "cannot be opened by user " + access.self.user + " although its mode allows it " + where(node) +
                    ": a device cgroup or a security module refuses it",
                "Allow the device c " + numbers_text(node.major, node.minor) +
                    " in the container's device cgroup or the security module's profile."};
    default:
        result = "error";
        return {kFail, subject(node), "cannot be opened (" + errno_text(node.openError) + ")",
                "Check the kernel's log for the GPU of " + node.path + "."};
    }
}

} // namespace

AccessFacts read_access(const BusFacts& bus)
{
    AccessFacts access;
    access.self = this_process();
    // The account can be absent from the user database, as with a bare uid in a container.
    // selfOnPaper then stays empty, and judge skips the comparison with the carried groups.
    if (const passwd* entry = getpwuid(access.self.uid))
        access.selfOnPaper = groups_on_paper(entry->pw_name, entry->pw_gid);
    access.securityLabel = security_label();
    if (const char* job = std::getenv("GPUWHY_JOB_USER"); job != nullptr && *job != '\0') {
        access.jobUser = job;
        named_user(access.jobUser, access.job, access.jobUserError);
    }
    // Render nodes of display controllers are no GPU's.
    std::vector<std::string> displays;
    for (const PciGpu& display : bus.displays)
        displays.push_back(display.renderNode);
    const auto wanted = [&](const std::string& name) {
        return name.compare(0, 7, "renderD") == 0 && std::find(displays.begin(), displays.end(), name) == displays.end();
    };
    // Three sources are merged by name. /dev shows what this process can see, while sysfs and the
    // bus facts show what the kernel has, so a render node absent from /dev still gets an entry
    // and can be reported as missing.
    std::vector<std::string> names;
    std::string error;
    if (list_folder(system_path("/dev/dri"), names, error)) {
        for (const std::string& name : names)
            if (wanted(name))
                render_node(access.nodes, name);
    } else if (error.compare(0, 6, "ENOENT") != 0) {
        access.devError = "/dev/dri: " + error;
    }
    if (list_folder(system_path("/sys/class/drm"), names, error))
        for (const std::string& name : names)
            if (wanted(name)) {
                DeviceNode& node = render_node(access.nodes, name);
                node.inSysfs = true;
                read_small_file(system_path("/sys/class/drm/" + name + "/dev"), node.expectedDev, error, 64);
            }
    for (const PciGpu& gpu : bus.gpus)
        if (!gpu.renderNode.empty()) {
            DeviceNode& node = render_node(access.nodes, gpu.renderNode);
            node.inSysfs = true;
            // The numbers sysfs gave are preferred; those of the bus facts only fill a gap.
            if (node.expectedDev.empty())
                node.expectedDev = gpu.renderDev;
        }
    // Sorting before the vendor nodes are added keeps the render nodes first and by name, with the
    // vendor nodes after them in the order they were added.
    std::stable_sort(access.nodes.begin(), access.nodes.end(),
                     [](const DeviceNode& a, const DeviceNode& b) { return a.name < b.name; });
    add_vendor_nodes(bus, access.nodes);
    for (DeviceNode& node : access.nodes) {
        probe(node);
        // Judged from owner, mode and ACL alone, without an open as that user. It needs a known
        // job user and a node that stat could read; otherwise jobAccess keeps its initial value
        // and access_group says nothing about the job user.
        if (!access.jobUser.empty() && access.jobUserError.empty() && node.statError.empty())
            node.jobAccess = may_read_write(access.job, node.permission) ? 1 : 0;
    }
    find_partition(bus, access);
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
    } else if (access.self.uid == 0) {
        // Root opens every node: that says nothing about the jobs' user.
        add_finding(group, "Judged for", kInfo,
                    "access judged for root; name the user jobs run as with --job-user or `job user` in the expect file",
                    json_object_new_object());
    }
    if (!access.devError.empty()) {
        const std::string remedy = "Make /dev/dri readable to this process.";
        add_finding(group, "Device folder", kError, access.devError, json_object_new_object(), remedy);
        problems.push_back({kError, "/dev/dri", "cannot be read (" + access.devError + ")", remedy});
    }
    if (!access.partition.empty())
        add_text(group, "GPUs this process can use", access.partition);
    // Render and vendor nodes share one vector but are counted and numbered separately, so the
    // first vendor node takes index 0 of its own series.
    size_t renderCount = 0, vendorCount = 0;
    for (const DeviceNode& node : access.nodes)
        ++(node.render ? renderCount : vendorCount);
    JsonNode::AddJsonNode(group, "Render node number", "INFO", static_cast<uint64_t>(renderCount));
    if (vendorCount > 0)
        JsonNode::AddJsonNode(group, "Device node number", "INFO", static_cast<uint64_t>(vendorCount));
    size_t renderIndex = 0, vendorIndex = 0;
    for (const DeviceNode& node : access.nodes) {
        json_object* children = json_object_new_object();
        add_text(children, "Name", node.render ? node.name : node.path);
        add_text(children, "Known to the kernel", node.inSysfs ? "yes" : "no");
        std::string result;
        Problem problem = judge(node, access, result, children);
        // Run as root, the probe says nothing about the jobs' user: the
        // judgement by owner, group, mode and ACL is what counts then. A
        // node that is broken stays the problem.
        if (node.jobAccess == 1) {
            add_text(children, "Job user " + access.jobUser, "may open it by its owner, group, mode and ACL");
        } else if (node.jobAccess == 0) {
            add_text(children, "Job user " + access.jobUser, "may not open it by its owner, group, mode and ACL");
            // When root opens a root:render 0660 node and the job user is not in render, "opens"
            // turns into "denied" here. A problem judge already found is kept. No paper groups are
            // passed, since the job user's groups already come from the group database.
            if (problem.what.empty()) {
                problem = refused_by_permission(node, access.job, nullptr);
                result = "denied";
            }
        }
        // Added only now, because the job user's judgement may have replaced the word.
        add_text(children, "Access result", result);
        const std::string name = node.render ? numbered("Render node", renderIndex++) : numbered("Device node", vendorIndex++);
        std::string message = problem.what.empty() ? "" : subject(node) + " " + problem.what;
        // A withheld node with no problem still gets a line saying why it is not usable. A
        // statError means it is absent from /dev; without one, the open was refused.
        if (message.empty() && node.withheld)
            message = subject(node) + (node.statError.empty() ? " is refused by this process's device cgroup"
                                                               : " is not given to this container");
        add_item_finding(group, name, problem, message, children, problems);
    }
    return group;
}
