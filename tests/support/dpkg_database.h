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
    // dpkg's selection once installed: "hold" makes the line "hi",
    // "deinstall" "ri", "purge" "pi".
    std::string selection = "install";
    // Removed again, keeping a configuration file: the line is "rc".
    bool removedKeepingConfig = false;
};

class DpkgDatabase {
public:
    // Makes an empty database below root (which must exist).
    explicit DpkgDatabase(std::string root);
    // Builds the packages with dpkg-deb, installs them, then sets their
    // selections and removes those to be removed; false with the tools'
    // output in error when a step fails.
    bool Install(const std::vector<DebPackage>& packages, std::string& error) const;
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};
