#pragma once
// Installer databases and package-cache manifests as the suite's installer
// lays them out, written for tests.
#include <string>
#include <vector>

struct LocalizedEntry {
    std::string language;
    std::string title;
    std::string description;
    std::string version;
};

struct InstallerComponent {
    std::string id;
    std::string version;
    // Text of packagescache/<id>,v=<version>/manifest.json; empty writes none.
    std::string manifest;
};

// A manifest text with "visible" and one "display"/"localized" entry each.
std::string velmar_manifest(bool visible, const std::vector<LocalizedEntry>& entries);

// Makes folder (and its parents) holding packagemanager.db with the given
// INSTALL_DIR paths and COMPONENT rows, and the components' manifests.
void write_installer_database(const std::string& folder, const std::vector<std::string>& installDirs,
                              const std::vector<InstallerComponent>& components);
