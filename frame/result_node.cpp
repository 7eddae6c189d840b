#include "result_node.h"

void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity)
{
    visit_node_head(
        retVal, message, command, verbosity,
        [node](const char* name, const char* text) { json_object_object_add(node, name, json_object_new_string(text)); },
        [node](const char* name, unsigned number) { json_object_object_add(node, name, json_object_new_int64(number)); });
}
