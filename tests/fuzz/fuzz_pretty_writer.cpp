// The streaming writer against json-c's own pretty printer: the input is a
// recipe for a tree (deep nesting, every byte in names and texts, empty
// objects and arrays, 64-bit numbers of both signs, doubles, status words),
// which is then written whole and streamed member by member, in pieces of a
// size the input also picks. Text and status code must be json-c's.
#include <cstring>
#include <string>

#include "check_document.h"
#include "fuzz_support.h"
#include "frame/pretty_writer_runs.h"

namespace {

class Recipe {
public:
    Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The next byte; 0 once the input is used up, which ends every list.
    uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }

    uint64_t Number()
    {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | Byte();
        return value;
    }

    std::string Text(size_t longest)
    {
        size_t length = Byte() % (longest + 1);
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>(Byte());
        return text;
    }

    // Budget for nodes, so that one input stays quick.
    bool Spend() { return nodes_-- > 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
    long nodes_ = 5000;
};

const char* const kWords[] = {"WARNING", "FAIL", "ERROR", "WARN", "ING", "ERR", "FAI", "L", "OR"};

json_object* make_value(Recipe& recipe, int depth);

json_object* make_container(Recipe& recipe, int depth, bool object)
{
    json_object* container = object ? json_object_new_object() : json_object_new_array();
    size_t members = recipe.Byte() % 8;
    for (size_t i = 0; i < members && recipe.Spend(); ++i) {
        json_object* value = make_value(recipe, depth + 1);
        if (object) {
            // json-c keeps names up to their first NUL.
            std::string name = recipe.Text(12);
            json_object_object_add(container, name.c_str(), value);
        } else {
            json_object_array_add(container, value);
        }
    }
    return container;
}

// A chain of single-member objects and arrays, ending empty.
json_object* make_chain(Recipe& recipe, int depth)
{
    int length = recipe.Byte() % 64 * 8;
    uint8_t shape = recipe.Byte();
    json_object* inner = (shape & 1) ? json_object_new_array() : json_object_new_object();
    for (int i = 0; i < length && depth + i < 1000; ++i) {
        json_object* outer;
        if ((shape >> (i % 8)) & 1) {
            outer = json_object_new_array();
            json_object_array_add(outer, inner);
        } else {
            outer = json_object_new_object();
            json_object_object_add(outer, kWords[i % 9], inner);
        }
        inner = outer;
    }
    return inner;
}

json_object* make_value(Recipe& recipe, int depth)
{
    uint8_t kind = recipe.Byte();
    if (depth > 200)
        kind = 7; // deep enough: leaves only, but chains still go deeper
    switch (kind % 11) {
    case 0:
        return make_container(recipe, depth, true);
    case 1:
        return make_container(recipe, depth, false);
    case 2: {
        std::string text = recipe.Text(40);
        return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
    }
    case 3:
        return json_object_new_int64(static_cast<int64_t>(recipe.Number()));
    case 4:
        return json_object_new_uint64(recipe.Number());
    case 5: {
        uint64_t bits = recipe.Number();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return json_object_new_double(value);
    }
    case 6:
        return json_object_new_boolean(recipe.Byte() & 1);
    case 7:
        return nullptr;
    case 8:
        return make_chain(recipe, depth);
    case 9:
        return json_object_new_string(kWords[recipe.Byte() % 9]);
    default:
        return json_object_new_int(static_cast<int32_t>(recipe.Number()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Recipe recipe(data, size);
    uint8_t piece = recipe.Byte();
    size_t pieceSize = piece < 200 ? 1 + piece % 16 : 64 * 1024;
    // Mostly an object at the top, as documents are; sometimes any value.
    json_object* tree = recipe.Byte() < 32 ? make_value(recipe, 0) : make_container(recipe, 0, true);

    std::string expected = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PRETTY);
    int status = scan_status(expected, 0);

    WriterRun whole = write_whole(tree, pieceSize);
    FUZZ_CHECK(whole.text == expected, "written whole:\n%s\njson-c:\n%s", whole.text.c_str(), expected.c_str());
    FUZZ_CHECK(whole.status == status, "status %d written whole, %d in json-c's text", whole.status, status);
    if (json_object_is_type(tree, json_type_object)) {
        WriterRun streamed = write_streamed(tree, pieceSize);
        FUZZ_CHECK(streamed.text == expected, "streamed:\n%s\njson-c:\n%s", streamed.text.c_str(), expected.c_str());
        FUZZ_CHECK(streamed.status == status, "status %d streamed, %d in json-c's text", streamed.status, status);
    }
    json_object_put(tree);
    return 0;
}
