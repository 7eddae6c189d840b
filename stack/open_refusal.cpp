/*
 * Looks for a refusal that permissions do not explain, in two independent places under /proc/self:
 * the options of the mount that a path lies on, and the label of the process's security module.
 * Both answers are empty when there is nothing to report, which includes a file that could not be
 * read.
 */
#include "open_refusal.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "system_files.h"

namespace {

// mountinfo writes a blank, tab, newline and backslash in a path as \ooo.
std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // For \040 the three octal digits give 32, a blank; i moves past them and the loop steps
        // on. A backslash without three octal digits after it is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool lies_below(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint == "/")
        return true;
    // The character after the prefix must be a slash or the path's end, or /dev would also claim
    // /devices.
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

bool has_option(const std::string& options, const std::string& option)
{
    std::stringstream list(options);
    for (std::string one; std::getline(list, one, ',');)
        if (one == option)
            return true;
    return false;
}

} // namespace

std::string nodev_mount_of(const std::string& path)
{
    // The deepest mount point above path; of those alike, the last mounted
    // is the one that shows.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string best, bestOptions;
    for (std::string line; std::getline(mounts, line);) {
        std::stringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, options;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint >> options))
            continue;
        mountPoint = unescaped(mountPoint);
        // Each match is a leading part of the same path, so the longest is the deepest: /dev beats
        // / for /dev/dri/renderD128.
        if (lies_below(path, mountPoint) && mountPoint.size() >= best.size()) {
            best = mountPoint;
            bestOptions = options;
        }
    }
    return has_option(bestOptions, "nodev") ? best : "";
}

std::string security_label()
{
    std::string label, error;
    if (!read_small_file("/proc/self/attr/current", label, error, 4096))
        return "";
    // A trailing NUL or newline would defeat the exact comparison with "unconfined" below.
    while (!label.empty() && (label.back() == '\0' || label.back() == '\n'))
        label.pop_back();
    // The second form is "unconfined" followed by a blank and more text; the third is an SELinux
    // context whose type field is unconfined_t.
    if (label.empty() || label == "unconfined" || label.compare(0, 11, "unconfined ") == 0 ||
        label.find(":unconfined_t:") != std::string::npos)
        return "";
    return label;
}
