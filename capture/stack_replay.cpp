/*
 * Chooses between nullopt, the captured group and an ERROR group built with JsonNode; a capture
 * that is named but fails never ends in nullopt.
 */
#include "stack_replay.h"

#include <cstdlib>

#include "JsonNode.h"
#include "capture_file.h"
#include "driver_journal.h"

std::optional<std::string> replayed_stack_group()
{
    const char* path = capture_the_host_replays();
    if (path == nullptr)
        return std::nullopt;
    Capture capture;
    std::string error;
    std::string why;
    if (!read_capture(path, capture, error))
        why = "The capture cannot be replayed: " + error;
    else if (!capture.stack)
        why = "The capture holds no facts of the stack check (an older gravik wrote it)";
    else
        return capture.stack;
    // Never this machine's facts in place of the captured ones.
    json_object* group = json_object_new_object();
    JsonNode::AddJsonNode(group, "Cause", "ERROR", why);
    json_object* node = json_object_new_object();
    JsonNode::AddJsonNode(node, "STACK", "INFO", group);
    // Takes only what lies under STACK, without the outer object. The text is copied first,
    // because json-c owns it and frees it with the node.
    std::string text = json_object_to_json_string_ext(json_object_object_get(node, "STACK"), JSON_C_TO_STRING_PLAIN);
    json_object_put(node);
    return text;
}
