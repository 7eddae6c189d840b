/*
 * Turns a record of OpenCL and Level Zero calls into JSON text and back, and replays the recorded
 * answers. Writing builds a json-c tree and breaks its text into lines. Reading runs from the file
 * through the size and syntax checks to a member-by-member reading, where all readers share one
 * error string and the first problem stops the rest. That string has to be empty on entry, since
 * emptiness is what counts as success. For replay, answers are queued under a key made from the
 * whole question, and each lookup takes the next one in recorded order.
 */
#include "capture_file.h"

#include <json-c/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Written as "format" and compared on reading, so a change here makes existing captures
// unreadable.
const char kFormatName[] = "gravik capture";

// For each entry point, the kind of handle it is called on, then the kind it lists. Reading
// refuses a call whose name has no row here, so a newly recorded entry point needs one before its
// captures can be read back.
const CaptureEntry kEntries[] = {
    {"clGetPlatformIDs", HandleKind::None, HandleKind::Platform},
    {"clGetPlatformInfo", HandleKind::Platform, HandleKind::None},
    {"clGetDeviceIDs", HandleKind::Platform, HandleKind::ClDevice},
    {"clGetDeviceInfo", HandleKind::ClDevice, HandleKind::None},
    {"zeInit", HandleKind::None, HandleKind::None},
    {"zeDriverGet", HandleKind::None, HandleKind::Driver},
    {"zeDriverGetApiVersion", HandleKind::Driver, HandleKind::None},
    {"zeDriverGetProperties", HandleKind::Driver, HandleKind::None},
    {"zeDriverGetIpcProperties", HandleKind::Driver, HandleKind::None},
    {"zeDriverGetExtensionProperties", HandleKind::Driver, HandleKind::None},
    {"zeDeviceGet", HandleKind::Driver, HandleKind::Device},
    {"zeDeviceGetProperties", HandleKind::Device, HandleKind::None},
    {"zeDeviceGetComputeProperties", HandleKind::Device, HandleKind::None},
    {"zesDeviceEnumFrequencyDomains", HandleKind::Device, HandleKind::Frequency},
    {"zesFrequencyGetProperties", HandleKind::Frequency, HandleKind::None},
    {"zesDeviceEnumMemoryModules", HandleKind::Device, HandleKind::Memory},
    {"zesMemoryGetBandwidth", HandleKind::Memory, HandleKind::None},
    {"zesDevicePciGetProperties", HandleKind::Device, HandleKind::None},
};

// json-c counts references and a container owns its children, so only the root of a tree needs
// this; releasing it frees everything added below.
struct JsonRelease {
    void operator()(json_object* object) const { json_object_put(object); }
};
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

// Two lower-case digits per byte, high half first: the byte 0xAB becomes "ab". The loop reads
// unsigned char because a negative char would shift to a negative index into digits.
std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Gives -1 for anything but 0-9 and a-f. Upper-case digits are refused too, as hex_of never writes
// them.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The inverse of hex_of: "0aff" gives the two bytes 0x0a and 0xff, and an empty text gives no
// bytes and succeeds. On false, bytes may be partly filled and must not be used.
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
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for control characters
    // below 0x20.
    for (unsigned char c : text.substr(0, 64))
        shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return text.size() > 64 ? shown + "..." : shown;
}

// The object takes over the caller's reference to value, so value must not be released afterwards.
// A null value is stored as JSON null.
void add(json_object* object, const char* key, json_object* value) { json_object_object_add(object, key, value); }
// Passes the length along, so zero bytes inside the value are kept instead of ending it.
json_object* text(const std::string& value) { return json_object_new_string_len(value.data(), static_cast<int>(value.size())); }

// The caller receives the only reference and has to hand it to a container. Optional answers are
// written only when set, which lets read_call tell an empty list or empty bytes from none at all.
json_object* call_object(const CallQuestion& q, const CallAnswer& a)
{
    json_object* call = json_object_new_object();
    add(call, "entry", text(q.entry));
    // A negative object means the call had none; the member is left out and read_call turns its
    // absence back into -1.
    if (q.object >= 0)
        add(call, "object", json_object_new_int64(q.object));
    add(call, "param", json_object_new_uint64(q.param));
    add(call, "size", json_object_new_uint64(q.size));
    add(call, "buffer", json_object_new_boolean(q.buffer));
    add(call, "wantsSize", json_object_new_boolean(q.wantsSize));
    add(call, "result", json_object_new_int64(a.result));
    if (a.size)
        add(call, "sizeReturned", json_object_new_uint64(*a.size));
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
    Reader(json_object* object, std::string where, std::string& error)
        : object_(object), where_(std::move(where)), error_(error)
    {
        if (!json_object_is_type(object, json_type_object))
            Fail("is not an object");
    }
    // Looks at the shared error, so a failure in any reader using the same string counts here as
    // well.
    bool Ok() const { return error_.empty(); }

    // Null means absent or failed. An absent optional member is no error, but one of the wrong
    // type is, and an explicit JSON null counts as the wrong type. After the first failure every
    // call returns null, so callers can read several members in a row and test Ok() once.
    json_object* Get(const char* key, json_type type, bool required = true)
    {
        json_object* value = nullptr;
        // Ok() comes first so that a value the constructor found to be no object is never searched
        // for members.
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
        // json_object_get_int64 caps larger numbers at INT64_MAX, so 9223372036854775808 would
        // pass for 9223372036854775807 when high is INT64_MAX. The unsigned reading still shows
        // the true value and refuses it.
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
        // Values above INT64_MAX come back capped but positive here, so only truly negative ones
        // are refused; the full value is then read as unsigned.
        if (json_object_get_int64(value) < 0) {
            Fail(std::string("has a negative \"") + key + "\"");
            return std::nullopt;
        }
        return json_object_get_uint64(value);
    }
    // Keeps the first message only; later ones are mostly consequences of it. where_ starts the
    // sentence, as in: call 3 has no "entry".
    void Fail(const std::string& what)
    {
        if (error_.empty())
            error_ = where_ + " " + what;
    }

private:
    // Borrowed from the parsed tree, which must outlive the reader.
    json_object* object_;
    std::string where_;
    std::string& error_;
};

// Fills q and a in place; they are complete only when this returns true. The fallbacks given to
// value_or for required members are used only after a failure, when the result is refused anyway.
bool read_call(json_object* object, size_t index, CallQuestion& q, CallAnswer& a, std::string& error)
{
    Reader r(object, "call " + std::to_string(index), error);
    q.entry = r.Text("entry");
    const CaptureEntry* entry = r.Ok() ? find_capture_entry(q.entry) : nullptr;
    if (r.Ok() && entry == nullptr)
        r.Fail("names an unknown entry point \"" + printable(q.entry) + "\"");
    if (!r.Ok())
        return false;
    q.object = r.Signed("object", 0, kCaptureMaxHandles - 1, false).value_or(-1);
    q.param = r.Unsigned("param").value_or(0);
    q.size = r.Unsigned("size").value_or(0);
    q.buffer = r.Flag("buffer");
    q.wantsSize = r.Flag("wantsSize");
    // The range takes in 32-bit codes whether they were recorded as signed or unsigned, so both
    // -30 and 4294967295 are accepted.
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
        // Set before the loop, so an empty list stays distinct from an absent one.
        a.handles.emplace();
        for (size_t i = 0; r.Ok() && i < length; ++i) {
            json_object* item = json_object_array_get_idx(list, i);
            int64_t handle = json_object_get_int64(item);
            // -1 is accepted beside real indexes; it adds nothing to the handle counts in
            // CaptureAnswers. The upper bound limits how far a capture can push those counts.
            if (!json_object_is_type(item, json_type_int) || handle < -1 || handle >= kCaptureMaxHandles)
                r.Fail("lists a handle that is no index below " + std::to_string(kCaptureMaxHandles));
            a.handles->push_back(handle);
        }
    }
    return r.Ok();
}

// Checks the header and the presence of all four sections before filling anything. If a later item
// fails, capture keeps what was read so far, so callers must go by the return value.
bool read_document(json_object* root, Capture& capture, std::string& error)
{
    Reader top(root, "the capture", error);
    if (top.Ok() && top.Text("format") != kFormatName)
        top.Fail(std::string("is not a ") + kFormatName);
    std::optional<int64_t> version = top.Signed("version", INT64_MIN + 1, INT64_MAX);
    // The dereference relies on Ok(): a required number that is missing or out of bounds has
    // already failed by then.
    if (top.Ok() && *version != kCaptureFormatVersion)
        top.Fail("has format version " + std::to_string(*version) + "; this gravik reads version " +
                 std::to_string(kCaptureFormatVersion));
    json_object* loaders = top.Get("loaders", json_type_array);
    json_object* commands = top.Get("commands", json_type_array);
    json_object* settings = top.Get("settings", json_type_object);
    json_object* calls = top.Get("calls", json_type_array);
    if (!top.Ok())
        return false;
    if (json_object_array_length(calls) > kCaptureMaxCalls) {
        error = "the capture holds more than " + std::to_string(kCaptureMaxCalls) + " calls";
        return false;
    }
    for (size_t i = 0; i < json_object_array_length(loaders) && error.empty(); ++i) {
        Reader r(json_object_array_get_idx(loaders, i), "loader " + std::to_string(i), error);
        Capture::Loader loader;
        loader.api = r.Text("api");
        loader.bound = r.Flag("bound");
        // One text field serves both cases: the library when the loader was bound, otherwise the
        // reason it was not.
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
    json_object_object_foreach(settings, name, value)
    {
        if (!error.empty())
            break;
        // json-c hands out JSON null as a null pointer. It is stored as an entry without a value,
        // which differs from a setting that is not in the map.
        if (value != nullptr && !json_object_is_type(value, json_type_string))
            error = "the setting " + printable(name) + " is neither a text nor null";
        else
            capture.settings[name] = value == nullptr ? std::nullopt
                                                      : std::optional<std::string>(json_object_get_string(value));
    }
    // The stack check's facts, kept as they were written.
    json_object* stack = nullptr;
    // The only optional section; a capture without it leaves capture.stack unset.
    if (error.empty() && json_object_object_get_ex(root, "stack", &stack)) {
        if (json_object_is_type(stack, json_type_object))
            capture.stack = json_object_to_json_string_ext(stack, JSON_C_TO_STRING_PLAIN);
        else
            error = "the stack facts are not a JSON object";
    }
    // Sized beforehand so that read_call can write straight into each pair, in file order, which
    // replay depends on.
    capture.calls.resize(json_object_array_length(calls));
    for (size_t i = 0; i < capture.calls.size() && error.empty(); ++i)
        read_call(json_object_array_get_idx(calls, i), i, capture.calls[i].first, capture.calls[i].second, error);
    return error.empty();
}

} // namespace

// A linear search by exact name, null when unknown. The result points into the static table and
// stays valid for the whole run.
const CaptureEntry* find_capture_entry(const std::string& name)
{
    for (const CaptureEntry& entry : kEntries)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

// Two questions get the same key only if all their fields agree. Object 0, param 5, size 16 with a
// buffer but no size wanted gives "clGetDeviceInfo 0 5 16 b-". The flags keep a query for the size
// apart from the read that follows it.
std::string CallQuestion::Key() const
{
    return entry + " " + std::to_string(object) + " " + std::to_string(param) + " " + std::to_string(size) + " " +
           (buffer ? "b" : "-") + (wantsSize ? "s" : "-");
}

// Root owns each section once it is added, so a single release at the end frees the whole tree.
// Member names must match those in read_document and read_call.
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
    for (const auto& [name, value] : capture.settings)
        add(settings, name.c_str(), value ? text(*value) : nullptr);
    add(root.get(), "settings", settings);
    json_object* calls = json_object_new_array();
    for (const auto& [question, answer] : capture.calls)
        json_object_array_add(calls, call_object(question, answer));
    // The facts are held as JSON text, so they are parsed again to be nested as an object and not
    // quoted as a string.
    if (capture.stack)
        add(root.get(), "stack", json_tokener_parse(capture.stack->c_str()));
    add(root.get(), "calls", calls);
    // One call a line: large, but still read by people.
    std::string out = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    std::string spaced;
    // Leaves room for the one line break each call gets.
    spaced.reserve(out.size() + capture.calls.size() * 2);
    for (size_t i = 0; i < out.size(); ++i) {
        spaced += out[i];
        // json-c writes no blank outside strings: '{"entry"' starts a call.
        if (out.compare(i, 10, ",{\"entry\":") == 0 || out.compare(i, 10, "[{\"entry\":") == 0)
            spaced += '\n';
    }
    return spaced + "\n";
}

// Clears capture first, so nothing from an earlier parse survives, even on failure. The error must
// come in empty, because read_document takes any text in it as a failure.
bool parse_capture(const std::string& textIn, Capture& capture, std::string& error)
{
    capture = Capture();
    if (textIn.size() > kCaptureMaxBytes) {
        error = "the capture is larger than " + std::to_string(kCaptureMaxBytes >> 20) + " MiB";
        return false;
    }
    std::unique_ptr<json_tokener, void (*)(json_tokener*)> tokener(json_tokener_new(), json_tokener_free);
    JsonPtr root(json_tokener_parse_ex(tokener.get(), textIn.c_str(), static_cast<int>(textIn.size())));
    json_tokener_error state = json_tokener_get_error(tokener.get());
    // The parser ran out of text in the middle of the document. This is tested before the null
    // root, which such a text also produces, to give the more exact message.
    if (state == json_tokener_continue) {
        error = "the capture is cut short";
        return false;
    }
    if (root == nullptr || state != json_tokener_success) {
        error = std::string("the capture is not JSON: ") + json_tokener_error_desc(state);
        return false;
    }
    // Nothing but blanks may follow the document.
    size_t end = json_tokener_get_parse_end(tokener.get());
    if (textIn.find_first_not_of(" \t\r\n", end) != std::string::npos) {
        error = "the capture is not JSON: text after its end";
        return false;
    }
    return read_document(root.get(), capture, error);
}

bool read_capture(const std::string& path, Capture& capture, std::string& error)
{
    struct stat status {};
    std::ifstream in(path, std::ios::binary);
    if (!in || stat(path.c_str(), &status) != 0) {
        error = "cannot read the capture " + path + ": " + std::strerror(errno);
        return false;
    }
    // Comes before the size test, since st_size tells the length of the content only for a regular
    // file.
    if (!S_ISREG(status.st_mode)) {
        error = "the capture " + path + " is not a file";
        return false;
    }
    // Tested before loading so that an oversized file is not read into memory; parse_capture
    // applies the same limit to the text actually read.
    if (static_cast<uint64_t>(status.st_size) > kCaptureMaxBytes) {
        error = "the capture is larger than " + std::to_string(kCaptureMaxBytes >> 20) + " MiB";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_capture(text, capture, error);
}

// The queues hold pointers into capture_.calls, so that vector must not be changed or resized
// afterwards. Walking the calls in order puts the answers to a repeated question in recorded
// order.
CaptureAnswers::CaptureAnswers(Capture capture) : capture_(std::move(capture))
{
    for (const auto& [question, answer] : capture_.calls) {
        queues_[question.Key()].answers.push_back(&answer);
        const CaptureEntry* entry = find_capture_entry(question.entry);
        if (entry == nullptr)
            continue;
        int64_t& objects = counts_[static_cast<int>(entry->object)];
        // Each count is one past the highest index seen for its kind. A question without an object
        // has -1 and so contributes 0.
        objects = std::max(objects, question.object + 1);
        if (answer.handles)
            for (int64_t index : *answer.handles) {
                int64_t& listed = counts_[static_cast<int>(entry->listed)];
                // Handles 0 and 2 raise the count to 3, even though 1 was never listed; repeated
                // indexes change nothing.
                listed = std::max(listed, index + 1);
            }
    }
}

// Null when the question was never recorded. Otherwise answers come in recorded order and the last
// one repeats: with two recorded, the third and later calls get the second again. The pointer
// refers to data owned by this object.
const CallAnswer* CaptureAnswers::Next(const CallQuestion& question)
{
    // find, not operator[], so an unknown question leaves no empty queue behind; for one, size() -
    // 1 below would wrap around.
    auto found = queues_.find(question.Key());
    if (found == queues_.end())
        return nullptr;
    Queue& queue = found->second;
    const CallAnswer* answer = queue.answers[std::min(queue.next, queue.answers.size() - 1)];
    ++queue.next;
    return answer;
}
