#pragma once
// Velmar products installed by the suite's own installer: its SQLite
// databases and the manifests in their package caches.
#include <json-c/json.h>

#include <functional>
#include <string>
#include <vector>

#include "product_list.h"

class BInstallerChecker {
public:
    virtual ~BInstallerChecker();

    // Folders (each ending with "/") that hold an installer database; filled
    // by Initialize, read by GetAppInfo in the same run.
    static std::vector<std::string> CachePaths;

    // A search that could not read every folder below its start: the
    // databases it found are kept, and GetAppInfo shows the failure beside
    // the products. Filled by Initialize, read by GetAppInfo in the same run.
    struct SearchFailure {
        std::string folder; // the folder searched
        std::string reason; // what find said, naming what it could not read, or why it could not run
        bool partly = true; // find ran and failed below the folder only
    };
    static std::vector<SearchFailure> SearchFailures;

    // Searches the system-wide and the current user's installer folders.
    // True when at least one search ran; false with the reason.
    static bool Initialize(std::string& output);
    // Appends the database folders found below folder (followed when it is a
    // symbolic link); false with the reason when the search failed and found
    // nothing. A search that failed part of the way adds to SearchFailures.
    static bool FindCaches(std::string folder, std::vector<std::string>& paths, std::string& output);
    // The visible products of every database of CachePaths as one compact
    // JSON object text, with a WARNING node for each of SearchFailures; false
    // with the collected reasons, or an empty text when there is neither.
    static bool GetAppInfo(std::string& output);
    // The visible products of one database; false with the reason.
    static bool GetAppInfo(std::string databasePath, std::string databaseFolder, std::string& output);

    static int ExecCommand(const char* command, std::string& output);
    static std::vector<std::string> SplitString(std::string text, std::string separator);
};

// What the driver uses instead of Initialize and GetAppInfo's text: the same
// searches, each database read as its search reports it, and the same list
// added to list (by the rule of product_list.h), without a text in between.
// searched: whether a search ran (else text holds the reason, as
// Initialize's). True when list gained an entry; otherwise output as
// GetAppInfo leaves it. between runs once each search has started, and after
// each database that was read.
bool add_installer_products(ProductList& list, std::string& text, std::string& output, bool& searched,
                            const std::function<void()>& between);
