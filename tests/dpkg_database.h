#pragma once
// A private dpkg database filled with tiny packages built for the test, so
// that code under test lists them through the real dpkg. Point dpkg at it
// with DPKG_ROOT=Root() (or DPKG_ADMINDIR=Root()+"/var/lib/dpkg").
#include <string>
#include <vector>

struct DebPackage {
    std::string name;
    std::string version;
    std::string description;
    std::string architecture = "all";
};

class DpkgDatabase {
public:
    // Makes an empty database below root (which must exist).
    explicit DpkgDatabase(std::string root);
    // Builds the packages with dpkg-deb and installs them; false with the
    // tools' output in error when either step fails.
    bool Install(const std::vector<DebPackage>& packages, std::string& error) const;
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};
