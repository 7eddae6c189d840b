/*
 * Builds the nodes in which the layers report, and reads them back to rate a whole group. A
 * finding about one item goes both into the JSON tree and, if something is wrong, into the
 * caller's problem list, so the two agree.
 */
#include "stack_findings.h"

#include <algorithm>

#include "JsonNode.h"

const char* status_text(int status)
{
    // The status is the index, held within the table: -1 gives INFO and 7 gives ERROR.
    static const char* const kWords[] = {"INFO", "WARNING", "FAIL", "ERROR"};
    return kWords[status < 0 ? 0 : status > 3 ? 3 : status];
}

void add_text(json_object* parent, const std::string& name, const std::string& text)
{
    JsonNode::AddJsonNode(parent, name, "INFO", text);
}

void add_finding(json_object* parent, const std::string& name, int status, const std::string& message,
                 json_object* children, const std::string& remedy)
{
    if (status > kInfo && !remedy.empty())
        add_text(children, "Remedy", remedy);
    JsonNode::AddJsonNode(parent, name, status_text(status), message, "", 0, children);
}

void add_item_finding(json_object* parent, const std::string& name, const Problem& problem,
                      const std::string& message, json_object* children, Problems& problems)
{
    // An empty what, not the status, means nothing is wrong: a fresh Problem already starts as a
    // warning.
    if (problem.what.empty()) {
        add_finding(parent, name, kInfo, message, children);
        return;
    }
    add_finding(parent, name, problem.status, message, children, problem.remedy);
    problems.push_back(problem);
}

int worst_status(json_object* group)
{
    int worst = kInfo;
    json_object_object_foreach(group, name, node)
    {
        (void)name;
        json_object *status = nullptr, *value = nullptr;
        // Nodes keep only the word, so it is compared from ERROR down to just above the worst so
        // far; an unknown word changes nothing.
        if (json_object_object_get_ex(node, "RetVal", &status))
            for (int level = kError; level > worst; --level)
                if (std::string(json_object_get_string(status)) == status_text(level))
                    worst = level;
        // Only an object can hold further nodes; a text value ends the descent.
        if (json_object_object_get_ex(node, "Value", &value) && json_object_is_type(value, json_type_object))
            worst = std::max(worst, worst_status(value));
    }
    return worst;
}

std::string numbered(const std::string& label, size_t index) { return label + " # " + std::to_string(index); }

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // Of three items, the second is preceded by a comma and the last by "and".
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}
