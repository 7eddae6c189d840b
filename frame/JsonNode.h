#pragma once
// Result nodes and the small JSON helpers every check uses.
#include <json-c/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class JsonNode {
public:
    virtual ~JsonNode();

    // Adds "Value" holding the tree to the document's top object.
    static void AddJsonTopNode(json_object* top, json_object* tree);

    // A result node: members "Message", "Command", "Verbosity" (each only
    // when set), "RetVal" and "Value", in that order. A name the parent
    // already holds is replaced where it stands.
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, json_object* subtree);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, unsigned verbosity,
                            json_object* subtree);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string message,
                            std::string command, unsigned verbosity, json_object* subtree);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string value);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, unsigned verbosity,
                            std::string value);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string message,
                            std::string command, unsigned verbosity, std::string value);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, uint64_t value);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, unsigned verbosity,
                            uint64_t value);
    static void AddJsonNode(json_object* parent, std::string name, std::string retVal, std::string message,
                            std::string command, unsigned verbosity, uint64_t value);

    // Reads a JSON file. True when the file was read (the tree is null when
    // its text is not JSON); false with the reason in error. Only a regular
    // file is read, and never waited for.
    static bool ParseFile(std::string path, json_object** tree, std::string& error);

    // The value at a "/"-separated member path, borrowed from root; null when
    // any step is missing or not an object.
    static json_object* GetObject(json_object* root, std::string path);

    // Cuts text at the matches of an ECMAScript regular expression. Leading
    // and inner empty pieces are kept, a trailing empty piece is dropped; no
    // match gives the whole text as the only piece.
    static std::vector<std::string> SplitString(std::string text, std::string separator);
};

// ParseFile for the file name inside an open folder (a descriptor, or
// AT_FDCWD), which spares the walk down a long path for each of many files
// in one folder; path is the file's whole path, as the reasons name it.
// A file of at most 64 KiB is first offered whole to quickLook, if given:
// when it takes the text (returns true), no tree is built and *tree is null.
using QuickLook = std::function<bool(const char* text, size_t length)>;
bool parse_file_at(int folder, const char* name, const std::string& path, json_object** tree, std::string& error,
                   const QuickLook& quickLook = nullptr);
