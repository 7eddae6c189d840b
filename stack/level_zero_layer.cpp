#include "level_zero_layer.h"

#include <dlfcn.h>

#include <level_zero/ze_api.h>
#include <level_zero/ze_ddi.h>

#include <cstdio>
#include <cstdlib>

#include "JsonNode.h"
#include "system_files.h"

namespace {

// The names the loader tries by itself, in its order.
const char* const kLoaderDrivers[] = {"libze_intel_gpu.so.1", "libze_intel_vpu.so.1"};
constexpr size_t kMaxDrivers = 64;

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

LevelZeroDriver driver_named(const std::string& name, bool named)
{
    LevelZeroDriver driver;
    driver.name = name;
    driver.named = named;
    return driver;
}

void load(LevelZeroDriver& driver)
{
    void* library = load_driver_library(driver.name, driver.loadError);
    if (library == nullptr)
        return;
    driver.loaded = true;
    // The loader reaches zeInit through the driver's global table.
    ze_pfnInit_t init = nullptr;
    if (auto getTable = reinterpret_cast<ze_pfnGetGlobalProcAddrTable_t>(dlsym(library, "zeGetGlobalProcAddrTable"))) {
        ze_global_dditable_t table{};
        if (getTable(ZE_API_VERSION_CURRENT, &table) == ZE_RESULT_SUCCESS)
            init = table.pfnInit;
    }
    if (init == nullptr)
        init = reinterpret_cast<ze_pfnInit_t>(dlsym(library, "zeInit"));
    driver.entryPoint = init != nullptr;
    if (init != nullptr)
        driver.initResult = static_cast<uint32_t>(init(0));
}

} // namespace

LevelZeroFacts read_level_zero()
{
    LevelZeroFacts facts;
    const char* alt = std::getenv("ZE_ENABLE_ALT_DRIVERS");
    facts.altSet = alt != nullptr && *alt != '\0';
    if (facts.altSet) {
        facts.altDrivers = alt;
        size_t start = 0;
        while (start <= facts.altDrivers.size() && facts.drivers.size() < kMaxDrivers) {
            size_t end = facts.altDrivers.find(',', start);
            if (end == std::string::npos)
                end = facts.altDrivers.size();
            const std::string name = facts.altDrivers.substr(start, end - start);
            if (name.empty())
                ++facts.emptyEntries;
            else
                facts.drivers.push_back(driver_named(name, true));
            start = end + 1;
        }
    } else {
        for (const char* name : kLoaderDrivers)
            facts.drivers.push_back(driver_named(name, false));
        if (std::getenv("ZE_ENABLE_NULL_DRIVER") != nullptr)
            facts.drivers.push_back(driver_named("libze_null.so.1", false));
    }
    for (LevelZeroDriver& driver : facts.drivers)
        load(driver);
    return facts;
}

json_object* level_zero_group(const LevelZeroFacts& facts, const std::string& nothingToFind, Problems& problems)
{
    json_object* group = json_object_new_object();
    if (facts.altSet)
        add_text(group, "ZE_ENABLE_ALT_DRIVERS", facts.altDrivers);
    if (facts.emptyEntries > 0) {
        const std::string remedy = "Remove the empty entries from ZE_ENABLE_ALT_DRIVERS.";
        add_finding(group, "Empty entries", kWarning,
                    "ZE_ENABLE_ALT_DRIVERS holds an empty entry: the loader loads the program itself as a driver",
                    json_object_new_object(), remedy);
        problems.push_back({kWarning, "ZE_ENABLE_ALT_DRIVERS", "holds an empty entry", remedy});
    }
    JsonNode::AddJsonNode(group, "Driver library number", "INFO", static_cast<uint64_t>(facts.drivers.size()));
    size_t loaded = 0;
    for (size_t i = 0; i < facts.drivers.size(); ++i) {
        const LevelZeroDriver& driver = facts.drivers[i];
        json_object* node = json_object_new_object();
        add_text(node, "Library", driver.name);
        Problem problem{kWarning, driver.name, "", ""};
        if (!driver.loaded) {
            add_text(node, "Loads", "no: " + driver.loadError);
            // The loader's own names are tried whether installed or not.
            if (driver.named) {
                problem.what = "cannot be loaded: " + driver.loadError;
                problem.remedy = "Install what the library needs (the message names it), or correct ZE_ENABLE_ALT_DRIVERS.";
            }
        } else {
            ++loaded;
            add_text(node, "Loads", "yes");
            if (!driver.entryPoint) {
                problem.what = "is no Level Zero driver: it has no zeInit";
                problem.remedy = "Name the driver's library in ZE_ENABLE_ALT_DRIVERS.";
            } else {
                JsonNode::AddJsonNode(node, "zeInit", "INFO", "", "zeInit(0)", 0, hex(driver.initResult));
                if (driver.initResult != ZE_RESULT_SUCCESS) {
                    problem.what = "loads but its zeInit answers " + hex(driver.initResult);
                    problem.remedy = "Bind the GPU to its kernel driver and let this user open its render node.";
                    if (!nothingToFind.empty()) {
                        add_finding(group, numbered("Driver", i), kInfo, problem.what + ": " + nothingToFind, node);
                        continue;
                    }
                }
            }
        }
        add_item_finding(group, numbered("Driver", i), problem,
                         !problem.what.empty() ? driver.name + " " + problem.what
                         : driver.loaded       ? ""
                                               : "not installed",
                         node, problems);
    }
    if (loaded == 0 && nothingToFind.empty()) {
        const std::string remedy = "Install the GPU's Level Zero driver package.";
        add_finding(group, "Loadable drivers", kWarning, "No Level Zero driver library can be loaded",
                    json_object_new_object(), remedy);
        problems.push_back({kWarning, "the Level Zero loader", "finds no driver library it can load", remedy});
    }
    return group;
}
