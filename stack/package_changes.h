#pragma once
// What changed in the GPU stack: the packages that dpkg's log (and its
// rotated copies) says were installed, upgraded or removed lately, and a
// kernel installed after the running one booted.
#include <json-c/json.h>

#include <string>
#include <vector>

#include "stack_findings.h"

// The parts of the stack a package belongs to.
enum PackagePart : unsigned { kKernelPart = 1, kOpenClPart = 2, kLevelZeroPart = 4, kOtherPart = 8 };

struct PackageChange {
    long long time = 0; // seconds since the epoch
    std::string when;   // as dpkg wrote it, in local time: "2026-12-17 03:12:44"
    std::string action; // "installed", "upgraded", "removed", "purged"
    std::string package;
    std::string from, to; // empty for none
    unsigned parts = 0;
};

struct ChangeFacts {
    long long now = 0;
    std::vector<std::string> logs;   // the logs read
    std::vector<std::string> errors; // the logs that could not be read, with why
    std::vector<PackageChange> changes; // the GPU stack's, in the last 30 days, newest first
    long long bootTime = 0;             // 0 when unknown
    std::string bootError;
    std::string runningKernel; // the release the kernel reports: "6.1.0-27-amd64"
};

// Reads /var/log/dpkg.log and its rotated copies, plain or gzip-compressed.
ChangeFacts read_package_changes();

// The parts of the stack package belongs to by its name; 0 for none.
unsigned package_parts(const std::string& package);

// The group "What Changed"; a kernel image installed after boot is a
// problem added to problems.
json_object* changes_group(const ChangeFacts& facts, Problems& problems);

// The most recent change of a package of parts (a mask of PackagePart):
// of a package that owns one of files first, by dpkg's file lists. Null when
// none.
const PackageChange* latest_change(const ChangeFacts& facts, unsigned parts, const std::vector<std::string>& files);

// "intel-opencl-icd upgraded 1.0-1 → 2.0-1 yesterday 03:12", the day told
// from now.
std::string change_text(const PackageChange& change, long long now);
