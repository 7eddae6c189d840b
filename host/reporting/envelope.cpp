#include "reporting/envelope.h"

#include <json-c/printbuf.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include "reporting/brief.h"
#include "settings/host_config.h"
#include "standard_output.h"
#include "reporting/render.h"
#include "reporting/terminal_text.h"

namespace {

json_object* text(const std::string& value)
{
    return json_object_new_string_len(value.data(), static_cast<int>(value.size()));
}

void add(json_object* object, const char* name, json_object* value) { json_object_object_add(object, name, value); }

void add_error(json_object* list, const std::string& kind, const std::string& path, const std::string& reason)
{
    json_object* entry = json_object_new_object();
    add(entry, "kind", text(kind));
    add(entry, "path", text(path));
    add(entry, "reason", text(reason));
    json_object_array_add(list, entry);
}

json_object* error_list(const std::vector<RunError>& errors)
{
    json_object* list = json_object_new_array();
    for (const RunError& error : errors)
        add_error(list, error.kind, error.path, error.reason);
    return list;
}

// The run's errors, and each check that ran without an input it required.
json_object* error_list(const RunReport& report)
{
    json_object* list = error_list(report.errors);
    for (size_t i = 0; i < report.results.size(); ++i)
        for (const Finding& finding : report.verdicts[i].findings)
            if (finding.path.empty() && !finding.accepted)
                add_error(list, "input", report.results[i].check->name, finding.message);
    return list;
}

// The Expectations group: each rule with where it stands, what was seen
// and its status. Written out one rule at a time as the compact text json-c
// gives an array, so that many rules never stand in memory at once.
void write_expectation_list(const RunReport& report, const TextOut& out)
{
    out("[");
    bool first = true;
    for_each_expectation(report, [&](const Expectation& expectation) {
        json_object* item = json_object_new_object();
        JsonPtr owned(item);
        add(item, "file", text(expectation.file));
        add(item, "line", json_object_new_int(expectation.line));
        add(item, "text", text(expectation.text));
        add(item, "met", json_object_new_boolean(expectation.met));
        if (!expectation.judged) // its part of the stack could not be looked at
            add(item, "judged", json_object_new_boolean(false));
        add(item, "seen", text(expectation.seen));
        add(item, "status", text(status_word(expectation.status)));
        add(item, "message", text(expectation.message));
        if (!first)
            out(",");
        first = false;
        out(json_object_to_json_string_ext(item, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    });
    out("]");
}

// Where a check's document goes into the line: json-c renders the envelope
// with nothing in its place and notes where that is; the document's compact
// text (what json-c prints for the parsed document) is put there as it
// stands, without passing through json-c's buffer.
struct DocumentSlot {
    const std::string* compact = nullptr;
    std::function<void(const TextOut&)> write; // in place of compact: writes the text in pieces
    size_t at = 0;
    bool placed = false; // false for an entry that a later one of the same name replaced
};

int note_document_slot(json_object* placeholder, printbuf* out, int, int)
{
    DocumentSlot* slot = static_cast<DocumentSlot*>(json_object_get_userdata(placeholder));
    slot->at = static_cast<size_t>(out->bpos);
    slot->placed = true;
    return 0;
}

json_object* document_value(DocumentSlot& slot)
{
    json_object* placeholder = json_object_new_object();
    json_object_set_serializer(placeholder, note_document_slot, &slot, nullptr);
    return placeholder;
}

json_object* check_entry(const CheckResult& result, const Verdict& verdict, DocumentSlot& slot)
{
    json_object* entry = json_object_new_object();
    add(entry, "version", text(result.check->version));
    add(entry, "module", text(result.check->modulePath));
    add(entry, "status", text(status_word(verdict.status)));
    add(entry, "document_status", text(status_word(verdict.documentStatus)));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", result.seconds);
    add(entry, "seconds", json_object_new_double_s(result.seconds, seconds));
    json_object* findings = json_object_new_array();
    for (const Finding& finding : verdict.findings) {
        json_object* item = json_object_new_object();
        add(item, "path", text(finding.path));
        add(item, "status", text(status_word(finding.status)));
        add(item, "message", text(finding.message));
        add(item, "accepted", json_object_new_boolean(finding.accepted));
        add(item, "ignored", json_object_new_boolean(finding.ignored));
        if (!finding.note.empty()) // held at INFO by the host, or explained by another finding
            add(item, "note", text(finding.note));
        json_object_array_add(findings, item);
    }
    add(entry, "findings", findings);
    add(entry, "stderr", text(result.errors));
    slot.compact = &result.scan.compact;
    add(entry, "document", document_value(slot));
    return entry;
}

// JSON's own syntax is ASCII: bytes a module or a command gave that are no
// UTF-8 can only stand inside strings, where U+FFFD takes their place. Each
// piece is cleaned on its own, which changes nothing since every piece
// begins and ends with ASCII; a piece that is UTF-8 already goes out as it
// stands, a document's megabytes included.
template <typename Out> class LineWriter {
public:
    explicit LineWriter(Out& out) : out_(out) {}
    void Put(std::string_view piece)
    {
        if (is_utf8_text(piece)) {
            out_.Write(piece.data(), piece.size());
            return;
        }
        cleaned_.clear();
        append_utf8_text(piece, cleaned_);
        out_.Write(cleaned_.data(), cleaned_.size());
    }

private:
    Out& out_;
    std::string cleaned_;
};

// The envelope with each placed document's compact text in its slot, and a
// newline, written to out (anything with Write(text, length)).
template <typename Out> void write_line(json_object* object, const std::vector<DocumentSlot>& slots, Out& out)
{
    JsonPtr owned(object);
    size_t envelopeSize = 0;
    const char* envelope = json_object_to_json_string_length(
        object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE, &envelopeSize);
    // In the order json-c wrote them: a repeated name keeps its first place.
    std::vector<const DocumentSlot*> placed;
    for (const DocumentSlot& slot : slots)
        if (slot.placed)
            placed.push_back(&slot);
    std::sort(placed.begin(), placed.end(), [](const DocumentSlot* a, const DocumentSlot* b) { return a->at < b->at; });
    LineWriter<Out> line(out);
    size_t from = 0;
    for (const DocumentSlot* slot : placed) {
        line.Put(std::string_view(envelope + from, slot->at - from));
        if (slot->write)
            slot->write([&](std::string_view piece) { line.Put(piece); });
        else
            line.Put(*slot->compact);
        from = slot->at;
    }
    line.Put(std::string_view(envelope + from, envelopeSize - from));
    out.Write("\n", 1);
}

// The line as one text.
std::string line(json_object* object)
{
    struct IntoText {
        std::string text;
        void Write(const char* piece, size_t length) { text.append(piece, length); }
    } into;
    write_line(object, {}, into);
    return std::move(into.text);
}

} // namespace

std::string utc_time_text(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

void write_json(const RunReport& report, StandardOutput& out)
{
    json_object* all = json_object_new_object();
    add(all, "host", text(report.host));
    add(all, "time", text(utc_time_text(report.time)));
    add(all, "status", text(status_word(report.status)));
    add(all, "exit_status", json_object_new_int(report.exitStatus));
    // The line --brief prints: what a scheduler's drain reason quotes.
    if (std::string brief = render_brief(report); !brief.empty())
        add(all, "brief", text(brief.substr(0, brief.size() - 1)));
    add(all, "checkhost_version", text(CHECKHOST_VERSION));
    if (!report.replayedFrom.empty())
        add(all, "replayed_from", text(report.replayedFrom));
    json_object* compat = json_object_new_object();
    add(compat, "path", text(report.compat.path));
    add(compat, "has_rows", json_object_new_boolean(report.compat.hasRows));
    if (!report.compat.error.empty())
        add(compat, "error", text(report.compat.error));
    add(all, "compatibility_database", compat);
    json_object* accepted = json_object_new_array();
    for (const std::string& path : report.accepted)
        json_object_array_add(accepted, text(path));
    add(all, "accepted", accepted);
    json_object* ignored = json_object_new_array();
    for (const std::string& path : report.ignored)
        json_object_array_add(ignored, text(path));
    add(all, "ignored", ignored);
    json_object* checks = json_object_new_object();
    std::vector<DocumentSlot> slots(report.results.size() + 1); // the last for the expectations
    for (size_t i = 0; i < report.results.size(); ++i)
        add(checks, report.results[i].check->name.c_str(),
            check_entry(report.results[i], report.verdicts[i], slots[i]));
    add(all, "checks", checks);
    slots.back().write = [&](const TextOut& piece) { write_expectation_list(report, piece); };
    add(all, "expectations", document_value(slots.back()));
    add(all, "errors", error_list(report));
    write_line(all, slots, out);
}

std::string render_list_json(const std::vector<Check>& checks, const std::vector<RunError>& errors)
{
    json_object* all = json_object_new_object();
    json_object* list = json_object_new_array();
    for (const Check& check : checks) {
        json_object* entry = json_object_new_object();
        add(entry, "name", text(check.name));
        add(entry, "version", text(check.version));
        add(entry, "module", text(check.modulePath));
        add(entry, "type", text(check.type));
        add(entry, "tags", text(check.tags));
        add(entry, "description", text(check.description));
        JsonPtr required = parse_json(check.requiredData);
        add(entry, "required_data", required ? json_object_get(required.get()) : text(check.requiredData));
        add(entry, "rights", text(check.rights));
        add(entry, "number", json_object_new_int(check.number));
        json_object_array_add(list, entry);
    }
    add(all, "checks", list);
    add(all, "errors", error_list(errors));
    return line(all);
}
