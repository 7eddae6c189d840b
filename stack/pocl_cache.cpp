#include "pocl_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// PoCL's own order: POCL_CACHE_DIR, else XDG_CACHE_HOME/pocl/kcache, else
// HOME/.cache/pocl/kcache, else /tmp/POCL_CACHE.
std::string pocl_cache_folder()
{
    if (const std::string named = variable("POCL_CACHE_DIR"); !named.empty())
        return named;
    if (const std::string xdg = variable("XDG_CACHE_HOME"); !xdg.empty())
        return xdg + "/pocl/kcache";
    if (const std::string home = variable("HOME"); !home.empty())
        return home + "/.cache/pocl/kcache";
    return "/tmp/POCL_CACHE";
}

} // namespace

std::string unwritable_pocl_cache()
{
    const std::string folder = pocl_cache_folder();
    // The folder, or the nearest folder above it that PoCL would make it in.
    std::string existing = folder;
    struct stat info {};
    while (!existing.empty() && stat(existing.c_str(), &info) != 0 && errno == ENOENT) {
        const size_t slash = existing.rfind('/');
        existing = slash == std::string::npos ? "" : slash == 0 ? "/" : existing.substr(0, slash);
    }
    if (existing.empty())
        existing = ".";
    return access(existing.c_str(), W_OK | X_OK) == 0 ? "" : folder;
}
