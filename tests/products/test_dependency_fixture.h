#pragma once
// A compatibility database made for one test from the shipped schema and the
// test's own rows, with the test moved into its folder (where the checker
// looks for it). Also the documents the checker reads, in the layout the GPU
// check and the product check write.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "JsonNode.h"
#include "temp_dir.h"

inline std::string read_text(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string fixture_text(const std::string& name)
{
    return read_text(std::string(TEST_SOURCE_DIR) + "/fixtures/dependency/" + name);
}

// The current folder for the life of the object.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : previous_(getcwd(nullptr, 0))
    {
        EXPECT_EQ(chdir(path.c_str()), 0) << path;
    }
    ~WorkingFolder()
    {
        if (chdir(previous_) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
        free(previous_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    char* previous_;
};

class CompatibilityDatabase {
public:
    // schema: the SQL that makes the tables, the shipped schema by default.
    explicit CompatibilityDatabase(const std::string& rows, std::string schema = read_text(DIAG_COMPATIBILITY_SCHEMA))
    {
        sqlite3* db = nullptr;
        std::string path = folder_.path + "/compatibility_map.db";
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, (schema + rows).c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error != nullptr ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    const std::string& Folder() const { return folder_.path; }

private:
    TempDir folder_;
    WorkingFolder inside_{folder_.path};
};

// A GPU document holding just the two driver versions the checker reads.
inline std::string gpu_document(const std::string& levelZero, const std::string& openCl)
{
    auto node = [](const std::string& name, const std::string& child) {
        return "\"" + name + "\":{\"RetVal\":\"INFO\",\"Value\":{" + child + "}}";
    };
    auto version = [](const std::string& text) {
        return "\"Driver version\":{\"RetVal\":\"INFO\",\"Value\":\"" + text + "\"}";
    };
    return "{" +
           node("GPU", node("Level Zero Drivers", node("Driver # 0", version(levelZero))) + "," +
                           node("OpenCL Drivers",
                                node("Platform # 0", node("Devices", node("Device # 0", version(openCl)))))) +
           "}";
}

// A product document whose list holds each product with its full version.
inline std::string product_document(const std::vector<std::pair<std::string, std::string>>& products)
{
    json_object* top = json_object_new_object();
    json_object* value = json_object_new_object();
    JsonNode::AddJsonTopNode(top, value);
    json_object* app = json_object_new_object();
    JsonNode::AddJsonNode(value, "APP", "INFO", app);
    json_object* list = json_object_new_object();
    JsonNode::AddJsonNode(app, "Velmar Products", "INFO", "", "Parse installed dpkg packages", 0, list);
    for (const auto& [name, fullVersion] : products) {
        json_object* product = json_object_new_object();
        JsonNode::AddJsonNode(list, name, "INFO", product);
        JsonNode::AddJsonNode(product, "Version", "INFO", fullVersion.substr(0, fullVersion.find('-')));
        JsonNode::AddJsonNode(product, "Full Version", "INFO", 1, fullVersion);
    }
    std::string text = json_object_to_json_string_ext(top, JSON_C_TO_STRING_PRETTY);
    json_object_put(top);
    return text;
}
