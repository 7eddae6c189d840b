// ParseFile on arbitrary file contents. The file is a memory file reached
// through /proc, rewritten for every input.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "JsonNode.h"
#include "fuzz_support.h"

namespace {

struct MemoryFile {
    int fd = memfd_create("parse-file-input", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ~MemoryFile() { close(fd); }
};

// Compared as text: a parsed NaN is not equal to itself as a value.
std::string shown(json_object* tree)
{
    return tree ? json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN) : "(not JSON)";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MemoryFile file;
    FUZZ_CHECK(file.fd >= 0, "memfd_create failed");
    FUZZ_CHECK(ftruncate(file.fd, 0) == 0 && pwrite(file.fd, data, size, 0) == static_cast<ssize_t>(size),
               "cannot fill the memory file");

    json_object* sentinel = json_object_new_object();
    json_object* tree = sentinel;
    std::string error = "untouched";
    bool read = JsonNode::ParseFile(file.path, &tree, error);

    if (size == 0) {
        // An empty file holds no text: reported, nothing stored.
        FUZZ_CHECK(!read, "an empty file was read");
        FUZZ_CHECK(error == "Cannot read file \"" + file.path + "\" \n", "error text \"%s\"", error.c_str());
        FUZZ_CHECK(tree == sentinel, "the receiving place changed on failure");
        json_object_put(sentinel);
        return 0;
    }
    FUZZ_CHECK(read, "a file of %zu bytes was not read: %s", size, error.c_str());
    FUZZ_CHECK(error == "untouched", "the error text changed on success");
    FUZZ_CHECK(tree != sentinel, "no tree stored");
    json_object_put(sentinel);

    // Without NUL bytes the file's bytes and the C string are the same text,
    // so both parses must agree exactly.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') == std::string::npos) {
        json_object* expected = json_tokener_parse(text.c_str());
        FUZZ_CHECK(shown(tree) == shown(expected), "ParseFile gave %s, json-c gives %s", shown(tree).c_str(),
                   shown(expected).c_str());
        json_object_put(expected);
    }
    json_object_put(tree);
    return 0;
}
