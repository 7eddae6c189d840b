/*
 * Reads the facts of each layer from the PCI bus up, turns them into JSON groups and puts one
 * explaining sentence in front. The group builders append to a single list of problems, so the
 * order in which they run decides which index belongs to which layer. That index leads from the
 * problem the sentence names back to its layer, and so to a change that may lie behind it. The
 * result leaves as text, which a second function parses again and wraps into the whole document,
 * whether it was made here or kept in a capture.
 */
#include "stack_document.h"

#include <algorithm>

#include "JsonNode.h"
#include "access_layer.h"
#include "bus_layer.h"
#include "change_cause.h"
#include "icd_layer.h"
#include "level_zero_layer.h"
#include "library_probe.h"
#include "lower_layers.h"
#include "stack_cause.h"

std::string stack_group_text()
{
    // From the bus up: each layer judges with what the ones below found.
    const BusFacts bus = read_bus();
    const KernelLogFacts kernelLog = read_kernel_log(bus);
    const ChangeFacts changes = read_package_changes();
    const AccessFacts access = read_access(bus);
    // Each driver library is probed in a child, within the check's time.
    const ProbeClock clock = probe_clock();
    const IcdFacts icds = read_icds(clock);
    const LevelZeroFacts levelZero = read_level_zero(clock);

    // Whether a driver has anything to find, and which GPUs stand ready.
    const LowerLayers lower = lower_layers(bus, access);
    Problems problems;
    // Where each layer's problems end, to know the layer the Cause names.
    std::vector<std::pair<size_t, StackLayer>> ends;
    // The group argument is built before this body runs, so the size noted already counts that
    // layer's problems: each end is one past the layer's last index.
    const auto mark = [&](json_object* group, StackLayer layer) {
        ends.emplace_back(problems.size(), layer);
        return group;
    };
    json_object* busGroup = mark(bus_group(bus, problems), StackLayer::kBus);
    json_object* kernelGroup = mark(kernel_log_group(kernelLog, bus, problems), StackLayer::kKernelLog);
    // What changed is shown last; its problem, a pending reboot, is the kernel's.
    json_object* changesGroup = mark(changes_group(changes, problems), StackLayer::kChanges);
    // A braced list is evaluated from left to right, so Access, OpenCL and Level Zero add their
    // problems in that order, after the three groups built above.
    const struct {
        const char* name;
        json_object* group;
    } layers[] = {
        {"Bus and Kernel", busGroup},
        {"Kernel Log", kernelGroup},
        {"Access", mark(access_group(access, problems), StackLayer::kAccess)},
        {"OpenCL ICDs", mark(icd_group(icds, lower, problems), StackLayer::kOpenCl)},
        {"Level Zero Drivers", mark(level_zero_group(levelZero, lower, problems), StackLayer::kLevelZero)},
        {"What Changed", changesGroup},
    };
    json_object* holder = json_object_new_object();
    json_object* group = json_object_new_object();
    const std::string summary = bus_summary(bus);
    Cause cause = explain(access.partition.empty() ? summary : summary + "; " + access.partition, problems);
    // The first end above the index names the layer. With ends 1, 1 and 2, problem 1 belongs to
    // the third layer; the second added nothing and can't match.
    for (const auto& end : ends)
        if (cause.problem >= 0 && static_cast<size_t>(cause.problem) < end.first) {
            const std::string change = change_behind(end.second, problems[cause.problem], {kernelLog, icds, levelZero, changes});
            if (!change.empty())
                cause.sentence += "; " + change;
            // Later ends lie above the index too, and would add the changes of unrelated layers.
            break;
        }
    JsonNode::AddJsonNode(group, "Cause", status_text(cause.status), cause.sentence);
    for (const auto& layer : layers)
        JsonNode::AddJsonNode(group, layer.name, status_text(worst_status(layer.group)), layer.group);
    JsonNode::AddJsonNode(holder, "STACK", "INFO", group);
    // json-c owns the text it returns, so it is copied before the tree is released.
    std::string text = json_object_to_json_string_ext(json_object_object_get(holder, "STACK"), JSON_C_TO_STRING_PLAIN);
    json_object_put(holder);
    return text;
}

std::string stack_document_around(const std::string& groupText)
{
    json_object* top = json_object_new_object();
    json_object* holder = json_object_new_object();
    JsonNode::AddJsonTopNode(top, holder);
    // Text that does not parse gives null, which fails the type test just as a list or a number
    // does.
    json_object* group = json_tokener_parse(groupText.c_str());
    if (json_object_is_type(group, json_type_object)) {
        json_object_object_add(holder, "STACK", group);
    } else {
        // Only a group that was not handed to holder is released here; json-c accepts null.
        json_object_put(group);
        JsonNode::AddJsonNode(holder, "STACK", "ERROR", "The stack facts are not a JSON object", "", 0,
                              json_object_new_object());
    }
    std::string text = json_object_to_json_string_ext(top, JSON_C_TO_STRING_PRETTY);
    json_object_put(top);
    return text;
}
