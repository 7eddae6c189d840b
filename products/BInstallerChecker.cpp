#include "BInstallerChecker.h"

#include <json-c/json.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "JsonNode.h"
#include "bounded_database.h"
#include "check_document.h"
#include "command_runner.h"
#include "manifest_facts.h"
#include "product_list.h"
#include "unique_fd.h"

namespace {

const std::string DB_NAME = "packagemanager.db";
const std::string SYSTEM_FOLDER = "/var/zarvo";
const std::string USER_SUBFOLDER = "/zarvo";
const char* const INSTALL_DIR_QUERY = "SELECT PATH FROM INSTALL_DIR;";
const char* const COMPONENT_QUERY = "SELECT ID, VERSION FROM COMPONENT ORDER BY ID, VERSION;";

struct Database {
    sqlite3* handle = nullptr;
    ~Database() { sqlite3_close_v2(handle); }
};

struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

struct JsonTree {
    json_object* tree = nullptr;
    ~JsonTree() { json_object_put(tree); }
};


bool prepare(sqlite3* database, const char* query, Statement& statement, std::string& output)
{
    if (sqlite3_prepare_v2(database, query, -1, &statement.handle, nullptr) == SQLITE_OK)
        return true;
    output = std::string("Error while compiling SQL statement \"") + query + "\": " + sqlite3_errmsg(database) + "\n";
    return false;
}

// Rows cut short by a damaged or busy database must not pass for all rows.
bool read_failed(sqlite3* database, const char* query, int step, std::string& output)
{
    if (step == SQLITE_ROW || step == SQLITE_DONE)
        return false;
    output = std::string("Error while reading rows of SQL statement \"") + query + "\": " + sqlite3_errmsg(database) +
             "\n";
    return true;
}

// A NULL column reads as an empty text.
std::string column_text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// ID and VERSION name a folder inside the package cache; a value that could
// lead anywhere else is not followed.
bool names_cache_entry(const std::string& part)
{
    return part.find('/') == std::string::npos && part != "." && part != "..";
}

// The texts are moved along, not copied: a manifest's description may be huge.
ProductEntry product_entry(std::string title, const std::string& id, const std::string& fullVersion,
                           ProductTexts texts, const std::string& installPath)
{
    ProductEntry entry;
    entry.title = std::move(title);
    entry.rows = {
        {"Product ID", 1, id},
        {"Version", 0, std::move(texts.version).value_or("")},
        {"Full Version", 1, fullVersion},
        {"Description", 1, std::move(texts.description).value_or("")},
        {"Path", 1, installPath},
    };
    return entry;
}

// What a search printed: the database paths, each ending with a NUL, then
// an empty entry and what find wrote to its error stream. Without the empty
// entry the output is not the search's (the pipe could not be made).
struct SearchOutput {
    std::string paths;
    std::string errors;
    bool complete = false;
};

SearchOutput split_search_output(const std::string& output)
{
    if (!output.empty() && output[0] == '\0')
        return {"", output.substr(1), true};
    size_t marker = output.find(std::string(2, '\0'));
    if (marker == std::string::npos)
        return {output, "", false};
    return {output.substr(0, marker + 1), output.substr(marker + 2), true};
}

// The visible products of one database; false with the reason.
bool database_products(const std::string& databasePath, const std::string& databaseFolder, ProductList& products,
                       std::string& output)
{
    Database database;
    std::string message;
    if (!bounded_database::OpenReadOnly(databasePath, database.handle, message)) {
        output = "Cannot open Binary Installer database " + databasePath + ": " + message + "\n";
        return false;
    }

    bounded_database::StatementBudget installDirBudget(database.handle);
    Statement installDir;
    if (!prepare(database.handle, INSTALL_DIR_QUERY, installDir, output))
        return false;
    int step = installDirBudget.Step(installDir.handle);
    if (read_failed(database.handle, INSTALL_DIR_QUERY, step, output))
        return false;
    if (step != SQLITE_ROW) {
        output = "INSTALL_DIR is empty. Cannot obtain path to Velmar package.\n";
        return false;
    }
    std::string installPath = column_text(installDir.handle, 0);

    bounded_database::StatementBudget componentsBudget(database.handle);
    Statement components;
    if (!prepare(database.handle, COMPONENT_QUERY, components, output))
        return false;
    // The manifests are opened inside the cache folder: the same files as by
    // their whole paths, without walking down those paths each time. A
    // folder that cannot be opened fails each manifest as its path would.
    const std::string cachePath = databaseFolder + "packagescache/";
    UniqueFd cache(open(cachePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    while ((step = componentsBudget.Step(components.handle)) == SQLITE_ROW) {
        std::string id = column_text(components.handle, 0);
        std::string version = column_text(components.handle, 1);
        if (!names_cache_entry(id) || !names_cache_entry(version))
            continue;
        const std::string manifestName = id + ",v=" + version + "/manifest.json";
        // A manifest in plain JSON is read without a tree; any other is
        // parsed by json-c.
        ManifestFacts facts;
        bool plain = false;
        auto quickLook = [&facts, &plain](const char* text, size_t length) {
            return plain = read_manifest_facts(text, length, facts);
        };
        JsonTree manifest;
        std::string error;
        if (!parse_file_at(cache.get(), manifestName.c_str(), cachePath + manifestName, &manifest.tree, error,
                           quickLook)) {
            output = "Cannot obtain human readable product names: " + error;
            return false;
        }
        if (!plain)
            facts = manifest_facts(manifest.tree);
        if (!facts.visible)
            continue;
        // A visible product without a title is still listed, under its ID.
        std::string title = facts.texts.title.value_or(id);
        products.Add(product_entry(std::move(title), id, version, std::move(facts.texts), installPath));
    }
    return !read_failed(database.handle, COMPONENT_QUERY, step, output);
}

} // namespace

std::vector<std::string> BInstallerChecker::CachePaths;
std::vector<BInstallerChecker::SearchFailure> BInstallerChecker::SearchFailures;

BInstallerChecker::~BInstallerChecker() = default;

namespace {

// The search of one folder. -H follows the start folder when it is a
// symbolic link (/var or /home on another disk), and no link below it.
// NUL-separated, because folder names may hold newlines. find's output is
// unbuffered where stdbuf exists (coreutils), so that each database is
// reported, and can be read, while the walk goes on; buffered, all of them
// would come at its end. What find says on its error stream (in plain
// ASCII) follows its findings, and still reaches this process's own.
std::string find_command(const std::string& folder)
{
    return "{ set --; command -v stdbuf >/dev/null 2>&1 && set -- stdbuf -o0; "
           "errors=$(LC_ALL=C \"$@\" find -H " +
           shell_quote(folder) + " -name " + DB_NAME +
           " -type f -print0 2>&1 >&3 3>&-); status=$?; printf '\\0%s' \"$errors\"; "
           "[ -z \"$errors\" ] || printf '%s\\n' \"$errors\" >&2; exit $status; } 3>&1";
}

// What a finished search of folder found, as FindCaches keeps it: the
// database folders appended to paths, a partial failure to SearchFailures;
// false, with the reason, when the search failed as a whole.
bool judge_search(const std::string& folder, int status, const std::string& found, std::vector<std::string>& paths,
                  std::string& output)
{
    SearchOutput search = split_search_output(found);
    std::vector<std::string> databases;
    // Only what find printed names a database: without its run's marker the
    // text may be the runner's own ("Cannot open pipe.").
    for (const std::string& path : BInstallerChecker::SplitString(search.paths, std::string(1, '\0'))) {
        if (path.size() > DB_NAME.size() && path.compare(path.size() - DB_NAME.size(), DB_NAME.size(), DB_NAME) == 0)
            databases.push_back(path.substr(0, path.size() - DB_NAME.size()));
    }
    // find ran and failed only because the folder is not there: nothing to
    // find, which is no failure to show.
    struct stat entry;
    if (status == 1 && search.complete && databases.empty() && lstat(folder.c_str(), &entry) != 0 &&
        errno == ENOENT) {
        std::replace(search.paths.begin(), search.paths.end(), '\0', '\n');
        output = "Cannot obtain paths to package manager databases. error=" + std::to_string(status) + ". " +
                 search.paths;
        return false;
    }
    // Any other failure is a looking that failed, in part (find ran, some
    // folder unreadable) or as a whole (no find, no process or descriptor
    // for it): shown beside the products, whatever was found kept.
    if (status != 0) {
        std::string reason = search.errors;
        if (!search.complete)
            reason = "find could not be run: " + search.paths;
        else if (reason.empty())
            reason = "find failed with status " + std::to_string(status);
        BInstallerChecker::SearchFailures.push_back({folder, reason, status == 1 && search.complete});
    }
    paths.insert(paths.end(), databases.begin(), databases.end());
    return true;
}

// The system-wide folder, then the current user's: search(folder, output)
// for each, after CachePaths and SearchFailures are cleared. True when at
// least one search ran; the reason of the last failure in output.
template <typename Search> bool search_folders(Search search, std::string& output)
{
    BInstallerChecker::CachePaths.clear();
    BInstallerChecker::SearchFailures.clear();
    bool searched = search(SYSTEM_FOLDER, output);
    uid_t user = geteuid();
    if (user != 0) {
        const passwd* entry = getpwuid(user);
        if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0')
            output = "Cannot get user name.";
        else if (search(entry->pw_dir + USER_SUBFOLDER, output))
            searched = true;
    }
    return searched;
}

} // namespace

bool BInstallerChecker::Initialize(std::string& output)
{
    return search_folders(
        [](const std::string& folder, std::string& reason) { return FindCaches(folder, CachePaths, reason); },
        output);
}

bool BInstallerChecker::FindCaches(std::string folder, std::vector<std::string>& paths, std::string& output)
{
    std::string found;
    int status = ExecCommand(find_command(folder).c_str(), found);
    return judge_search(folder, status, found, paths, output);
}

namespace {

// A database read while its search still ran: its products, or why not.
struct AheadRead {
    bool read = false;
    ProductList products;
    std::string reason;
};

// The databases read ahead, by folder, each to be used once.
using ReadAhead = std::map<std::string, std::deque<AheadRead>>;

// GetAppInfo's list added to list: the products of every database of
// CachePaths (by the rule of product_list.h), then a warning node for each
// of SearchFailures. A database of ahead is not read again. True when list
// gained an entry; otherwise output as GetAppInfo leaves it.
bool add_products(ProductList& list, std::string& output, const std::function<void()>& between, ReadAhead* ahead)
{
    std::string failures;
    bool anyRead = false;
    size_t before = list.Size();
    for (const std::string& folder : BInstallerChecker::CachePaths) {
        AheadRead database;
        std::deque<AheadRead>* early = nullptr;
        if (ahead != nullptr && ahead->count(folder) != 0)
            early = &(*ahead)[folder];
        if (early != nullptr && !early->empty()) {
            database = std::move(early->front());
            early->pop_front();
        } else {
            database.read = database_products(folder + DB_NAME, folder, database.products, database.reason);
            between();
        }
        if (!database.read) {
            failures += database.reason;
            continue;
        }
        anyRead = true;
        list.AddAll(std::move(database.products));
    }
    // Keyed without the folder: a "/" in a name would hide the node from
    // path lookups.
    const std::vector<BInstallerChecker::SearchFailure>& searchFailures = BInstallerChecker::SearchFailures;
    for (size_t i = 0; i < searchFailures.size(); ++i) {
        ProductEntry warning;
        warning.title = "Installer database search # " + std::to_string(i);
        warning.retVal = "WARNING";
        warning.message = searchFailures[i].partly
                              ? "Not every folder below " + searchFailures[i].folder +
                                    " can be searched; products installed there are not listed."
                              : "The installer databases below " + searchFailures[i].folder +
                                    " cannot be searched; products installed there are not listed.";
        warning.text = searchFailures[i].reason;
        list.Add(std::move(warning));
    }
    if (list.Size() != before)
        return true;
    output = anyRead ? "" : failures;
    return false;
}

// FindCaches of one folder, reading each database as find reports it (up to
// the empty entry before find's error text); what counts is judged once
// find has ended, as FindCaches judges it.
bool search_reading_ahead(const std::string& folder, ReadAhead& ahead, const std::function<void()>& between,
                          std::string& output)
{
    StartedCommand find(find_command(folder).c_str());
    // The walk is the longest step: whatever else runs beside it starts after it.
    between();
    size_t done = 0;
    bool paths = true;
    while (paths) {
        size_t end = find.Printed().find('\0', done);
        if (end == std::string::npos) {
            if (!find.Wait())
                break;
            continue;
        }
        std::string path = find.Printed().substr(done, end - done);
        done = end + 1;
        paths = !path.empty();
        if (paths) {
            std::string databaseFolder = path.substr(0, path.size() - DB_NAME.size());
            AheadRead read;
            read.read = database_products(databaseFolder + DB_NAME, databaseFolder, read.products, read.reason);
            ahead[databaseFolder].push_back(std::move(read));
            between();
        }
    }
    std::string found;
    int status = find.Finish(found, "Cannot open pipe.");
    return judge_search(folder, status, found, BInstallerChecker::CachePaths, output);
}

} // namespace

bool BInstallerChecker::GetAppInfo(std::string& output)
{
    ProductList joined;
    if (!add_products(joined, output, [] {}, nullptr))
        return false;
    output = joined.TakeText();
    return true;
}

bool add_installer_products(ProductList& list, std::string& text, std::string& output, bool& searched,
                            const std::function<void()>& between)
{
    ReadAhead ahead;
    searched = search_folders(
        [&](const std::string& folder, std::string& reason) {
            return search_reading_ahead(folder, ahead, between, reason);
        },
        text);
    return searched && add_products(list, output, between, &ahead);
}

bool BInstallerChecker::GetAppInfo(std::string databasePath, std::string databaseFolder, std::string& output)
{
    ProductList products;
    if (!database_products(databasePath, databaseFolder, products, output))
        return false;
    output = products.TakeText();
    return true;
}

int BInstallerChecker::ExecCommand(const char* command, std::string& output)
{
    return run_command(command, output, "Cannot open pipe.");
}

std::vector<std::string> BInstallerChecker::SplitString(std::string text, std::string separator)
{
    return JsonNode::SplitString(std::move(text), std::move(separator));
}
