/*
 * Finds package owners by scanning dpkg's file lists line by line. Both functions list the same
 * folder, skip names that do not end in ".list" and take the package from the rest of the name. A
 * folder that cannot be listed gives no owners, or false.
 */
#include "dpkg_files.h"

#include <algorithm>
#include <fstream>

#include "system_files.h"

namespace {

const char kLists[] = "/var/lib/dpkg/info";

// "libc6:amd64.list" gives "libc6". The caller must have checked the ending, since five characters
// are cut off blindly.
std::string package_of(const std::string& listName)
{
    std::string name = listName.substr(0, listName.size() - 5); // ".list"
    return name.substr(0, name.find(':'));
}

// A bare name must follow a slash: "libfoo.so" matches "/usr/lib/libfoo.so" but not
// "/usr/lib/xlibfoo.so".
bool names(const std::string& listed, const std::string& wanted)
{
    if (wanted.empty())
        return false;
    if (wanted[0] == '/')
        return listed == wanted;
    return listed.size() > wanted.size() && listed.compare(listed.size() - wanted.size(), wanted.size(), wanted) == 0 &&
           listed[listed.size() - wanted.size() - 1] == '/';
}

} // namespace

std::vector<std::string> owning_packages(const std::vector<std::string>& wanted)
{
    std::vector<std::string> owners;
    std::vector<std::string> lists;
    std::string error;
    const std::string folder = system_path(kLists);
    if (wanted.empty() || !list_folder(folder, lists, error, 100000))
        return owners;
    for (const std::string& list : lists) {
        if (list.size() <= 5 || list.compare(list.size() - 5, 5, ".list") != 0)
            continue;
        std::ifstream in(folder + "/" + list);
        std::string line;
        while (std::getline(in, line)) {
            if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& one) { return names(line, one); }))
                continue;
            const std::string package = package_of(list);
            // Lists of two architectures give the same package name, so duplicates are possible.
            if (std::find(owners.begin(), owners.end(), package) == owners.end())
                owners.push_back(package);
            // One matching line settles ownership, so the rest of the list is not read.
            break;
        }
    }
    return owners;
}

bool package_listed(const std::string& package)
{
    std::vector<std::string> lists;
    std::string error;
    if (!list_folder(system_path(kLists), lists, error, 100000))
        return false;
    return std::any_of(lists.begin(), lists.end(), [&](const std::string& list) {
        return list.size() > 5 && list.compare(list.size() - 5, 5, ".list") == 0 && package_of(list) == package;
    });
}
