#pragma once
// The streaming writer run over a finished tree in its two ways, for the
// tests that hold its text against json-c's own pretty printer.
#include <json-c/json.h>

#include <string>

#include "pretty_json_writer.h"

struct WriterRun {
    std::string text;
    int status = 0;  // from the words seen while writing, starting at 0
    size_t pieces = 0;
};

// A writer whose pieces of chunkSize bytes are collected; write fills it.
template <typename Write> WriterRun run_writer(size_t chunkSize, Write write)
{
    WriterRun run;
    PrettyJsonWriter writer(
        [&run](const char* text, size_t length) {
            run.text.append(text, length);
            ++run.pieces;
        },
        chunkSize);
    write(writer);
    writer.Flush();
    run.status = writer.Status(0);
    return run;
}

// The tree handed over whole.
inline WriterRun write_whole(json_object* tree, size_t chunkSize)
{
    return run_writer(chunkSize, [tree](PrettyJsonWriter& writer) { writer.Document(tree); });
}

namespace pretty_writer_runs {
// Members that hold objects are opened and filled one by one; the rest go as
// finished values, alternating between Member and Members.
inline void stream_members(PrettyJsonWriter& writer, json_object* object)
{
    bool alone = false;
    json_object_object_foreach(object, key, value)
    {
        if (json_object_is_type(value, json_type_object)) {
            writer.BeginObject(key);
            stream_members(writer, value);
            writer.EndObject();
        } else if ((alone = !alone)) {
            writer.Member(key, value);
        } else {
            json_object* single = json_object_new_object();
            json_object_object_add(single, key, json_object_get(value));
            writer.Members(single);
            json_object_put(single);
        }
    }
}
} // namespace pretty_writer_runs

// An object written as a document opened and closed piece by piece.
inline WriterRun write_streamed(json_object* object, size_t chunkSize)
{
    return run_writer(chunkSize, [object](PrettyJsonWriter& writer) {
        writer.BeginDocument();
        pretty_writer_runs::stream_members(writer, object);
        writer.EndObject();
    });
}
