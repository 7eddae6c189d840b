#include "JsonNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <regex>

#include "parse_file_hook.h"
#include "result_node.h"
#include "unique_fd.h"
#include "text_split.h"

JsonNode::~JsonNode() = default;

namespace {

// Every overload ends here with the node's value already made.
void add_node(json_object* parent, const std::string& name, const std::string& retVal, const std::string& message,
              const std::string& command, unsigned verbosity, json_object* value)
{
    json_object* node = json_object_new_object();
    json_object_object_add(parent, name.c_str(), node);
    add_node_head(node, retVal, message, command, verbosity);
    add_fixed_member(node, "Value", value);
}

json_object* new_text(const std::string& text)
{
    // Length-bounded so that a text holding a NUL byte is kept whole.
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// Unsigned storage keeps values of 2^63 and above as their decimal digits.
json_object* new_number(uint64_t value) { return json_object_new_uint64(value); }


// A parser for one file. Not reused: json_tokener_reset leaves a half-read
// \u escape's surrogate behind, which would change the next file's text.
struct Tokener {
    json_tokener* tokener = json_tokener_new();
    ~Tokener() { json_tokener_free(tokener); }
};

// Reads at most length bytes of the file and parses them the way
// json_tokener_parse parses a C string: a value still open at the end (a bare
// number) is closed by a final NUL, fed separately. Bytes go to the parser as
// they are read, so only the tree is held, and reading stops once the text
// is decided. A file that shrank is just a shorter text; one that grew is
// read up to the length it had. True when the file could be read and held
// at least one byte.
// One read, retried when a signal cut it short: the bytes read, 0 at the
// end of the file, -1 on an error.
ssize_t read_retrying(int fd, char* into, size_t most)
{
    ssize_t got;
    do {
        got = read(fd, into, most);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool parse_file_bytes(int fd, size_t length, json_object** tree, const QuickLook& quickLook)
{
    constexpr size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[std::min(length, kChunk)]);
    Tokener parser;
    json_tokener* tokener = parser.tokener;
    json_object* value = nullptr;
    size_t done = 0;
    json_tokener_error state = json_tokener_continue;
    if (quickLook && length <= kChunk) {
        // The whole text first, for a look without a tree.
        while (done < length) {
            ssize_t got = read_retrying(fd, buffer.get() + done, length - done);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            done += static_cast<size_t>(got);
        }
        if (done == 0)
            return false;
        *tree = nullptr;
        if (quickLook(buffer.get(), done))
            return true;
        value = json_tokener_parse_ex(tokener, buffer.get(), static_cast<int>(done));
        state = json_tokener_get_error(tokener);
    }
    while (done < length && state == json_tokener_continue) {
        ssize_t got = read_retrying(fd, buffer.get(), std::min(length - done, kChunk));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        value = json_tokener_parse_ex(tokener, buffer.get(), static_cast<int>(got));
        state = json_tokener_get_error(tokener);
        done += static_cast<size_t>(got);
    }
    if (done == 0)
        return false;
    if (state == json_tokener_continue) {
        static const char terminator[1] = {'\0'};
        value = json_tokener_parse_ex(tokener, terminator, 1);
        state = json_tokener_get_error(tokener);
    }
    *tree = state == json_tokener_success ? value : nullptr;
    return true;
}

// The [begin, end) offsets of the separator's successive matches in text.
TextMatches find_matches(const std::string& text, const std::string& separator)
{
    // The expression engine recurses once per character of a match, so a
    // long run of blanks (a line padded with tens of thousands) exhausts the
    // stack; a plain scan finds the same matches.
    if (separator == "(\\s+)")
        return blank_runs(text);

    // A separator without any of the expression syntax's special characters
    // matches only itself: found as plain text, many times faster.
    if (!separator.empty() && separator.find_first_of("^$\\.*+?()[]{}|") == std::string::npos)
        return occurrences(text, separator);

    // The system splits with a handful of fixed expressions, many times per
    // run; compiling each once keeps the behaviour and saves the work.
    TextMatches matches;
    thread_local std::map<std::string, std::regex> compiled;
    auto found = compiled.find(separator);
    if (found == compiled.end())
        found = compiled.emplace(separator, std::regex(separator, std::regex::ECMAScript)).first;
    for (std::sregex_iterator it(text.cbegin(), text.cend(), found->second), end; it != end; ++it)
        matches.emplace_back(it->position(0), it->position(0) + it->length(0));
    return matches;
}

} // namespace

void JsonNode::AddJsonTopNode(json_object* top, json_object* tree) { json_object_object_add(top, "Value", tree); }

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, json_object* subtree)
{
    add_node(parent, name, retVal, "", "", 0, subtree);
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, unsigned verbosity,
                           json_object* subtree)
{
    add_node(parent, name, retVal, "", "", verbosity, subtree);
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string message,
                           std::string command, unsigned verbosity, json_object* subtree)
{
    add_node(parent, name, retVal, message, command, verbosity, subtree);
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string value)
{
    add_node(parent, name, retVal, "", "", 0, new_text(value));
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, unsigned verbosity,
                           std::string value)
{
    add_node(parent, name, retVal, "", "", verbosity, new_text(value));
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string message,
                           std::string command, unsigned verbosity, std::string value)
{
    add_node(parent, name, retVal, message, command, verbosity, new_text(value));
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, uint64_t value)
{
    add_node(parent, name, retVal, "", "", 0, new_number(value));
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, unsigned verbosity,
                           uint64_t value)
{
    add_node(parent, name, retVal, "", "", verbosity, new_number(value));
}

void JsonNode::AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string message,
                           std::string command, unsigned verbosity, uint64_t value)
{
    add_node(parent, name, retVal, message, command, verbosity, new_number(value));
}

void (*parse_file_hook::afterLengthRead)(const std::string& path) = nullptr;

bool JsonNode::ParseFile(std::string path, json_object** tree, std::string& error)
{
    return parse_file_at(AT_FDCWD, path.c_str(), path, tree, error);
}

bool parse_file_at(int folder, const char* name, const std::string& path, json_object** tree, std::string& error,
                   const QuickLook& quickLook)
{
    // Without blocking, so that a FIFO or a device in a file's place cannot
    // stall the check: it is refused below like any file that cannot be read.
    UniqueFd file(openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        error = "Cannot obtain length of file \"" + path + "\" \n";
        return false;
    }
    if (parse_file_hook::afterLengthRead != nullptr)
        parse_file_hook::afterLengthRead(path);
    // An empty file, read or by the time it is read, is no text either.
    if (!S_ISREG(status.st_mode) || !parse_file_bytes(file.get(), static_cast<size_t>(status.st_size), tree, quickLook)) {
        error = "Cannot read file \"" + path + "\" \n";
        return false;
    }
    return true;
}

json_object* JsonNode::GetObject(json_object* root, std::string path)
{
    json_object* current = root;
    for (const std::string& piece : SplitString(path, "/")) {
        json_object* next = nullptr;
        if (current == nullptr || !json_object_is_type(current, json_type_object) ||
            !json_object_object_get_ex(current, piece.c_str(), &next))
            return nullptr;
        current = next;
    }
    return current;
}

std::vector<std::string> JsonNode::SplitString(std::string text, std::string separator)
{
    return pieces_between(text, find_matches(text, separator));
}
