#pragma once
// What refuses to open a device node when owner, group, mode and ACL allow
// it: the mount it lies on (nodev), or the process's security module label.
// Read from this process's own /proc/self, never through a test root.
#include <string>

// The mount point of the mount that path lies on when that mount has the
// option nodev; empty otherwise. path is absolute and has no links.
std::string nodev_mount_of(const std::string& path);

// This process's security label (SELinux, AppArmor) when it is confined;
// empty when unconfined or there is no security module.
std::string security_label();
