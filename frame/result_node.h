#pragma once
// The members a result node holds before its "Value": shared by the tree
// (JsonNode) and by documents written as they are made (ReportSink).
#include <json-c/json.h>

#include <string>

// "Message", "Command" and "Verbosity" (each only when set), then "RetVal".
void add_node_head(json_object* node, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity);
