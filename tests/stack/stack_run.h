#pragma once
// Runs gpuwhy with the environment a test names, plainly or inside a private
// mount namespace, and reads its document by node paths.
#include <json-c/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "JsonNode.h"
#include "command_runner.h"
#include "namespace_runner.h"
#include "temp_dir.h"

// gpuwhy's document and exit status; environment holds NAME=VALUE words.
inline std::string run_gpuwhy(const std::vector<std::string>& environment, int& status,
                              const NamespaceSetup* inside = nullptr)
{
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(GPUWHY_PROGRAM);
    std::string output;
    if (inside != nullptr) {
        // Another user must reach the program wherever the build lies (a
        // private checkout): it runs from a copy in a folder anyone may enter.
        TempDir open;
        if (!inside->user.empty()) {
            chmod(open.path.c_str(), 0755);
            argv[environment.size() + 1] = open.path + "/gpuwhy";
            std::filesystem::copy_file(GPUWHY_PROGRAM, argv[environment.size() + 1]);
        }
        status = run_in_namespace(*inside, argv, output);
        return output;
    }
    std::string command;
    for (const std::string& word : argv)
        command += shell_quote(word) + " ";
    status = run_command(command.c_str(), output, "Cannot open pipe");
    return output;
}

// The node at a path below the group "STACK" ("Access/Render node # 0"):
// each step goes through the node's "Value". Null when it is not there.
inline json_object* stack_node(json_object* document, const std::string& path)
{
    std::string steps = "Value/STACK";
    for (const std::string& step : JsonNode::SplitString(path, "/"))
        steps += "/Value/" + step;
    return JsonNode::GetObject(document, steps);
}

// A member of a node as text ("RetVal", "Message"; "Value" of a text or a
// number); empty when it is not there.
inline std::string member_text(json_object* node, const char* member)
{
    json_object* value = nullptr;
    if (node == nullptr || !json_object_object_get_ex(node, member, &value) || value == nullptr)
        return "";
    return json_object_get_string(value);
}

inline std::string node_status(json_object* document, const std::string& path)
{
    return member_text(stack_node(document, path), "RetVal");
}

inline std::string node_message(json_object* document, const std::string& path)
{
    return member_text(stack_node(document, path), "Message");
}

inline std::string node_value(json_object* document, const std::string& path)
{
    return member_text(stack_node(document, path), "Value");
}
