#include "product_list.h"

#include "JsonNode.h"
#include "Version.h"

namespace {

const char kFullVersionPath[] = "Value/Full Version/Value";

struct JsonTree {
    json_object* tree;
    ~JsonTree() { json_object_put(tree); }
};

} // namespace

bool holds_newer_product(json_object* list, const std::string& title, const std::string& fullVersion)
{
    json_object* listed = nullptr;
    if (!json_object_object_get_ex(list, title.c_str(), &listed))
        return false;
    json_object* listedVersion = JsonNode::GetObject(listed, kFullVersionPath);
    return listedVersion != nullptr && Version(fullVersion) < Version(json_object_get_string(listedVersion));
}

bool add_product_list(json_object* list, const std::string& listText)
{
    JsonTree added{json_tokener_parse(listText.c_str())};
    if (!json_object_is_type(added.tree, json_type_object))
        return false;
    add_product_tree(list, added.tree);
    return true;
}

void add_product_tree(json_object* list, json_object* added)
{
    json_object_object_foreach(added, title, entry)
    {
        json_object* version = JsonNode::GetObject(entry, kFullVersionPath);
        if (version == nullptr || !holds_newer_product(list, title, json_object_get_string(version)))
            json_object_object_add(list, title, json_object_get(entry));
    }
}
