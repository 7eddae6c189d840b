#pragma once
// The members a result node holds before its "Value": shared by the tree
// (JsonNode) and by documents written as they are made (ReportSink).
#include <json-c/json.h>

#include <string>

// Adds a member under a key that lives as long as the program (a literal):
// json-c keeps the pointer instead of a copy.
void add_fixed_member(json_object* node, const char* key, json_object* value);

// Hands the head's members in their order to text(name, const char*) and
// number(name, unsigned): "Message", "Command" and "Verbosity" (each only
// when set), then "RetVal". Texts end at a NUL, as json-c's keys and
// json_object_new_string do.
template <typename Text, typename Number>
void visit_node_head(const std::string& retVal, const std::string& message, const std::string& command,
                     unsigned verbosity, Text text, Number number)
{
    if (!message.empty())
        text("Message", message.c_str());
    if (!command.empty())
        text("Command", command.c_str());
    if (verbosity != 0)
        number("Verbosity", verbosity);
    text("RetVal", retVal.c_str());
}

// The head's members added to a json-c node.
void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity);
