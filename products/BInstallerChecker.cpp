#include "BInstallerChecker.h"

#include <json-c/json.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "JsonNode.h"
#include "bounded_database.h"
#include "check_document.h"
#include "command_runner.h"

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

std::optional<std::string> member_text(json_object* object, const char* name)
{
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object, name, &member) || member == nullptr)
        return std::nullopt;
    return std::string(json_object_get_string(member));
}

struct ProductTexts {
    std::optional<std::string> description, title, version;
};

// The first localized entry fills every text; each "en-us" entry overrides
// them, also with absence when it lacks one.
ProductTexts localized_texts(json_object* manifest)
{
    ProductTexts texts;
    json_object* display = nullptr;
    json_object* localized = nullptr;
    if (!json_object_object_get_ex(manifest, "display", &display) ||
        !json_object_object_get_ex(display, "localized", &localized) ||
        !json_object_is_type(localized, json_type_array))
        return texts;
    const struct {
        const char* member;
        std::optional<std::string> ProductTexts::*slot;
    } slots[] = {
        {"description", &ProductTexts::description},
        {"title", &ProductTexts::title},
        {"version", &ProductTexts::version},
    };
    for (size_t i = 0; i < json_object_array_length(localized); ++i) {
        json_object* entry = json_object_array_get_idx(localized, i);
        bool english = member_text(entry, "language") == std::optional<std::string>("en-us");
        for (const auto& slot : slots) {
            if (!(texts.*slot.slot) || english)
                texts.*slot.slot = member_text(entry, slot.member);
        }
    }
    return texts;
}

bool is_visible(json_object* manifest)
{
    json_object* visible = nullptr;
    return json_object_object_get_ex(manifest, "visible", &visible) && json_object_get_boolean(visible);
}

// The texts are moved along, not copied: a manifest's description may be huge.
json_object* product_node(const std::string& id, const std::string& fullVersion, ProductTexts texts,
                          const std::string& installPath)
{
    struct {
        const char* name;
        unsigned verbosity;
        std::string value;
    } rows[] = {
        {"Product ID", 1, id},
        {"Version", 0, std::move(texts.version).value_or("")},
        {"Full Version", 1, fullVersion},
        {"Description", 1, std::move(texts.description).value_or("")},
        {"Path", 1, installPath},
    };
    json_object* value = json_object_new_object();
    for (auto& row : rows)
        JsonNode::AddJsonNode(value, row.name, "INFO", row.verbosity, std::move(row.value));
    return value;
}

// The visible products of one database as an object; null with the reason.
json_object* database_products(const std::string& databasePath, const std::string& databaseFolder,
                               std::string& output)
{
    Database database;
    std::string message;
    if (!bounded_database::OpenReadOnly(databasePath, database.handle, message)) {
        output = "Cannot open Binary Installer database " + databasePath + ": " + message + "\n";
        return nullptr;
    }

    bounded_database::StatementBudget installDirBudget(database.handle);
    Statement installDir;
    if (!prepare(database.handle, INSTALL_DIR_QUERY, installDir, output))
        return nullptr;
    int step = installDirBudget.Step(installDir.handle);
    if (read_failed(database.handle, INSTALL_DIR_QUERY, step, output))
        return nullptr;
    if (step != SQLITE_ROW) {
        output = "INSTALL_DIR is empty. Cannot obtain path to Velmar package.\n";
        return nullptr;
    }
    std::string installPath = column_text(installDir.handle, 0);

    bounded_database::StatementBudget componentsBudget(database.handle);
    Statement components;
    if (!prepare(database.handle, COMPONENT_QUERY, components, output))
        return nullptr;
    JsonTree products{json_object_new_object()};
    while ((step = componentsBudget.Step(components.handle)) == SQLITE_ROW) {
        std::string id = column_text(components.handle, 0);
        std::string version = column_text(components.handle, 1);
        if (!names_cache_entry(id) || !names_cache_entry(version))
            continue;
        std::string manifestPath = databaseFolder + "packagescache/" + id + ",v=" + version + "/manifest.json";
        JsonTree manifest;
        std::string error;
        if (!JsonNode::ParseFile(manifestPath, &manifest.tree, error)) {
            output = "Cannot obtain human readable product names: " + error;
            return nullptr;
        }
        if (!is_visible(manifest.tree))
            continue;
        ProductTexts texts = localized_texts(manifest.tree);
        // A visible product without a title is still listed, under its ID.
        std::string title = texts.title.value_or(id);
        JsonNode::AddJsonNode(products.tree, title, "INFO", product_node(id, version, std::move(texts), installPath));
    }
    if (read_failed(database.handle, COMPONENT_QUERY, step, output))
        return nullptr;
    json_object* result = products.tree;
    products.tree = nullptr;
    return result;
}

} // namespace

std::vector<std::string> BInstallerChecker::CachePaths;

BInstallerChecker::~BInstallerChecker() = default;

namespace {

std::string find_command(const std::string& folder)
{
    // NUL-separated, because folder names may hold newlines.
    return "find " + shell_quote(folder) + " -name " + DB_NAME + " -type f -print0";
}

std::string search_failure(int status, std::string found)
{
    std::replace(found.begin(), found.end(), '\0', '\n');
    return "Cannot obtain paths to package manager databases. error=" + std::to_string(status) + ". " + found;
}

// The system-wide folder, then the current user's: search(folder, output)
// for each. True when at least one search ran; the reason of the last
// failure in output.
template <typename Search> bool search_folders(Search search, std::string& output)
{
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
    CachePaths.clear();
    return search_folders(
        [](const std::string& folder, std::string& reason) { return FindCaches(folder, CachePaths, reason); },
        output);
}

namespace {

// What a finished search found: the folders of its databases appended to
// paths; false, with the reason, when the search failed as a whole.
bool judge_search(int status, const std::string& found, std::vector<std::string>& paths, std::string& output)
{
    if (status != 0) {
        output = search_failure(status, found);
        return false;
    }
    for (const std::string& path : BInstallerChecker::SplitString(found, std::string(1, '\0'))) {
        if (!path.empty())
            paths.push_back(path.substr(0, path.size() - DB_NAME.size()));
    }
    return true;
}

} // namespace

bool BInstallerChecker::FindCaches(std::string folder, std::vector<std::string>& paths, std::string& output)
{
    std::string found;
    int status = ExecCommand(find_command(folder).c_str(), found);
    return judge_search(status, found, paths, output);
}

namespace {

// Reads every database of CachePaths in order and hands each one's products
// (an object, released after the call) to take. False, with the collected
// reasons, when no database could be read.
template <typename Take> bool read_databases(Take take, std::string& failures)
{
    bool anyRead = false;
    for (const std::string& folder : BInstallerChecker::CachePaths) {
        std::string reason;
        json_object* products = database_products(folder + DB_NAME, folder, reason);
        if (products == nullptr) {
            failures += reason;
            continue;
        }
        anyRead = true;
        take(products);
        json_object_put(products);
    }
    return anyRead;
}

} // namespace

bool BInstallerChecker::GetAppInfo(std::string& output)
{
    std::string failures;
    bool anyRead = read_databases(
        [&output](json_object* products) {
            std::string text = json_object_to_json_string(products);
            if (text != "{ }")
                output = join_object_texts(output, text);
        },
        failures);
    if (!anyRead)
        output = failures;
    return anyRead && !output.empty();
}

namespace {

// One database read ahead, while its search still runs.
struct DatabaseRead {
    std::string folder;
    json_object* products; // null when the database could not be read
    std::string reason;
};

DatabaseRead read_database(const std::string& folder)
{
    DatabaseRead read{folder, nullptr, ""};
    read.products = database_products(folder + DB_NAME, folder, read.reason);
    return read;
}

// What the databases of the searches gave so far.
struct Discovered {
    json_object* products = json_object_new_object();
    std::string failures;
    bool anyRead = false;
    bool anyProduct = false;
    ~Discovered() { json_object_put(products); }

    // A title met again replaces the earlier product in its place, as the
    // parse of the joined texts did.
    void Add(const DatabaseRead& read)
    {
        if (read.products == nullptr) {
            failures += read.reason;
            return;
        }
        anyRead = true;
        json_object_object_foreach(read.products, title, product)
        {
            json_object_object_add(products, title, json_object_get(product));
            anyProduct = true;
        }
    }
};

// One search; each database is read as find reports it. What the search
// found counts as judge_search says once find has ended, in its order.
bool search_and_read(const std::string& folder, Discovered& discovered, std::string& output,
                     const std::function<void()>& between)
{
    std::vector<DatabaseRead> ahead;
    auto release = [&ahead] {
        for (DatabaseRead& read : ahead)
            json_object_put(read.products);
        ahead.clear();
    };
    StartedCommand find(find_command(folder).c_str());
    size_t done = 0;
    for (;;) {
        size_t end = find.Printed().find('\0', done);
        if (end != std::string::npos) {
            std::string path = find.Printed().substr(done, end - done);
            done = end + 1;
            if (path.size() >= DB_NAME.size()) {
                ahead.push_back(read_database(path.substr(0, path.size() - DB_NAME.size())));
                between();
            }
        } else if (!find.Wait()) {
            break;
        }
    }
    std::string found;
    std::vector<std::string> folders;
    if (!judge_search(find.Finish(found, "Cannot open pipe."), found, folders, output)) {
        release();
        return false;
    }
    size_t next = 0;
    for (const std::string& databaseFolder : folders) {
        if (next < ahead.size() && ahead[next].folder == databaseFolder) {
            discovered.Add(ahead[next++]);
        } else {
            DatabaseRead late = read_database(databaseFolder);
            discovered.Add(late);
            json_object_put(late.products);
        }
    }
    release();
    return true;
}

} // namespace

bool add_installer_products(json_object* list, std::string& text, std::string& output, bool& searched,
                            const std::function<void()>& between)
{
    Discovered discovered;
    searched = search_folders(
        [&](const std::string& folder, std::string& reason) {
            return search_and_read(folder, discovered, reason, between);
        },
        text);
    json_object_object_foreach(discovered.products, title, product)
        json_object_object_add(list, title, json_object_get(product));
    output = searched && !discovered.anyRead ? discovered.failures : "";
    return searched && discovered.anyProduct;
}

bool BInstallerChecker::GetAppInfo(std::string databasePath, std::string databaseFolder, std::string& output)
{
    json_object* products = database_products(databasePath, databaseFolder, output);
    if (products == nullptr)
        return false;
    output = json_object_to_json_string(products);
    json_object_put(products);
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
