#pragma once
// Layer 2: the render nodes, who may open them, and whether this process can.
#include <json-c/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "bus_layer.h"
#include "stack_findings.h"

// A user and the groups it is in.
struct Identity {
    std::string user; // name, or the number when it has none
    uid_t uid = 0;
    std::vector<gid_t> groups; // the primary group first
    std::vector<std::string> groupNames;
};

struct RenderNode {
    std::string name;     // "renderD128"
    bool inSysfs = false; // the kernel has it (/sys/class/drm or a GPU's drm folder)
    bool inDev = false;   // /dev/dri holds it
    std::string statError;
    bool device = false; // a character device (a regular file stands in, in tests)
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    unsigned major = 0, minor = 0;
    std::string ownerName, groupName;
    std::vector<std::string> groupMembers;
    int openError = -1; // 0 opened, an errno, -1 not tried
    int jobAccess = -1; // the job user by mode, owner and groups: 1 may, 0 may not, -1 not judged
};

struct AccessFacts {
    Identity self;
    std::string jobUser;      // from GPUWHY_JOB_USER; empty when not named
    std::string jobUserError; // the job user is unknown here
    Identity job;
    std::string devError; // /dev/dri cannot be read (besides not being there)
    std::vector<RenderNode> nodes;
};

// The render nodes that /dev/dri and sysfs know, each opened and closed
// once (read and write, never waiting), and judged for the job user.
AccessFacts read_access(const BusFacts& bus);

// The group "Access"; its problems are added to problems.
json_object* access_group(const AccessFacts& access, Problems& problems);
