// The dpkg listing parser on arbitrary text (what dpkg's listing of the
// installed packages printed), without running dpkg.
#include <string>
#include <type_traits>

#include "AptChecker.h"
#include "fuzz_support.h"

namespace {

// Reads the text two levels down, at node[name]["Value"]. A missing level clears present and gives
// an empty text, so the caller can tell a lacking node from an empty value.
std::string member_text(json_object* node, const char* name, bool& present)
{
    json_object *child = nullptr, *value = nullptr;
    present = json_object_object_get_ex(node, name, &child) && json_object_object_get_ex(child, "Value", &value);
    return present ? json_object_get_string(value) : "";
}

// The parser may report success or return nothing; either way a success.
template <typename Call>
bool succeeded(Call call)
{
    // The branch must be chosen at compile time, because a void result cannot be cast to bool.
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
        call();
        return true;
    } else {
        return static_cast<bool>(call());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string listing(reinterpret_cast<const char*>(data), size);
    std::string output;
    // A refused listing ends the run here; the output is judged only after a success.
    if (!succeeded([&] { return AptChecker::ParseListing(listing, output); }))
        return 0;

    json_object* products = json_tokener_parse(output.c_str());
    FUZZ_CHECK(products != nullptr && json_object_is_type(products, json_type_object), "not an object: %s",
               output.c_str());
    json_object_object_foreach(products, description, product)
    {
        json_object* nodes = nullptr;
        FUZZ_CHECK(json_object_object_get_ex(product, "Value", &nodes), "\"%s\" has no value", description);
        // One flag per node, so that a missing one is reported before its text is compared.
        bool present[4] = {};
        std::string version = member_text(nodes, "Version", present[0]);
        std::string full = member_text(nodes, "Full Version", present[1]);
        member_text(nodes, "Packages", present[2]);
        std::string path = member_text(nodes, "Path", present[3]);
        FUZZ_CHECK(present[0] && present[1] && present[2] && present[3], "\"%s\" lacks a node", description);
        // Full Version must begin with Version: "2021.1" fits "2021.1-3", but a Full Version
        // shorter than Version fails.
        FUZZ_CHECK(full.compare(0, version.size(), version) == 0 && path == "/opt/zarvo/velmar",
                   "\"%s\": Version %s, Full Version %s, Path %s", description, version.c_str(), full.c_str(),
                   path.c_str());
    }
    // Frees the whole tree; the loop's names and nodes were only borrowed from it.
    json_object_put(products);
    return 0;
}
