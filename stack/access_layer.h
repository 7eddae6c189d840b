#pragma once
// Layer 2: the device nodes a GPU's compute stack opens (render nodes, and
// NVIDIA's and AMD's own), who may open them, and whether this process can.
#include <json-c/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "bus_layer.h"
#include "node_permission.h"
#include "stack_findings.h"

struct DeviceNode {
    std::string name;     // "renderD128", "nvidiactl", "kfd"
    std::string path;     // "/dev/dri/renderD128"
    bool render = true;   // a render node, not a vendor's own node
    bool inSysfs = false; // the kernel has it (sysfs, or a driver bound that makes it)
    bool inDev = false;   // /dev holds it
    std::string expectedDev; // "226:128" as the kernel gives it; empty when unknown
    std::string statError;
    bool device = false; // a character device (a regular file stands in, in tests)
    NodePermission permission;
    std::string aclError;
    unsigned major = 0, minor = 0;
    std::string ownerName, groupName;
    std::vector<std::string> groupMembers;
    int openError = -1;  // 0 opened, an errno, -1 not tried
    std::string nodevMount; // refused on a nodev mount: its mount point
    bool withheld = false;  // not given to this process while others are (a partition)
    int jobAccess = -1; // the job user by mode, owner, groups and ACL: 1 may, 0 may not, -1 not judged
};

struct AccessFacts {
    Identity self;
    std::vector<gid_t> selfOnPaper; // the groups its user has in /etc/group; empty when it has no name
    std::string securityLabel;      // this process's, when confined
    std::string jobUser;      // from GPUWHY_JOB_USER; empty when not named
    std::string jobUserError; // the job user is unknown here
    Identity job;
    std::string devError; // /dev/dri cannot be read (besides not being there)
    std::vector<DeviceNode> nodes;
    std::string partition; // "1 of 2 GPUs: renderD129 not given to this container"; empty when all or none
};

// The device nodes that /dev, sysfs and the bound drivers know, each opened
// and closed once (read and write, never waiting), and judged for the job
// user.
AccessFacts read_access(const BusFacts& bus);

// The group "Access"; its problems are added to problems.
json_object* access_group(const AccessFacts& access, Problems& problems);
