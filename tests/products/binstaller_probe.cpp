// Runs installer discovery as the module does and prints what it saw as one
// JSON object: {"Initialize", "InitializeText", "CachePaths", "GetAppInfo",
// "Text"}. Tests run it where the fixed folders show fixtures.
#include <json-c/json.h>

#include <cstdio>

#include "BInstallerChecker.h"

int main()
{
    std::string initializeText;
    bool initialized = BInstallerChecker::Initialize(initializeText);
    std::string text;
    bool found = BInstallerChecker::GetAppInfo(text);

    json_object* report = json_object_new_object();
    json_object_object_add(report, "Initialize", json_object_new_boolean(initialized));
    json_object_object_add(report, "InitializeText", json_object_new_string(initializeText.c_str()));
    json_object* paths = json_object_new_array();
    for (const std::string& path : BInstallerChecker::CachePaths)
        json_object_array_add(paths, json_object_new_string(path.c_str()));
    json_object_object_add(report, "CachePaths", paths);
    json_object_object_add(report, "GetAppInfo", json_object_new_boolean(found));
    json_object_object_add(report, "Text", json_object_new_string(text.c_str()));
    std::puts(json_object_to_json_string_ext(report, JSON_C_TO_STRING_PLAIN));
    json_object_put(report);
    return 0;
}
