#pragma once
// Velmar products installed by the suite's own installer: its SQLite
// databases and the manifests in their package caches.
#include <functional>
#include <string>
#include <vector>

#include <json-c/json.h>

class BInstallerChecker {
public:
    virtual ~BInstallerChecker();

    // Folders (each ending with "/") that hold an installer database; filled
    // by Initialize, read by GetAppInfo in the same run.
    static std::vector<std::string> CachePaths;

    // Searches the system-wide and the current user's installer folders.
    // True when at least one search ran; false with the reason.
    static bool Initialize(std::string& output);
    // Appends the database folders found below folder; false with the reason.
    static bool FindCaches(std::string folder, std::vector<std::string>& paths, std::string& output);
    // The visible products of every database of CachePaths as one compact
    // JSON object text; false with the collected reasons, or an empty text
    // when the databases hold no visible product.
    static bool GetAppInfo(std::string& output);
    // The visible products of one database; false with the reason.
    static bool GetAppInfo(std::string databasePath, std::string databaseFolder, std::string& output);

    static int ExecCommand(const char* command, std::string& output);
    static std::vector<std::string> SplitString(std::string text, std::string separator);
};

// What the driver uses instead of Initialize and GetAppInfo's text: the same
// searches, each database read as its search reports it, and the visible
// products added to list, a title met again replacing the earlier product in
// its place. searched: whether a search ran (else text holds the reason, as
// Initialize's). True when a product was added; output ends empty, or with
// the collected reasons when no database could be read. between runs after
// each database.
bool add_installer_products(json_object* list, std::string& text, std::string& output, bool& searched,
                            const std::function<void()>& between);
