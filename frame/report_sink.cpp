/*
 * Three sinks take the same calls and put each node into the innermost open one. The tree sink
 * finds it at the end of a stack of json-c objects, the stream sink leaves that to its writer, and
 * the deferred sink passes calls to a parent once its own node is open. Each BeginNode therefore
 * needs its EndNode, or later nodes land at the wrong depth.
 */
#include "report_sink.h"

#include <cstring>

#include "JsonNode.h"
#include "result_node.h"

ReportSink::~ReportSink() = default;

void TreeSink::Add(json_object* members)
{
    // Adding takes over a reference, so each value gets one of its own and outlives the release of
    // members below.
    json_object_object_foreach(members, key, value) json_object_object_add(open_.back(), key, json_object_get(value));
    json_object_put(members);
}

void TreeSink::BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                         const std::string& command, unsigned verbosity)
{
    json_object* value = json_object_new_object();
    JsonNode::AddJsonNode(open_.back(), name, retVal, message, command, verbosity, value);
    // The stack holds a plain pointer without a reference; later calls fill the value through it.
    open_.push_back(value);
}

// The first entry is the caller's root, so an unmatched call would remove it and leave nothing to
// add to.
void TreeSink::EndNode() { open_.pop_back(); }

void TreeSink::AddText(const std::string& name, const std::string& retVal, const std::string& message,
                       const std::string& command, unsigned verbosity, const std::string& value)
{
    JsonNode::AddJsonNode(open_.back(), name, retVal, message, command, verbosity, value);
}

void StreamSink::Add(json_object* members)
{
    writer_.Members(members);
    // The writer has already turned the values into text, so they can go.
    json_object_put(members);
}

namespace {

// The node opened and its head written; the Value is the caller's to write.
void begin_node(PrettyJsonWriter& writer, const std::string& name, const std::string& retVal,
                const std::string& message, const std::string& command, unsigned verbosity)
{
    writer.BeginObject(name.c_str());
    visit_node_head(
        retVal, message, command, verbosity,
        [&writer](const char* key, const char* text) { writer.TextMember(key, text, std::strlen(text)); },
        [&writer](const char* key, unsigned number) { writer.NumberMember(key, number); });
}

} // namespace

void StreamSink::BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                           const std::string& command, unsigned verbosity)
{
    begin_node(writer_, name, retVal, message, command, verbosity);
    writer_.BeginObject("Value");
}

void StreamSink::EndNode()
{
    writer_.EndObject(); // the Value
    writer_.EndObject(); // the node
}

void StreamSink::AddText(const std::string& name, const std::string& retVal, const std::string& message,
                         const std::string& command, unsigned verbosity, const std::string& value)
{
    // Passing the size keeps NUL bytes in the value, while the name ends at its first NUL.
    writer_.TextNode(name.c_str(), retVal, message, command, verbosity, value.data(), value.size());
}

void DeferredNodeSink::Open()
{
    // With empty texts and verbosity 0, visit_node_head yields only "RetVal".
    if (!opened_)
        parent_.BeginNode(name_, retVal_, "", "", 0);
    opened_ = true;
}

void DeferredNodeSink::Add(json_object* members)
{
    Open();
    parent_.Add(members);
}

void DeferredNodeSink::BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                                 const std::string& command, unsigned verbosity)
{
    Open();
    parent_.BeginNode(name, retVal, message, command, verbosity);
}

// No Open is needed, as the matching BeginNode has done it.
void DeferredNodeSink::EndNode() { parent_.EndNode(); }

void DeferredNodeSink::AddText(const std::string& name, const std::string& retVal, const std::string& message,
                               const std::string& command, unsigned verbosity, const std::string& value)
{
    Open();
    parent_.AddText(name, retVal, message, command, verbosity, value);
}

void DeferredNodeSink::Close()
{
    Open();
    // opened_ stays true, so a second Close would end a node of the parent's.
    parent_.EndNode();
}
