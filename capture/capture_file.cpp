/*
 * Writes recorded OpenCL and Level Zero calls as JSON text, reads such text back under strict
 * checks, and replays the answers. Reading goes from the file to parse_capture, which first tries
 * to parse the calls one at a time to save memory and otherwise has json-c read the whole text.
 * Both ways end in read_document, which takes the header first and then each call through
 * read_call and AnswerCheck before the caller's filter may drop it. AnswerCheck::Finish has to
 * come after the last call, since a list may be complete only then. The steps share one error
 * string, and an empty one means that nothing has gone wrong so far. CaptureAnswers serves the
 * finished capture by question.
 */
#include "capture_file.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "unique_fd.h"

namespace {

// Written as the document's "format" and compared exactly on reading, so changing it makes
// existing captures unreadable.
const char kFormatName[] = "gravik capture";

// For each entry point: the kind of handle it is asked about, the kind it lists, and the bytes
// that one unit of its size stands for. A unit of 1 means the size is in bytes; the extension
// query counts records instead. A unit of 0 leaves the byte check out. A call whose name is not in
// this table is refused on reading.
const CaptureEntry kEntries[] = {
    {"clGetPlatformIDs", HandleKind::None, HandleKind::Platform, 0},
    {"clGetPlatformInfo", HandleKind::Platform, HandleKind::None, 1},
    {"clGetDeviceIDs", HandleKind::Platform, HandleKind::ClDevice, 0},
    {"clGetDeviceInfo", HandleKind::ClDevice, HandleKind::None, 1},
    {"zeInit", HandleKind::None, HandleKind::None, 0},
    {"zeDriverGet", HandleKind::None, HandleKind::Driver, 0},
    {"zeDriverGetApiVersion", HandleKind::Driver, HandleKind::None, 1},
    {"zeDriverGetProperties", HandleKind::Driver, HandleKind::None, 1},
    {"zeDriverGetIpcProperties", HandleKind::Driver, HandleKind::None, 1},
    {"zeDriverGetExtensionProperties", HandleKind::Driver, HandleKind::None, kCaptureExtensionRecordBytes},
    {"zeDeviceGet", HandleKind::Driver, HandleKind::Device, 0},
    {"zeDeviceGetProperties", HandleKind::Device, HandleKind::None, 1},
    {"zeDeviceGetComputeProperties", HandleKind::Device, HandleKind::None, 1},
    {"zesDeviceEnumFrequencyDomains", HandleKind::Device, HandleKind::Frequency, 0},
    {"zesFrequencyGetProperties", HandleKind::Frequency, HandleKind::None, 1},
    {"zesDeviceEnumMemoryModules", HandleKind::Device, HandleKind::Memory, 0},
    {"zesMemoryGetBandwidth", HandleKind::Memory, HandleKind::None, 1},
    {"zesDevicePciGetProperties", HandleKind::Device, HandleKind::None, 1},
};

// Drops one reference. Holding the root is enough, because values added to an object or array
// belong to it and go when it goes.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Taken as unsigned: a byte of 0x80 or more in a signed char would give a negative index into
    // the digits. 0x4f becomes "4f".
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Lower case only, as hex_of writes it; 'A' gives -1 like any other character that is no digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Turns "4f" back into the byte 4 << 4 | 15 = 0x4f. An empty text gives no bytes and is valid;
// after a failure the bytes are partly filled and not to be used.
bool bytes_of(const char* text, size_t length, std::string& bytes)
{
    if (length % 2 != 0)
        return false;
    bytes.resize(length / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return true;
}

// Captured text quoted in an error: one line, and short.
std::string printable(const std::string& text)
{
    std::string shown;
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays legible; control characters, line
    // ends among them, become question marks.
    for (unsigned char c : text.substr(0, 64))
        shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return text.size() > 64 ? shown + "..." : shown;
}

// The object takes over the caller's reference to the value, which must not be released again. A
// null pointer is written as JSON null.
void add(json_object* object, const char* key, json_object* value) { json_object_object_add(object, key, value); }
// The length is passed along, so a NUL inside captured output does not end the text.
json_object* text(const std::string& value) { return json_object_new_string_len(value.data(), static_cast<int>(value.size())); }

json_object* call_object(const CallQuestion& q, const CallAnswer& a)
{
    json_object* call = json_object_new_object();
    add(call, "entry", text(q.entry));
    // Left out when the call has no object; read_call turns the missing member back into -1.
    if (q.object >= 0)
        add(call, "object", json_object_new_int64(q.object));
    add(call, "param", json_object_new_uint64(q.param));
    add(call, "size", json_object_new_uint64(q.size));
    add(call, "buffer", json_object_new_boolean(q.buffer));
    add(call, "wantsSize", json_object_new_boolean(q.wantsSize));
    add(call, "result", json_object_new_int64(a.result));
    if (a.size)
        add(call, "sizeReturned", json_object_new_uint64(*a.size));
    // Absent and empty differ: "bytes" with an empty text says that an answer of no bytes was
    // recorded, no member that none was.
    if (a.bytes)
        add(call, "bytes", text(hex_of(*a.bytes)));
    if (a.handles) {
        json_object* list = json_object_new_array();
        for (int64_t index : *a.handles)
            json_object_array_add(list, json_object_new_int64(index));
        add(call, "handles", list);
    }
    return call;
}

// ---- Reading ---------------------------------------------------------------

// Reads members of one object; the first problem is kept as the error.
class Reader {
public:
    // The error string is shared with the readers before and after this one, so a reader built
    // after a failure finds nothing and reports nothing new.
    Reader(json_object* object, std::string where, std::string& error)
        : object_(object), where_(std::move(where)), error_(error)
    {
        if (!json_object_is_type(object, json_type_object))
            Fail("is not an object");
    }
    bool Ok() const { return error_.empty(); }

    // An optional member may be missing, but if present it has to be of the right type; JSON null
    // is refused as well. After an earlier error this returns null for every key, which lets
    // callers read a run of members and test Ok once at the end.
    json_object* Get(const char* key, json_type type, bool required = true)
    {
        json_object* value = nullptr;
        if (!Ok() || !json_object_object_get_ex(object_, key, &value)) {
            if (required)
                Fail(std::string("has no \"") + key + "\"");
            return nullptr;
        }
        if (!json_object_is_type(value, type)) {
            Fail(std::string("has a \"") + key + "\" of the wrong kind");
            return nullptr;
        }
        return value;
    }
    // An empty result can mean an empty text or a failure, and only Ok tells the two apart. The
    // length is taken from json-c so that embedded NULs survive.
    std::string Text(const char* key)
    {
        json_object* value = Get(key, json_type_string);
        return value != nullptr ? std::string(json_object_get_string(value), json_object_get_string_len(value)) : "";
    }
    bool Flag(const char* key)
    {
        json_object* value = Get(key, json_type_boolean);
        return value != nullptr && json_object_get_boolean(value);
    }
    // A whole number within [low, high]; json-c keeps numbers above INT64_MAX
    // as unsigned, so those are read apart.
    std::optional<int64_t> Signed(const char* key, int64_t low, int64_t high, bool required = true)
    {
        json_object* value = Get(key, json_type_int, required);
        if (value == nullptr)
            return std::nullopt;
        errno = 0;
        int64_t number = json_object_get_int64(value);
        // json-c clamps a number such as 2^63 to INT64_MAX when it is read as signed, and that
        // would pass a high bound of INT64_MAX. The unsigned read still shows its true size. For a
        // negative number it gives 0, so the last test leaves those alone.
        if (errno != 0 || number < low || number > high || json_object_get_uint64(value) > uint64_t(INT64_MAX)) {
            Fail(std::string("has a \"") + key + "\" out of bounds");
            return std::nullopt;
        }
        return number;
    }
    std::optional<uint64_t> Unsigned(const char* key, bool required = true)
    {
        json_object* value = Get(key, json_type_int, required);
        if (value == nullptr)
            return std::nullopt;
        // A number above INT64_MAX is clamped to a positive value here, so it passes this test and
        // is returned whole by the unsigned read.
        if (json_object_get_int64(value) < 0) {
            Fail(std::string("has a negative \"") + key + "\"");
            return std::nullopt;
        }
        return json_object_get_uint64(value);
    }
    void Fail(const std::string& what)
    {
        // Later problems are often only the result of the first, so that one is kept.
        if (error_.empty())
            error_ = where_ + " " + what;
    }

private:
    json_object* object_;
    std::string where_;
    std::string& error_;
};

// Reads one call into q and a. Past the entry name the members are read without a test between
// them: after the first failure the rest fall back to their defaults, and the result is false.
bool read_call(json_object* object, size_t index, CallQuestion& q, CallAnswer& a, std::string& error)
{
    Reader r(object, "call " + std::to_string(index), error);
    q.entry = r.Text("entry");
    const CaptureEntry* entry = r.Ok() ? find_capture_entry(q.entry) : nullptr;
    if (r.Ok() && entry == nullptr)
        r.Fail("names an unknown entry point \"" + printable(q.entry) + "\"");
    if (!r.Ok())
        return false;
    // -1 stands for no object. It comes from the member being absent; a written -1 is below the
    // lower bound and refused.
    q.object = r.Signed("object", 0, kCaptureMaxHandles - 1, false).value_or(-1);
    q.param = r.Unsigned("param").value_or(0);
    q.size = r.Unsigned("size").value_or(0);
    q.buffer = r.Flag("buffer");
    q.wantsSize = r.Flag("wantsSize");
    // The range takes in signed 32-bit codes, such as OpenCL's -1, and unsigned ones up to
    // 4294967295.
    a.result = r.Signed("result", INT32_MIN, UINT32_MAX).value_or(0);
    a.size = r.Unsigned("sizeReturned", false);
    if (json_object* bytes = r.Get("bytes", json_type_string, false)) {
        std::string decoded;
        if (!bytes_of(json_object_get_string(bytes), json_object_get_string_len(bytes), decoded))
            r.Fail("has \"bytes\" that are not pairs of hexadecimal digits");
        a.bytes = std::move(decoded);
    }
    if (json_object* list = r.Get("handles", json_type_array, false)) {
        size_t length = json_object_array_length(list);
        if (length > static_cast<size_t>(kCaptureMaxHandles))
            r.Fail("lists more than " + std::to_string(kCaptureMaxHandles) + " handles");
        // Created before the loop, so an empty list is kept as a list with no handles and not as
        // no list at all.
        a.handles.emplace();
        for (size_t i = 0; r.Ok() && i < length; ++i) {
            json_object* item = json_object_array_get_idx(list, i);
            int64_t handle = json_object_get_int64(item);
            // -1 is allowed in a list and is no index; AnswerCheck passes over it when it notes
            // which handles are held.
            if (!json_object_is_type(item, json_type_int) || handle < -1 || handle >= kCaptureMaxHandles)
                r.Fail("lists a handle that is no index below " + std::to_string(kCaptureMaxHandles));
            a.handles->push_back(handle);
        }
    }
    return r.Ok();
}

// Indexed by the enumerator's value, so the names have to stay in the order of HandleKind, and a
// new kind needs its name at the matching place.
const char* kind_name(HandleKind kind)
{
    static const char* const kNames[] = {"", "platform", "OpenCL device", "driver", "device", "frequency domain",
                                         "memory module"};
    return kNames[static_cast<int>(kind)];
}

// The kinds of handle the check walks whole, asking about each one it is
// given (of a device's frequency domains and memory modules it reads the
// first only). A capture lists none of them without asking about it, so
// that every handle in the document costs the capture a call: this keeps
// the document within kCaptureDocumentFactor times the capture.
bool walked(HandleKind kind)
{
    return kind == HandleKind::Platform || kind == HandleKind::ClDevice || kind == HandleKind::Driver ||
           kind == HandleKind::Device;
}

// a * b, or UINT64_MAX when that does not fit.
uint64_t times(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// What a replay may hand to a caller (see read_capture), checked one call at
// a time, so that calls not kept are checked too.
class AnswerCheck {
public:
    explicit AnswerCheck(std::string& error) : error_(error) {}

    // The entry name has to be a known one, which read_call makes sure of: the table row is used
    // below without a null test.
    bool Add(size_t i, const CallQuestion& q, const CallAnswer& a)
    {
        const CaptureEntry* entry = find_capture_entry(q.entry);
        // The list's identity is the entry point and the handle asked about, for example
        // "zeDeviceGet 1". The room given is left out, so repeated calls for the same list count
        // as one list.
        const std::string list = q.entry + " " + std::to_string(q.object);
        if (entry->object != HandleKind::None && q.object >= 0) {
            std::vector<bool>& asked = asked_[static_cast<int>(entry->object)];
            // Grows but never shrinks: object 2 as the first one seen gives three places, of which
            // only the last is marked.
            asked.resize(std::max<size_t>(asked.size(), q.object + 1));
            asked[q.object] = true;
        }
        if (a.handles) {
            if (entry->listed == HandleKind::None)
                return Fail(i, "lists handles for a query that lists none");
            if (!q.buffer || a.handles->size() > q.size)
                return Fail(i, "lists more handles than the room given");
            std::vector<std::string>& held = lists_[static_cast<int>(entry->listed)];
            std::set<int64_t> seen;
            for (int64_t index : *a.handles) {
                if (index < 0)
                    continue;
                held.resize(std::max<size_t>(held.size(), index + 1));
                // A handle belongs to one list and stands once in each answer. The same list may
                // name it again in a later call, since held[index] then equals list.
                if (!seen.insert(index).second || (!held[index].empty() && held[index] != list))
                    return Fail(i, "lists the " + std::string(kind_name(entry->listed)) + " " +
                                       std::to_string(index) + " twice");
                held[index] = list;
            }
            // The longest answer to this list so far; Finish compares it with what callers are
            // told they may read.
            uint64_t& most = listed_[list];
            most = std::max<uint64_t>(most, a.handles->size());
        }
        if (entry->unit != 0 && a.result == 0 && q.buffer) {
            const uint64_t room = times(q.size, entry->unit);
            // What the answer claims to have written, cut to the room. With room for 64 bytes and
            // a returned size of 5, between 5 and 64 bytes have to be there; with no returned size
            // all 64 have to, since a caller may read the whole buffer.
            const uint64_t said = a.size ? std::min(times(*a.size, entry->unit), room) : room;
            const uint64_t got = a.bytes ? a.bytes->size() : 0;
            if (got < said)
                return Fail(i, "says it wrote " + std::to_string(said) + " bytes but holds " + std::to_string(got));
            if (got > room)
                return Fail(i, "holds more bytes than the room given");
        }
        // A caller reads as many handles as it gave room for, or as the
        // answer counts: checked once every list is known.
        if (entry->listed != HandleKind::None && q.buffer && a.result == 0)
            reads_.push_back({i, list, entry, q.object, a.size ? std::min(*a.size, q.size) : q.size});
        return true;
    }

    // Checks what depends on all calls together, so it runs once, after the last. A call may ask
    // about a handle that is listed further down.
    bool Finish()
    {
        // Starts at 1 to pass over None, which names no handles.
        for (int k = 1; k < static_cast<int>(HandleKind::Count); ++k)
            for (size_t index = 0; index < lists_[k].size(); ++index)
                if (lists_[k][index].empty()) {
                    // Indices have to run from 0 without a gap: lists that hold 0 and 2 leave
                    // place 1 empty, and the capture is refused.
                    error_ = "the capture skips the " + std::string(kind_name(static_cast<HandleKind>(k))) + " " +
                             std::to_string(index) + ": no list holds it";
                    return false;
                } else if (walked(static_cast<HandleKind>(k)) && (index >= asked_[k].size() || !asked_[k][index])) {
                    error_ = "the capture never asks about the " +
                             std::string(kind_name(static_cast<HandleKind>(k))) + " " + std::to_string(index) +
                             " it lists";
                    return false;
                }
        for (const Read& read : reads_) {
            // Comparing with the size is enough here, because the loop above has already refused
            // any gap below it.
            if (read.object >= 0 &&
                (read.entry->object == HandleKind::None ||
                 static_cast<size_t>(read.object) >= lists_[static_cast<int>(read.entry->object)].size()))
                return Fail(read.call, "asks about a handle no list holds");
            auto found = listed_.find(read.list);
            const uint64_t held = found != listed_.end() ? found->second : 0;
            // For example, an answer that counts 4 handles with room for 4 is refused if no answer
            // of that list holds more than 2: a caller would read two places that were never
            // filled.
            if (read.handles > held)
                return Fail(read.call, "answers " + std::to_string(read.handles) + " " +
                                           kind_name(read.entry->listed) + " handles but the capture holds " +
                                           std::to_string(held));
        }
        return true;
    }

private:
    // A check put off until Finish. The entry points into the static table, so it stays valid for
    // as long as this is kept.
    struct Read {
        size_t call;
        std::string list;
        const CaptureEntry* entry;
        int64_t object;
        uint64_t handles;
    };
    bool Fail(size_t call, const std::string& what)
    {
        error_ = "call " + std::to_string(call) + " " + what;
        return false;
    }

    std::string& error_;
    // By kind and index, the list (entry and handle asked about) that holds
    // a handle; by list, the most handles one answer of it holds.
    std::vector<std::string> lists_[static_cast<int>(HandleKind::Count)];
    std::vector<bool> asked_[static_cast<int>(HandleKind::Count)];
    std::map<std::string, uint64_t> listed_;
    std::vector<Read> reads_;
};

// Hands each call's object to visit, in order; false when visit says so.
using CallWalk = std::function<bool(const std::function<bool(json_object*)>& visit)>;

// Fills the capture from the root and from the calls that walk hands over. After a failure the
// capture may be partly filled, so callers have to go by the result.
bool read_document(json_object* root, const CallWalk& walk, CallFilter keep, Capture& capture, std::string& error)
{
    if (!json_object_is_type(root, json_type_object)) {
        error = "not a capture: the file holds no JSON object";
        return false;
    }
    Reader top(root, "the capture", error);
    if (top.Ok() && top.Text("format") != kFormatName)
        top.Fail(std::string("is not a ") + kFormatName);
    std::optional<int64_t> version = top.Signed("version", INT64_MIN + 1, INT64_MAX);
    // The version has a value whenever Ok holds, which makes reading it here valid.
    if (top.Ok() && *version != kCaptureFormatVersion)
        top.Fail("has format version " + std::to_string(*version) + "; this gravik reads version " +
                 std::to_string(kCaptureFormatVersion));
    json_object* loaders = top.Get("loaders", json_type_array);
    json_object* commands = top.Get("commands", json_type_array);
    json_object* settings = top.Get("settings", json_type_object);
    // Just its presence and type matter here. When the calls are parsed apart this is an empty
    // array, and the calls themselves come from walk.
    json_object* calls = top.Get("calls", json_type_array);
    if (!top.Ok() || calls == nullptr)
        return false;
    for (size_t i = 0; i < json_object_array_length(loaders) && error.empty(); ++i) {
        Reader r(json_object_array_get_idx(loaders, i), "loader " + std::to_string(i), error);
        Capture::Loader loader;
        loader.api = r.Text("api");
        loader.bound = r.Flag("bound");
        // The flag decides which member is expected: a bound loader names its library, any other
        // its error.
        loader.text = r.Text(loader.bound ? "library" : "error");
        capture.loaders.push_back(loader);
    }
    for (size_t i = 0; i < json_object_array_length(commands) && error.empty(); ++i) {
        Reader r(json_object_array_get_idx(commands, i), "command " + std::to_string(i), error);
        Capture::Command command;
        command.command = r.Text("command");
        command.status = static_cast<int>(r.Signed("status", INT32_MIN, INT32_MAX).value_or(0));
        command.output = r.Text("output");
        capture.commands.push_back(command);
    }
    // json-c represents JSON null as a null pointer. It is kept as a setting without a value,
    // which differs from one with an empty text.
    json_object_object_foreach(settings, name, value)
    {
        if (!error.empty())
            break;
        if (value != nullptr && !json_object_is_type(value, json_type_string))
            error = "the setting " + printable(name) + " is neither a text nor null";
        else
            capture.settings[name] = value == nullptr ? std::nullopt
                                                      : std::optional<std::string>(json_object_get_string(value));
    }
    // The stack check's facts, kept as they were written.
    json_object* stack = nullptr;
    if (error.empty() && json_object_object_get_ex(root, "stack", &stack)) {
        // Turned back into text, so the capture holds no json-c object that would outlive the
        // root.
        if (json_object_is_type(stack, json_type_object))
            capture.stack = json_object_to_json_string_ext(stack, JSON_C_TO_STRING_PLAIN);
        else
            error = "the stack facts are not a JSON object";
    }
    if (!error.empty())
        return false;
    AnswerCheck check(error);
    size_t i = 0;
    const bool walked = walk([&](json_object* object) {
        // Tested before the call is read, and i also counts the calls that the filter drops; the
        // numbers in errors are therefore positions in the document.
        if (i >= kCaptureMaxCalls) {
            error = "the capture holds more than " + std::to_string(kCaptureMaxCalls) + " calls";
            return false;
        }
        CallQuestion q;
        CallAnswer a;
        if (!read_call(object, i, q, a, error) || !check.Add(i, q, a))
            return false;
        // The filter comes after the checks, so leaving a call out does not hide a fault in it.
        // Without a filter everything is kept.
        if (keep == nullptr || keep(q.entry))
            capture.calls.emplace_back(std::move(q), std::move(a));
        ++i;
        return true;
    });
    // Finish runs only when every call was read without an error; otherwise it would report gaps
    // that merely follow from stopping early.
    return walked && error.empty() && check.Finish();
}

// ---- Reading a large capture without its whole tree --------------------------

constexpr size_t kNowhere = std::string::npos;
// As deep as json-c goes by default: deeper text is left to json-c to refuse.
constexpr size_t kScanDepth = 32;

size_t after_blanks(const std::string& t, size_t i)
{
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n'))
        ++i;
    return i;
}

// The end of the value that starts at i: a string, an object or array with
// its brackets matched, or a run up to the next delimiter. kNowhere where the
// text is no such thing; json-c then reads the whole and says what is wrong.
size_t value_end(const std::string& t, size_t i)
{
    // The closing brackets still awaited, innermost last. The loop ends when none is left, so for
    // [1,{"a":2}] the result is 11, one past the last bracket.
    std::vector<char> closing;
    do {
        if (i >= t.size())
            return kNowhere;
        const char c = t[i];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string and a bracket inside a string is not counted.
            for (++i; i < t.size() && t[i] != '"'; ++i)
                i += t[i] == '\\';
            if (i >= t.size())
                return kNowhere;
            ++i;
        } else if (c == '{' || c == '[') {
            if (closing.size() >= kScanDepth)
                return kNowhere;
            closing.push_back(c == '{' ? '}' : ']');
            ++i;
        } else if (c == '}' || c == ']') {
            if (closing.empty() || closing.back() != c)
                return kNowhere;
            closing.pop_back();
            ++i;
        } else if (closing.empty()) {
            // A number or word outside brackets runs up to a delimiter. strchr also finds the
            // terminating NUL of its list, so a NUL in the text ends the run too.
            while (i < t.size() && std::strchr(",}] \t\r\n", t[i]) == nullptr)
                ++i;
        } else {
            // Inside brackets, commas, colons, digits and blanks are stepped over one by one;
            // whether they form valid JSON is left to json-c.
            ++i;
        }
    } while (!closing.empty());
    return i;
}

// The root object's "calls" array in t, as [begin, end); false when the
// scan cannot tell (then json-c reads the whole).
bool calls_span(const std::string& t, size_t& begin, size_t& end)
{
    size_t i = after_blanks(t, 0);
    if (i >= t.size() || t[i] != '{')
        return false;
    bool found = false;
    // One round for each member: key, colon, value, then a comma or the end. In
    // {"version":1,"calls":[]} the span found is 21 to 23.
    for (i = after_blanks(t, i + 1); i < t.size() && t[i] == '"';) {
        const size_t keyEnd = value_end(t, i);
        if (keyEnd == kNowhere)
            return false;
        // Compared as written, quotes included. A key spelled with escapes does not match, and the
        // whole text then goes to json-c, which decodes it.
        const bool calls = t.compare(i, keyEnd - i, "\"calls\"") == 0;
        i = after_blanks(t, keyEnd);
        if (i >= t.size() || t[i] != ':')
            return false;
        i = after_blanks(t, i + 1);
        const size_t valueEnd = value_end(t, i);
        if (valueEnd == kNowhere || (calls && t[i] != '['))
            return false;
        // A repeated key replaces the earlier span, so the last one counts, as it does in json-c.
        if (calls) {
            begin = i;
            end = valueEnd;
            found = true;
        }
        i = after_blanks(t, valueEnd);
        // Without a "calls" member this is false, and the reading of the whole text then names
        // what is missing.
        if (i < t.size() && t[i] == '}')
            return found;
        if (i >= t.size() || t[i] != ',')
            return false;
        i = after_blanks(t, i + 1);
    }
    return false;
}

} // namespace

// Compares names one by one and returns a pointer into the static table, which callers may keep;
// null for an unknown name.
const CaptureEntry* find_capture_entry(const std::string& name)
{
    for (const CaptureEntry& entry : kEntries)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

// Joins every part of the question, for example "clGetDeviceInfo 0 4139 0 -s". As size and buffer
// are included, the query for a length and the one that fetches the text have different keys and
// their answers do not mix.
std::string CallQuestion::Key() const
{
    return entry + " " + std::to_string(object) + " " + std::to_string(param) + " " + std::to_string(size) + " " +
           (buffer ? "b" : "-") + (wantsSize ? "s" : "-");
}

std::string capture_text(const Capture& capture)
{
    JsonPtr root(json_object_new_object());
    add(root.get(), "format", text(kFormatName));
    add(root.get(), "version", json_object_new_int(kCaptureFormatVersion));
    json_object* loaders = json_object_new_array();
    for (const Capture::Loader& loader : capture.loaders) {
        json_object* item = json_object_new_object();
        add(item, "api", text(loader.api));
        add(item, "bound", json_object_new_boolean(loader.bound));
        add(item, loader.bound ? "library" : "error", text(loader.text));
        json_object_array_add(loaders, item);
    }
    add(root.get(), "loaders", loaders);
    json_object* commands = json_object_new_array();
    for (const Capture::Command& command : capture.commands) {
        json_object* item = json_object_new_object();
        add(item, "command", text(command.command));
        add(item, "status", json_object_new_int(command.status));
        add(item, "output", text(command.output));
        json_object_array_add(commands, item);
    }
    add(root.get(), "commands", commands);
    json_object* settings = json_object_new_object();
    // A setting without a value is written as null and read back as such.
    for (const auto& [name, value] : capture.settings)
        add(settings, name.c_str(), value ? text(*value) : nullptr);
    add(root.get(), "settings", settings);
    json_object* calls = json_object_new_array();
    for (const auto& [question, answer] : capture.calls)
        json_object_array_add(calls, call_object(question, answer));
    // Held as text, so it is parsed again to stand in the document as an object and not as a
    // quoted string.
    if (capture.stack)
        add(root.get(), "stack", json_tokener_parse(capture.stack->c_str()));
    add(root.get(), "calls", calls);
    // One call a line: large, but still read by people.
    std::string out = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    std::string spaced;
    spaced.reserve(out.size() + capture.calls.size() * 2);
    // A line end goes in after the comma or bracket before each call. Quotes inside strings are
    // written with a backslash, so captured text holding the same characters does not match.
    for (size_t i = 0; i < out.size(); ++i) {
        spaced += out[i];
        // json-c writes no blank outside strings: '{"entry"' starts a call.
        if (out.compare(i, 10, ",{\"entry\":") == 0 || out.compare(i, 10, "[{\"entry\":") == 0)
            spaced += '\n';
    }
    return spaced + "\n";
}

namespace {

// The text as one JSON document, or null with the error.
JsonPtr parse_whole(const std::string& textIn, std::string& error)
{
    std::unique_ptr<json_tokener, void (*)(json_tokener*)> tokener(json_tokener_new(), json_tokener_free);
    // The terminating NUL goes in too: a bare number such as 1 then ends
    // instead of waiting for more digits.
    JsonPtr root(json_tokener_parse_ex(tokener.get(), textIn.c_str(), static_cast<int>(textIn.size()) + 1));
    // Running out of text inside a value counts as cut short. So does an error at the terminating
    // NUL, but only if the text has no NUL of its own, which would be a fault in the middle.
    json_tokener_error state = json_tokener_get_error(tokener.get());
    if (state == json_tokener_continue ||
        (state == json_tokener_error_parse_eof && std::strlen(textIn.c_str()) == textIn.size()))
        error = "the capture is cut short";
    else if (root == nullptr && state == json_tokener_success)
        error = "not a capture: the file holds no JSON object";
    else if (root == nullptr || state != json_tokener_success)
        error = std::string("the capture is not JSON: ") + json_tokener_error_desc(state);
    // Nothing but blanks may follow the document.
    else if (textIn.find_first_not_of(" \t\r\n", std::min(json_tokener_get_parse_end(tokener.get()), textIn.size())) !=
             std::string::npos)
        error = "the capture is not JSON: text after its end";
    // The error has to be empty on entry, because it alone decides whether the parsed root is
    // handed out.
    return error.empty() ? std::move(root) : nullptr;
}

// Reads the capture with a tree of everything but its calls, then one call
// at a time: the memory is the text's and the calls kept, not json-c's tree
// of them all (twenty times the text). False with no error when the text
// is not plainly a capture: json-c then reads it whole and says why.
bool parse_calls_apart(const std::string& text, CallFilter keep, Capture& capture, std::string& error)
{
    size_t begin = 0, end = 0;
    if (!calls_span(text, begin, end))
        return false;
    // The calls are replaced by an empty array, so this tree holds the rest of the document and
    // still has the member that read_document asks for.
    JsonPtr root = parse_whole(text.substr(0, begin) + "[]" + text.substr(end), error);
    if (root == nullptr) {
        // A message about the shortened text would mislead; clearing it sends parse_capture on to
        // read the whole.
        error.clear();
        return false;
    }
    std::unique_ptr<json_tokener, void (*)(json_tokener*)> tokener(json_tokener_new(), json_tokener_free);
    bool malformed = false;
    // Goes through the array in the text itself. Where the scan or json-c does not agree with it,
    // malformed is set; where visit refuses a call, the error is already there and malformed stays
    // false.
    const CallWalk walk = [&](const std::function<bool(json_object*)>& visit) {
        size_t i = after_blanks(text, begin + 1);
        if (i < end && text[i] == ']')
            return true;
        for (;;) {
            // An element has to begin with a brace, so a trailing comma before the closing bracket
            // ends up as malformed too.
            const size_t callEnd = i < end && text[i] == '{' ? value_end(text, i) : kNowhere;
            if (callEnd == kNowhere || callEnd > end) {
                malformed = true;
                return false;
            }
            // One tokener serves all calls and has to be reset, or it would carry its state over
            // from the one before.
            json_tokener_reset(tokener.get());
            JsonPtr call(json_tokener_parse_ex(tokener.get(), text.data() + i, static_cast<int>(callEnd - i)));
            if (call == nullptr || json_tokener_get_error(tokener.get()) != json_tokener_success ||
                json_tokener_get_parse_end(tokener.get()) != callEnd - i) {
                malformed = true;
                return false;
            }
            if (!visit(call.get()))
                return false;
            i = after_blanks(text, callEnd);
            // Accepted only if this bracket is the last character of the span, so the walk cannot
            // end early.
            if (i < end && text[i] == ']' && i + 1 == end)
                return true;
            if (i >= end || text[i] != ',') {
                malformed = true;
                return false;
            }
            i = after_blanks(text, i + 1);
        }
    };
    const bool read = read_document(root.get(), walk, keep, capture, error);
    if (malformed) {
        // Calls read before the fault are in the capture already, and the second reading appends;
        // without the reset they would be there twice.
        capture = Capture();
        error.clear();
        return false;
    }
    // True also for a capture that was read and refused: the error stands, and a second reading
    // would not change it.
    return read || !error.empty();
}

} // namespace

// Empties the capture and the error first, so nothing of an earlier reading remains and the steps
// below can take an empty error as success.
bool parse_capture(const std::string& textIn, Capture& capture, std::string& error, CallFilter keep)
{
    capture = Capture();
    error.clear();
    if (textIn.size() > kCaptureMaxBytes) {
        error = "the capture is larger than " + std::to_string(kCaptureMaxBytes >> 20) + " MiB";
        return false;
    }
    // Here true means settled, for better or worse, and the error says which. False with no error
    // leads to the slower reading of the whole text.
    if (parse_calls_apart(textIn, keep, capture, error))
        return error.empty();
    if (!error.empty())
        return false;
    JsonPtr root = parse_whole(textIn, error);
    if (root == nullptr)
        return false;
    json_object* calls = nullptr;
    // May leave calls null or find something that is no array; read_document tests the type before
    // it runs the walk, so the walk is not reached then.
    json_object_object_get_ex(root.get(), "calls", &calls);
    const CallWalk walk = [calls](const std::function<bool(json_object*)>& visit) {
        for (size_t i = 0; i < json_object_array_length(calls); ++i)
            if (!visit(json_object_array_get_idx(calls, i)))
                return false;
        return true;
    };
    return read_document(root.get(), walk, keep, capture, error);
}

bool read_capture(const std::string& path, Capture& capture, std::string& error, CallFilter keep)
{
    // Opened without waiting: a FIFO would block the open, a device never
    // end. Only a regular file is read.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
        error = "cannot read the capture " + path + ": " + std::strerror(errno);
        return false;
    }
    // Asked of the open descriptor and not of the path, so what is checked is the file that is
    // read.
    if (!S_ISREG(status.st_mode)) {
        error = "the capture " + path + " is not a file";
        return false;
    }
    // An early refusal by the stated size, which also keeps the reservation below within the
    // bound.
    if (static_cast<uint64_t>(status.st_size) > kCaptureMaxBytes) {
        error = "the capture is larger than " + std::to_string(kCaptureMaxBytes >> 20) + " MiB";
        return false;
    }
    std::string text;
    text.reserve(static_cast<size_t>(status.st_size));
    char block[1 << 16];
    for (;;) {
        // A read may return less than a block, so the loop goes on until it returns 0; one
        // interrupted by a signal is tried again.
        ssize_t got = read(fd.get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read the capture " + path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        // A file that grows while it is read stops at the bound too.
        if (text.size() + static_cast<size_t>(got) > kCaptureMaxBytes) {
            error = "the capture is larger than " + std::to_string(kCaptureMaxBytes >> 20) + " MiB";
            return false;
        }
        text.append(block, static_cast<size_t>(got));
    }
    return parse_capture(text, capture, error, keep);
}

// Files each answer under its question's key, in recorded order. The queues point into
// capture_.calls, so that must not change once this has run.
CaptureAnswers::CaptureAnswers(Capture capture) : capture_(std::move(capture))
{
    for (const auto& [question, answer] : capture_.calls) {
        queues_[question.Key()].answers.push_back(&answer);
        const CaptureEntry* entry = find_capture_entry(question.entry);
        if (entry == nullptr)
            continue;
        int64_t& objects = counts_[static_cast<int>(entry->object)];
        // The highest index seen plus one, whether asked about or listed: a call on object 2 makes
        // it at least 3. An object of -1 gives 0 and changes nothing.
        objects = std::max(objects, question.object + 1);
        if (answer.handles)
            for (int64_t index : *answer.handles) {
                int64_t& listed = counts_[static_cast<int>(entry->listed)];
                listed = std::max(listed, index + 1);
            }
    }
}

// Hands out the answers to one question in recorded order and then repeats the last: with A and B
// recorded, the calls get A, B, B. Null means the question was not recorded.
const CallAnswer* CaptureAnswers::Next(const CallQuestion& question)
{
    auto found = queues_.find(question.Key());
    if (found == queues_.end())
        return nullptr;
    Queue& queue = found->second;
    // A queue is created together with its first answer, so it is not empty and size() - 1 does
    // not wrap around.
    const CallAnswer* answer = queue.answers[std::min(queue.next, queue.answers.size() - 1)];
    ++queue.next;
    return answer;
}
