#pragma once
// Who may open a device node for reading and writing, judged as the kernel
// judges a user without privileges: owner, group and mode, and the node's
// POSIX access ACL (its named users and groups, limited by its mask).
#include <sys/types.h>

#include <string>
#include <vector>

// A user and the groups it is in.
struct Identity {
    std::string user; // name, or the number when it has none
    uid_t uid = 0;
    std::vector<gid_t> groups; // the primary group first
    std::vector<std::string> groupNames;
};

// One entry of an access ACL, as the kernel keeps it.
struct AclEntry {
    unsigned tag = 0;  // kAclUser, kAclGroup, ...
    unsigned perm = 0; // read 4, write 2, execute 1
    unsigned id = 0;   // the user or group of a named entry
};
constexpr unsigned kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                   kAclOther = 0x20;

struct NodePermission {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::vector<AclEntry> acl; // empty: none beyond the mode
};

std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// The node's access ACL (the system.posix_acl_access attribute). An empty
// list when it has none; false with the reason when it cannot be read.
bool read_access_acl(const std::string& path, std::vector<AclEntry>& acl, std::string& error);

// Whether user may open the node for reading and writing.
bool may_read_write(const Identity& user, const NodePermission& node);

// The groups whose members may read and write the node (by its group bits
// or a named ACL entry), the node's own group first.
std::vector<gid_t> granting_groups(const NodePermission& node);

// The ACL's entries beyond the mode, as getfacl writes them: "user:alice:rw-,
// group:video:rw-, mask::rw-"; empty when there are none.
std::string acl_text(const std::vector<AclEntry>& acl);
