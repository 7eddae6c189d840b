/*
 * Works out default module and database paths from the folder of the running executable, taking
 * the first layout whose module folder exists.
 */
#include "settings/default_layout.h"

#include <filesystem>
#include <system_error>

#include "settings/host_config.h"

namespace {

// Order matters: the search takes the first that fits, and the fallback uses entry 0.
const DefaultLayout kLayouts[] = {
    {{CHECKHOST_INSTALLED_GPU_MODULE, CHECKHOST_INSTALLED_PRODUCT_MODULE, CHECKHOST_INSTALLED_STACK_MODULE}, CHECKHOST_INSTALLED_COMPAT_DB},
    {{CHECKHOST_BUILD_GPU_MODULE, CHECKHOST_BUILD_PRODUCT_MODULE, CHECKHOST_BUILD_STACK_MODULE}, CHECKHOST_BUILD_COMPAT_DB},
};

} // namespace

DefaultLayout default_layout()
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const fs::path folder = self.parent_path();
    // Normalizing is textual: "/opt/bin" with "../lib/m.so" gives "/opt/lib/m.so".
    auto beside = [&](const std::string& relative) { return (folder / relative).lexically_normal().string(); };
    auto placed = [&](const DefaultLayout& layout) {
        DefaultLayout found{{}, beside(layout.compatDb)};
        for (const std::string& module : layout.modules)
            found.modules.push_back(beside(module));
        return found;
    };
    // The folder of the first module decides; the module files and the database are not looked for
    // here.
    for (const DefaultLayout& layout : kLayouts)
        if (fs::is_directory(fs::path(beside(layout.modules.front())).parent_path(), error))
            return placed(layout);
    // Neither is there: the messages name the installed places.
    return placed(kLayouts[0]);
}
