#include "result_node.h"

void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity)
{
    if (!message.empty())
        json_object_object_add(node, "Message", json_object_new_string(message.c_str()));
    if (!command.empty())
        json_object_object_add(node, "Command", json_object_new_string(command.c_str()));
    if (verbosity != 0)
        json_object_object_add(node, "Verbosity", json_object_new_int64(verbosity));
    json_object_object_add(node, "RetVal", json_object_new_string(retVal.c_str()));
}
