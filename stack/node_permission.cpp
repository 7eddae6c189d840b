/*
 * Judges from owner, group, mode and access ACL whether a user may both read and write a node, and
 * which groups would grant that. read_access_acl turns the kernel's binary attribute into entries;
 * the caller places them in a NodePermission, which may_read_write and granting_groups then
 * evaluate without touching the node again. An empty entry list means that the mode alone decides,
 * so a failed read must be told apart by its false result.
 */
#include "node_permission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "system_files.h"

namespace {

constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderBytes = 4, kEntryBytes = 8;
// More entries than a node is ever given; a longer attribute is not read.
constexpr size_t kMaxAclBytes = kHeaderBytes + 1024 * kEntryBytes;

// Both bits must be set: 6 and 7 pass, 4 does not. Higher bits are ignored, so a shifted mode can
// be passed as it is.
bool read_write(unsigned perm) { return (perm & 6) == 6; }

// Starts at the last byte, the highest one, so the result does not depend on the host's byte
// order: 02 00 00 00 gives 2.
uint32_t little_endian(const unsigned char* bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

unsigned mask_of(const std::vector<AclEntry>& acl)
{
    for (const AclEntry& entry : acl)
        if (entry.tag == kAclMask)
            return entry.perm;
    // Without a mask entry, 7 leaves each permission it is combined with unchanged.
    return 7;
}

std::string perm_text(unsigned perm)
{
    return std::string(perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
}

} // namespace

std::string user_name(uid_t uid)
{
    // A null entry covers both an unknown user and a failed lookup; either way the number stands
    // in for the name.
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

bool read_access_acl(const std::string& path, std::vector<AclEntry>& acl, std::string& error)
{
    acl.clear();
    std::vector<unsigned char> bytes(kMaxAclBytes);
    // An attribute larger than the buffer makes getxattr fail with ERANGE, so it ends as an error
    // and not as a shortened list.
    const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP)
            return true; // the mode says it all
        error = "its ACL: " + errno_text(errno);
        return false;
    }
    const size_t length = static_cast<size_t>(size);
    // The length is tested first because the unsigned subtraction would wrap below four bytes. A
    // valid size is the header plus whole entries: 28 bytes hold three.
    if (length < kHeaderBytes || (length - kHeaderBytes) % kEntryBytes != 0 ||
        little_endian(bytes.data(), 4) != kAclVersion) {
        error = "its ACL is not in the kernel's format";
        return false;
    }
    // Each entry is two bytes of tag, two of permission and four of ID.
    for (size_t at = kHeaderBytes; at < length; at += kEntryBytes)
        acl.push_back({little_endian(&bytes[at], 2), little_endian(&bytes[at + 2], 2), little_endian(&bytes[at + 4], 4)});
    return true;
}

bool may_read_write(const Identity& user, const NodePermission& node)
{
    if (user.uid == 0)
        return true; // reading and writing any file is root's privilege
    // The owner's bits are final, even where the group would grant more: mode 0460 refuses the
    // owner although its group may read and write.
    if (user.uid == node.owner)
        return read_write(node.mode >> 6);
    const auto member = [&](gid_t gid) {
        return std::find(user.groups.begin(), user.groups.end(), gid) != user.groups.end();
    };
    if (node.acl.empty()) {
        if (member(node.group))
            return read_write(node.mode >> 3);
        return read_write(node.mode);
    }
    // A named user entry decides; else any matching group entry that grants
    // does, and matching ones that all refuse refuse; else the others' bits.
    const unsigned mask = mask_of(node.acl);
    // The mask limits a named user too: rw- under the mask r-- is 6 & 4 = 4, a refusal that no
    // group entry can lift.
    for (const AclEntry& entry : node.acl)
        if (entry.tag == kAclUser && entry.id == user.uid)
            return read_write(entry.perm & mask);
    bool matched = false;
    for (const AclEntry& entry : node.acl) {
        const bool group = (entry.tag == kAclGroupObj && member(node.group)) || (entry.tag == kAclGroup && member(entry.id));
        if (!group)
            continue;
        matched = true;
        if (read_write(entry.perm & mask))
            return true;
    }
    if (matched)
        return false;
    // The others' entry is not limited by the mask, and is reached only when no group entry
    // matched.
    for (const AclEntry& entry : node.acl)
        if (entry.tag == kAclOther)
            return read_write(entry.perm);
    return read_write(node.mode);
}

std::vector<gid_t> granting_groups(const NodePermission& node)
{
    std::vector<gid_t> groups;
    if (node.acl.empty()) {
        if (read_write(node.mode >> 3))
            groups.push_back(node.group);
        return groups;
    }
    const unsigned mask = mask_of(node.acl);
    // The node's own group goes to the front wherever its entry stands; named groups keep the
    // ACL's order.
    for (const AclEntry& entry : node.acl)
        if (entry.tag == kAclGroupObj && read_write(entry.perm & mask))
            groups.insert(groups.begin(), node.group);
        else if (entry.tag == kAclGroup && read_write(entry.perm & mask))
            groups.push_back(entry.id);
    return groups;
}

std::string acl_text(const std::vector<AclEntry>& acl)
{
    std::string text;
    for (const AclEntry& entry : acl) {
        std::string one;
        if (entry.tag == kAclUser)
            one = "user:" + user_name(entry.id) + ":";
        else if (entry.tag == kAclGroup)
            one = "group:" + group_name(entry.id) + ":";
        else if (entry.tag == kAclGroupObj)
            one = "group::";
        else if (entry.tag == kAclMask)
            one = "mask::";
        else
            continue; // the owner's and others' entries are the mode's bits
        text += (text.empty() ? "" : ", ") + one + perm_text(entry.perm);
    }
    return text;
}
