#include "stack_document.h"

#include <algorithm>

#include "JsonNode.h"
#include "access_layer.h"
#include "bus_layer.h"
#include "icd_layer.h"
#include "level_zero_layer.h"
#include "stack_cause.h"

std::string stack_group_text()
{
    // From the bus up: each layer judges with what the ones below found.
    const BusFacts bus = read_bus();
    const AccessFacts access = read_access(bus);
    const IcdFacts icds = read_icds();
    const LevelZeroFacts levelZero = read_level_zero();

    // Without a GPU, a GPU driver that finds none is what the machine gives.
    const std::string nothingToFind =
        !bus.readable || !bus.gpus.empty() ? ""
        : access.nodes.empty()             ? "no GPU on the bus and no render node"
                                           : "no GPU on the bus";
    // Debian ships Level Zero drivers for Intel's GPUs only: without one,
    // no Level Zero driver is missing.
    const bool intelGpu = std::any_of(bus.gpus.begin(), bus.gpus.end(), [](const PciGpu& gpu) { return gpu.vendor == "8086"; });
    const std::string nothingForLevelZero =
        !nothingToFind.empty() || !bus.readable || intelGpu ? nothingToFind : "no GPU that Level Zero drives (Intel) on the bus";
    Problems problems;
    const struct {
        const char* name;
        json_object* group;
    } layers[] = {
        {"Bus and Kernel", bus_group(bus, problems)},
        {"Access", access_group(access, problems)},
        {"OpenCL ICDs", icd_group(icds, nothingToFind, problems)},
        {"Level Zero Drivers", level_zero_group(levelZero, nothingForLevelZero, problems)},
    };
    json_object* holder = json_object_new_object();
    json_object* group = json_object_new_object();
    const std::string summary = bus_summary(bus);
    const Cause cause = explain(access.partition.empty() ? summary : summary + "; " + access.partition, problems);
    JsonNode::AddJsonNode(group, "Cause", status_text(cause.status), cause.sentence);
    for (const auto& layer : layers)
        JsonNode::AddJsonNode(group, layer.name, "INFO", layer.group);
    JsonNode::AddJsonNode(holder, "STACK", "INFO", group);
    std::string text = json_object_to_json_string_ext(json_object_object_get(holder, "STACK"), JSON_C_TO_STRING_PLAIN);
    json_object_put(holder);
    return text;
}

std::string stack_document_around(const std::string& groupText)
{
    json_object* top = json_object_new_object();
    json_object* holder = json_object_new_object();
    JsonNode::AddJsonTopNode(top, holder);
    json_object* group = json_tokener_parse(groupText.c_str());
    if (json_object_is_type(group, json_type_object)) {
        json_object_object_add(holder, "STACK", group);
    } else {
        json_object_put(group);
        JsonNode::AddJsonNode(holder, "STACK", "ERROR", "The stack facts are not a JSON object", "", 0,
                              json_object_new_object());
    }
    std::string text = json_object_to_json_string_ext(top, JSON_C_TO_STRING_PRETTY);
    json_object_put(top);
    return text;
}
