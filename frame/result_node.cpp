#include "result_node.h"

void add_fixed_member(json_object* node, const char* key, json_object* value)
{
    json_object_object_add_ex(node, key, value, JSON_C_OBJECT_ADD_CONSTANT_KEY);
}

void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity)
{
    if (!message.empty())
        add_fixed_member(node, "Message", json_object_new_string(message.c_str()));
    if (!command.empty())
        add_fixed_member(node, "Command", json_object_new_string(command.c_str()));
    if (verbosity != 0)
        add_fixed_member(node, "Verbosity", json_object_new_int64(verbosity));
    add_fixed_member(node, "RetVal", json_object_new_string(retVal.c_str()));
}
