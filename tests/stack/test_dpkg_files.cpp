// The owners that dpkg's file lists name, read as gpuwhy reads them, against
// dpkg -S on this machine's own database: the two must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dpkg_files.h"

namespace {

// dpkg -S's owners of path: "pkg-a, pkg-b:amd64: /path" lines, diversions
// left out; none when dpkg finds no owner.
std::vector<std::string> dpkg_owners(const std::string& path)
{
    std::vector<std::string> owners;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("dpkg-query -S '" + path + "' 2>/dev/null").c_str(), "r"),
                                              pclose);
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        if (text.compare(0, 9, "diversion") == 0)
            continue;
        const size_t end = text.find(": /");
        std::string names = text.substr(0, end);
        for (size_t at = 0; at < names.size();) {
            const size_t comma = std::min(names.find(", ", at), names.size());
            std::string name = names.substr(at, comma - at);
            owners.push_back(name.substr(0, name.find(':')));
            at = comma + 2;
        }
    }
    std::sort(owners.begin(), owners.end());
    return owners;
}

TEST(DpkgFiles, OwnersAgreeWithDpkg)
{
    for (const char* path : {"/usr/bin/dpkg", "/bin/gzip", "/usr/bin/gzip", "/etc/OpenCL/vendors/pocl.icd",
                             "/usr/share/doc/dpkg/copyright", "/nonexistent/libnone.so"}) {
        SCOPED_TRACE(path);
        std::vector<std::string> ours = owning_packages({path});
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, dpkg_owners(path));
    }
}

} // namespace
