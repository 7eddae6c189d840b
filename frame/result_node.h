#pragma once
// The members a result node holds before its "Value": shared by the tree
// (JsonNode) and by documents written as they are made (ReportSink).
#include <json-c/json.h>

#include <string>

// Adds a member under a key that lives as long as the program (a literal):
// json-c keeps the pointer instead of a copy.
void add_fixed_member(json_object* node, const char* key, json_object* value);

// "Message", "Command" and "Verbosity" (each only when set), then "RetVal".
void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity);
