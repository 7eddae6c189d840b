#include "report_sink.h"

#include "JsonNode.h"
#include "result_node.h"

ReportSink::~ReportSink() = default;

void TreeSink::Add(json_object* members)
{
    json_object_object_foreach(members, key, value) json_object_object_add(open_.back(), key, json_object_get(value));
    json_object_put(members);
}

void TreeSink::BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                         const std::string& command, unsigned verbosity)
{
    json_object* value = json_object_new_object();
    JsonNode::AddJsonNode(open_.back(), name, retVal, message, command, verbosity, value);
    open_.push_back(value);
}

void TreeSink::EndNode() { open_.pop_back(); }

void StreamSink::Add(json_object* members)
{
    writer_.Members(members);
    json_object_put(members);
}

void StreamSink::BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                           const std::string& command, unsigned verbosity)
{
    json_object* head = json_object_new_object();
    add_node_head(head, retVal, message, command, verbosity);
    writer_.BeginObject(name.c_str());
    writer_.Members(head);
    json_object_put(head);
    writer_.BeginObject("Value");
}

void StreamSink::EndNode()
{
    writer_.EndObject(); // the Value
    writer_.EndObject(); // the node
}

void DeferredNodeSink::Open()
{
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

void DeferredNodeSink::EndNode() { parent_.EndNode(); }

void DeferredNodeSink::Close()
{
    Open();
    parent_.EndNode();
}
