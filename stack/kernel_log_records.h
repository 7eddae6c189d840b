#pragma once
// The kernel's log as /dev/kmsg hands it out: one record a read, each
// "PRIORITY,SEQUENCE,MICROSECONDS,FLAGS[,...];TEXT" with continuation lines
// " KEY=VALUE" after it. A regular file in the same format reads the same.
#include <cstdint>
#include <functional>
#include <string>

struct KernelRecord {
    int level = 0;    // the syslog level, 0 (emergency) to 7 (debug)
    int facility = 0; // 0 for the kernel's own records; lines written into /dev/kmsg by a process have another
    uint64_t sequence = 0;
    uint64_t microseconds = 0; // since boot
    std::string text;          // the kernel's \x0a and \x09 escapes shown as spaces
    std::string device;        // the DEVICE= continuation ("+pci:0000:03:00.0"); empty when none
};

struct KernelLogReading {
    bool opened = false;
    std::string error; // why it could not be opened, or why reading stopped early
    size_t records = 0;
    size_t skipped = 0; // lines cut, not in the format, not UTF-8, or records the kernel overwrote first
};

// Reads every record of the log at path (never waiting: what the kernel has
// now, since boot) and hands each to visit. At most maxLines lines are read.
KernelLogReading read_kernel_records(const std::string& path, const std::function<void(const KernelRecord&)>& visit,
                                     size_t maxLines = 4000000);

// Whether text is UTF-8 throughout.
bool is_utf8(const std::string& text);
