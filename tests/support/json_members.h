#pragma once
// The member names of a JSON object in document order; none for anything
// that is not an object.
#include <json-c/json.h>

#include <string>
#include <vector>

inline std::vector<std::string> member_names(json_object* object)
{
    std::vector<std::string> names;
    if (object != nullptr && json_object_is_type(object, json_type_object)) {
        json_object_object_foreach(object, name, value)
        {
            (void)value;
            names.push_back(name);
        }
    }
    return names;
}
