/*
 * Builds the tree form of a node's head by wrapping each text or number in a new json-c value.
 */
#include "result_node.h"

void add_fixed_member(json_object* node, const char* key, json_object* value)
{
    json_object_object_add_ex(node, key, value, JSON_C_OBJECT_ADD_CONSTANT_KEY);
}

void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity)
{
    // The names visit_node_head passes are literals, as add_fixed_member requires of its keys.
    visit_node_head(
        retVal, message, command, verbosity,
        [node](const char* name, const char* text) { add_fixed_member(node, name, json_object_new_string(text)); },
        [node](const char* name, unsigned number) { add_fixed_member(node, name, json_object_new_int64(number)); });
}
