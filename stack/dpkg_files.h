#pragma once
// Which Debian package owns a file, from dpkg's own file lists
// (/var/lib/dpkg/info/PACKAGE[:ARCH].list), read without running dpkg.
#include <string>
#include <vector>

// The packages whose lists name one of wanted: an absolute path, or a bare
// file name ("libigdrcl.so") that matches the last part of a listed path.
// Each package once, in the order of the lists' names.
std::vector<std::string> owning_packages(const std::vector<std::string>& wanted);

// Whether dpkg holds a file list for package (it is installed, or removed
// with its configuration kept).
bool package_listed(const std::string& package);
