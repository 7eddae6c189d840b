#pragma once
// Render nodes that really open on a machine without a GPU are made with
// mknod as /dev/null's numbers (c 1:3). The stack check holds a node's
// numbers to the kernel's, so a fixture bus copied for such nodes gives its
// render nodes the same numbers in sysfs, as the kernel would.
#include <filesystem>
#include <fstream>
#include <string>

inline void sysfs_render_nodes_as_null(const std::string& root)
{
    namespace fs = std::filesystem;
    const fs::path devices = fs::path(root) / "sys/devices";
    if (!fs::exists(devices))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(devices))
        if (entry.is_regular_file() && entry.path().filename() == "dev" &&
            entry.path().parent_path().filename().string().rfind("renderD", 0) == 0)
            std::ofstream(entry.path()) << "1:3\n";
}
