/*
 * Turns the JSON report of a run into a RunSummary: its status as a number, its brief text, the
 * first FAIL that counts, and the GPUs on the bus in the form GresJudge::judge takes.
 * RunSummaryReader::read parses the text and owns the tree, while first_fail and read_bus walk it
 * through member, value_of and text_of, which accept null. A gap in the document thus ends as an
 * empty text or a reason in bus.why.
 */
#include "slurm/run_summary.h"

#include <json-c/json.h>

#include <memory>

namespace {

// The position of a word is its status number, so the order must stay 0 OK to 3 ERROR.
constexpr const char* kStatusWords[] = {"OK", "WARNING", "FAIL", "ERROR"};

size_t array_length(json_object* array)
{
    return array != nullptr && json_object_is_type(array, json_type_array) ? json_object_array_length(array) : 0;
}

// Gives null for a missing member or a value that is not an object, so lookups can be nested
// without tests in between. The result is borrowed from the tree and must not be released.
json_object* member(json_object* object, const char* name)
{
    json_object* found = nullptr;
    return object != nullptr && json_object_is_type(object, json_type_object) &&
                   json_object_object_get_ex(object, name, &found)
               ? found
               : nullptr;
}

// For a value that is not a string json-c gives its JSON text, so the number 12 becomes "12".
std::string text_of(json_object* object) { return object != nullptr ? json_object_get_string(object) : ""; }

// A result node's value: { "RetVal": ..., "Value": ... }.
json_object* value_of(json_object* node) { return member(node, "Value"); }

void read_bus(json_object* all, SeenBus& bus)
{
    json_object* document = member(member(member(all, "checks"), "gpu_stack_check"), "document");
    if (document == nullptr) {
        bus.why = "no stack check document (gpu_stack_check did not run)";
        return;
    }
    json_object* layer = value_of(member(value_of(member(value_of(document), "STACK")), "Bus and Kernel"));
    json_object* number = member(layer, "GPU number");
    if (layer == nullptr || number == nullptr) {
        bus.why = "the stack check's document has no GPU number";
        return;
    }
    if (text_of(member(number, "RetVal")) != "INFO") {
        const std::string message = text_of(member(number, "Message"));
        bus.why = "the PCI bus could not be read" + (message.empty() ? "" : " (" + message + ")");
        return;
    }
    bus.read = true;
    json_object_object_foreach(layer, name, node)
    {
        // The layer holds other members too, "GPU number" among them; the GPUs are counted by
        // these entries, not by that number.
        if (std::string(name).rfind("GPU # ", 0) != 0)
            continue;
        json_object* facts = value_of(node);
        // A missing render node becomes an empty text, which is how SeenGpu says that there is
        // none.
        bus.gpus.push_back({text_of(value_of(member(facts, "Address"))), text_of(value_of(member(facts, "Render node")))});
    }
}

// A FAIL that is not accepted, in the order the report lists them.
std::string first_fail(json_object* all)
{
    json_object* checks = member(all, "checks");
    if (checks != nullptr && json_object_is_type(checks, json_type_object)) {
        json_object_object_foreach(checks, name, check)
        {
            json_object* findings = member(check, "findings");
            for (size_t i = 0; i < array_length(findings); ++i) {
                json_object* finding = json_object_array_get_idx(findings, i);
                json_object* accepted = member(finding, "accepted");
                if (text_of(member(finding, "status")) == "FAIL" &&
                    !(accepted != nullptr && json_object_get_boolean(accepted)))
                    return std::string(name) + ": " + text_of(member(finding, "path")) + ": " +
                           text_of(member(finding, "message"));
            }
        }
    }
    // Reached only when no check has a FAIL that is not accepted.
    json_object* expectations = member(all, "expectations");
    for (size_t i = 0; i < array_length(expectations); ++i) {
        json_object* rule = json_object_array_get_idx(expectations, i);
        if (text_of(member(rule, "status")) == "FAIL")
            return "Expectations: " + text_of(member(rule, "file")) + ":" + text_of(member(rule, "line")) + ": " +
                   text_of(member(rule, "message"));
    }
    return "";
}

} // namespace

bool RunSummaryReader::read(const std::string& text, RunSummary& summary)
{
    // Releases the whole tree on return; what goes into summary is copied out as strings before
    // that.
    std::unique_ptr<json_object, decltype(&json_object_put)> all(json_tokener_parse(text.c_str()), json_object_put);
    json_object* status = member(all.get(), "status");
    if (status == nullptr)
        return false;
    // ERROR stands unless the word is a known one, so an unknown status is not taken for a
    // success.
    summary.status = 3;
    for (int i = 0; i < 4; ++i)
        if (text_of(status) == kStatusWords[i])
            summary.status = i;
    if (text_of(status) == "INFO")
        summary.status = 0;
    summary.brief = text_of(member(all.get(), "brief"));
    summary.firstFail = first_fail(all.get());
    read_bus(all.get(), summary.bus);
    return true;
}
