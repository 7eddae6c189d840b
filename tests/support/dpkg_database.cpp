/*
 * Lays out an empty dpkg admin folder, then turns each requested package into a tiny tree, a .deb
 * file and an entry in that database. The constructor has to run first, as Install hands dpkg the
 * same root. Install builds the packages one at a time and then runs a single shell chain:
 * install, set selections, remove. The caller's error string is cleared before each build and
 * before the chain, so after a failure it holds the output of that step alone.
 */
#include "dpkg_database.h"

#include <filesystem>
#include <fstream>

#include "command_runner.h"

namespace fs = std::filesystem;

DpkgDatabase::DpkgDatabase(std::string root) : root_(std::move(root))
{
    fs::path admin = fs::path(root_) / "var/lib/dpkg";
    fs::create_directories(admin / "updates");
    fs::create_directories(admin / "info");
    // A temporary stream creates the file by opening it and closes it at once. Opening also
    // truncates, so a second DpkgDatabase on the same root starts empty again.
    std::ofstream(admin / "status");
    std::ofstream(admin / "available");
}

bool DpkgDatabase::Install(const std::vector<DebPackage>& packages, std::string& error) const
{
    fs::path work = fs::path(root_) / "debs";
    std::string debs;
    for (size_t i = 0; i < packages.size(); ++i) {
        const DebPackage& p = packages[i];
        fs::path tree = work / ("p" + std::to_string(i));
        fs::create_directories(tree / "DEBIAN");
        std::ofstream(tree / "DEBIAN/control") << "Package: " << p.name << "\nVersion: " << p.version
                                                << "\nArchitecture: " << p.architecture
                                                << "\nMaintainer: Test <test@example.invalid>\nDescription: "
                                                << p.description << "\n";
        if (p.removedKeepingConfig) {
            // A configuration file is what keeps a removed package listed.
            fs::create_directories(tree / "etc");
            std::ofstream(tree / "etc" / (p.name + ".conf")) << "setting\n";
            std::ofstream(tree / "DEBIAN/conffiles") << "/etc/" << p.name << ".conf\n";
        }
        std::string deb = (work / ("p" + std::to_string(i) + ".deb")).string();
        std::string build = "dpkg-deb --root-owner-group -Zgzip --build " + shell_quote(tree.string()) + " " +
                            shell_quote(deb) + " 2>&1";
        error.clear();
        if (run_command(build.c_str(), error, "Cannot open pipe") != 0)
            return false;
        debs += " " + shell_quote(deb);
    }
    if (packages.empty())
        return true;
    const std::string dpkg = "dpkg --root=" + shell_quote(root_) + " --force-not-root --log=/dev/null ";
    // Lets dpkg install packages whose architecture is not the machine's own.
    std::string commands = dpkg + "--force-architecture -i" + debs;
    std::string selections, removals;
    for (const DebPackage& p : packages) {
        if (p.selection != "install")
            selections += p.name + " " + p.selection + "\n";
        if (p.removedKeepingConfig)
            removals += " " + shell_quote(p.name);
    }
    // Selections come after -i, which itself marks a package for installation. The pipe binds
    // tighter than &&, so dpkg's status decides whether the chain goes on.
    if (!selections.empty())
        commands += " && printf %s " + shell_quote(selections) + " | " + dpkg + "--set-selections";
    if (!removals.empty())
        commands += " && " + dpkg + "-r" + removals;
    // Without the braces, 2>&1 would cover only the last command of the chain.
    std::string install = "{ " + commands + "; } 2>&1";
    error.clear();
    return run_command(install.c_str(), error, "Cannot open pipe") == 0;
}
