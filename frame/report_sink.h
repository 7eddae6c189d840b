#pragma once
// Where a report's nodes go as a check makes them: into a json-c tree (for
// the operations that hand over a report text), or straight into the
// document text, so that a large report is never held whole.
#include <json-c/json.h>

#include <string>
#include <vector>

#include "pretty_json_writer.h"

class ReportSink {
public:
    virtual ~ReportSink();

    // Adds every member of a finished object, in its order, and releases the
    // object. In a tree a name already present is replaced where it stands;
    // a stream cannot take back what it wrote, so names there are unique.
    virtual void Add(json_object* members) = 0;

    // Opens a result node whose Value is an object that the next calls fill,
    // up to the matching EndNode.
    virtual void BeginNode(const std::string& name, const std::string& retVal, const std::string& message = "",
                           const std::string& command = "", unsigned verbosity = 0) = 0;
    virtual void EndNode() = 0;

    // A result node whose Value is the text (kept whole, NUL bytes too).
    virtual void AddText(const std::string& name, const std::string& retVal, const std::string& message,
                         const std::string& command, unsigned verbosity, const std::string& value) = 0;
};

// Builds the nodes into a json-c object that the caller owns.
class TreeSink : public ReportSink {
public:
    explicit TreeSink(json_object* root) : open_{root} {}
    void Add(json_object* members) override;
    void BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity) override;
    void EndNode() override;
    void AddText(const std::string& name, const std::string& retVal, const std::string& message,
                 const std::string& command, unsigned verbosity, const std::string& value) override;

private:
    std::vector<json_object*> open_;
};

// Writes the nodes into the innermost open object of a document text.
class StreamSink : public ReportSink {
public:
    explicit StreamSink(PrettyJsonWriter& writer) : writer_(writer) {}
    void Add(json_object* members) override;
    void BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity) override;
    void EndNode() override;
    void AddText(const std::string& name, const std::string& retVal, const std::string& message,
                 const std::string& command, unsigned verbosity, const std::string& value) override;

private:
    PrettyJsonWriter& writer_;
};

// A node of the parent that is opened only when something goes into it (or
// at Close), so that a step that fails before writing anything can still
// put another node in its place.
class DeferredNodeSink : public ReportSink {
public:
    DeferredNodeSink(ReportSink& parent, std::string name, std::string retVal)
        : parent_(parent), name_(std::move(name)), retVal_(std::move(retVal))
    {
    }
    void Add(json_object* members) override;
    void BeginNode(const std::string& name, const std::string& retVal, const std::string& message,
                   const std::string& command, unsigned verbosity) override;
    void EndNode() override;
    void AddText(const std::string& name, const std::string& retVal, const std::string& message,
                 const std::string& command, unsigned verbosity, const std::string& value) override;
    // Closes the node, opening it first if nothing went into it.
    void Close();

private:
    void Open();
    ReportSink& parent_;
    std::string name_;
    std::string retVal_;
    bool opened_ = false;
};
