/*
 * Prepares the process environment for one test and reads the resulting report back as JSON. The
 * constructor writes a private copy of a fixture with the faults added and points the fake driver
 * and dpkg at the temporary folder; lz_report then runs the checker, and Json picks members out of
 * its text. The environment is the only link between these steps, so a scenario has to exist
 * before the checker first initializes. UseRealLoader must follow the constructor, which sets the
 * same variable to hide drivers.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "JsonNode.h"
#include "json_members.h"
#include "LZDriverChecker.h"

std::string lz_fixture(const std::string& name) { return std::string(LZ_FIXTURE_DIR) + "/" + name; }

LzScenario::LzScenario(const std::string& fixture, const std::vector<LzFault>& faults) : packages_(dir_.path)
{
    json_object* data = json_object_from_file(lz_fixture(fixture).c_str());
    if (data == nullptr)
        ADD_FAILURE() << "cannot read fixture " << fixture;
    json_object* list = json_object_new_array();
    for (const LzFault& fault : faults) {
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "call", json_object_new_string(fault.call.c_str()));
        json_object_object_add(entry, "nth", json_object_new_uint64(fault.nth));
        json_object_object_add(entry, "result", json_object_new_uint64(fault.result));
        json_object_array_add(list, entry);
    }
    // Replaces any "faults" the fixture itself had and hands the list over to data, so the one put
    // below releases the whole tree.
    json_object_object_add(data, "faults", list);
    std::string path = dir_.path + "/data.json";
    json_object_to_file(path.c_str(), data);
    json_object_put(data);
    setenv("LZ_FAKE_DATA", path.c_str(), 1);
    setenv("DPKG_ROOT", packages_.Root().c_str(), 1);
    // Settings a caller's shell may carry would change the report; the
    // machine's own Level Zero drivers stay hidden until a test names one.
    for (const char* name : {"DPKG_ADMINDIR", "LZT_DEFAULT_DRIVER_IDX", "ZES_ENABLE_SYSMAN"})
        unsetenv(name);
    setenv("ZE_ENABLE_ALT_DRIVERS", NO_LEVEL_ZERO_DRIVER, 1);
}

void LzScenario::UseRealLoader() { setenv("ZE_ENABLE_ALT_DRIVERS", LZ_FAKE_DRIVER, 1); }

Json::Json(const std::string& text) : root_(json_tokener_parse(text.c_str())) {}

Json::~Json() { json_object_put(root_); }

std::string Json::At(const std::string& path, const std::string& key) const
{
    json_object* parent = path.empty() ? root_ : JsonNode::GetObject(root_, path);
    json_object* value = nullptr;
    if (parent == nullptr || !json_object_is_type(parent, json_type_object) ||
        !json_object_object_get_ex(parent, key.c_str(), &value))
        return "";
    // A string keeps its JSON quotes, so an empty text member gives two quote characters and stays
    // distinct from an absent one.
    return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::vector<std::string> Json::Keys(const std::string& path) const
{
    return member_names(path.empty() ? root_ : JsonNode::GetObject(root_, path));
}

std::string lz_report()
{
    std::string text;
    if (!LZ_DriverChecker::Initialize(text))
        return text;
    LZ_DriverChecker::GetDriverInfo(text);
    return text;
}
