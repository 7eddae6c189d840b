/*
 * Checks the installed products and GPU drivers against an SQLite dependency map and reports what
 * is missing, incompatible, outdated or known to be a regression. Initialize opens the map into
 * the shared static Db, which the queries read through run_query. Two entry points, one for
 * document texts and one for the driver's ProductList, differ only in how they read the products
 * and then share judge. judge closes the database whichever way it ends, so another check needs
 * another Initialize first.
 */
#include "DependencyChecker.h"

#include <json-c/json.h>

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "JsonNode.h"
#include "Version.h"
#include "bounded_database.h"
#include "product_list.h"

// Static, so the free functions below and all instances work on the same open database.
std::string DependencyChecker::DbPath;
// Null means not open; run_query turns that into an error text instead of preparing a statement on
// it.
sqlite3* DependencyChecker::Db = nullptr;

namespace {

// The names and versions come from outside documents: they only ever travel
// as bound parameters.
const char kDependencyStatement[] =
    "SELECT ConsumerComponent.Name, ConsumerVersion.Version, ServiceComponent.Name, ServiceVersion.Version"
    " FROM Dependency"
    " JOIN Version AS ConsumerVersion ON Dependency.ConsumerId = ConsumerVersion.Id"
    " JOIN Version AS ServiceVersion ON Dependency.ServiceId = ServiceVersion.Id"
    " JOIN Component AS ConsumerComponent ON ConsumerVersion.ComponentId = ConsumerComponent.Id"
    " JOIN Component AS ServiceComponent ON ServiceVersion.ComponentId = ServiceComponent.Id"
    " WHERE ConsumerComponent.Name = ?1 AND ConsumerVersion.Version = ?2";

// No ORDER BY and no LIMIT: should a component have several Linux rows, GetLatestVersion keeps the
// one SQLite returns last.
const char kLatestVersionStatement[] =
    "SELECT LatestVersion.Version FROM LatestVersion"
    " JOIN Component ON LatestVersion.ComponentId = Component.Id"
    " JOIN OS ON LatestVersion.OSId = OS.Id"
    " WHERE Component.Name = ?1 AND OS.Name = 'Linux'";

// The version is compared as a whole text, so a regression listed as "1.3" does not match an
// installed "1.3.5". The returned column is not read; a row is the answer.
const char kRegressionStatement[] =
    "SELECT Regression.Version FROM Regression"
    " JOIN Component ON Regression.ComponentId = Component.Id"
    " JOIN OS ON Regression.OSId = OS.Id"
    " WHERE Component.Name = ?1 AND OS.Name = 'Linux' AND Regression.Version = ?2";

const char kDependencyFailure[] = "Cannot resolve app dependencies: ";
const char kLatestVersionFailure[] = "Cannot obtain latest versions: ";

// name is both the key in the drivers map and the text judge compares with service names from the
// database, so it must match Component.Name exactly.
struct DriverPath {
    const char* name;
    const char* path;
    const char* missingText;
};

// Where the GPU document keeps each driver's installed version.
const DriverPath kDriverPaths[] = {
    {"Level Zero", "GPU/Value/Level Zero Drivers/Value/Driver # 0/Value/Driver version/Value",
     "There is no information about Level Zero driver."},
    {"OpenCL", "GPU/Value/OpenCL Drivers/Value/Platform # 0/Value/Devices/Value/Device # 0/Value/Driver version/Value",
     "There is no information about OpenCL driver."},
};

// Leads to an object whose keys are the product names; kFullVersionPath then starts at one
// product's entry, not at the document root.
const char kProductListPath[] = "Value/APP/Value/Velmar Products/Value";
const char kFullVersionPath[] = "Value/Full Version/Value";

// Finalizes on every way out of run_query. When the prepare failed the handle is still null, which
// sqlite3_finalize ignores.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// Owns a parsed document. Nodes looked up in it are borrowed and are not released on their own, so
// this must outlive their use. A text that did not parse leaves root null, which json_object_put
// accepts.
struct JsonTree {
    json_object* root;
    ~JsonTree() { json_object_put(root); }
};

std::string column_text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr)
        return "";
    // The byte count is asked for after the text, so it describes the UTF-8 form just returned;
    // with it, a value holding a NUL is not cut there.
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

// Runs one statement with the texts bound in order and hands over each row.
bool run_query(const char* statement, std::initializer_list<const std::string*> parameters, const char* failureText,
               std::string& output, const std::function<void(sqlite3_stmt*)>& onRow)
{
    sqlite3* db = DependencyChecker::Db;
    bounded_database::StatementBudget budget(db);
    Statement prepared;
    // The null test comes first, so an unopened database never reaches the prepare; the message
    // below makes the same distinction before it asks for sqlite3_errmsg.
    if (db == nullptr || sqlite3_prepare_v2(db, statement, -1, &prepared.handle, nullptr) != SQLITE_OK) {
        output = std::string(failureText) + "Error while compiling SQL statement \"" + statement +
                 "\": " + (db != nullptr ? sqlite3_errmsg(db) : "the database is not open") + "\n";
        return false;
    }
    int index = 1;
    // SQLite numbers parameters from 1, so the first text becomes ?1 and the second ?2; callers
    // must list them in that order. SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    for (const std::string* parameter : parameters)
        sqlite3_bind_text(prepared.handle, index++, parameter->data(), static_cast<int>(parameter->size()),
                          SQLITE_TRANSIENT);
    int step;
    // Rows are handed over as they arrive, so onRow may already have stored some of them when a
    // later step fails. A caller must not use its result after false.
    while ((step = budget.Step(prepared.handle)) == SQLITE_ROW)
        onRow(prepared.handle);
    // Rows cut short by a damaged or busy database must not pass for all rows.
    if (step != SQLITE_DONE) {
        output = std::string(failureText) + "Error while reading rows of SQL statement \"" + statement + "\": " +
                 sqlite3_errmsg(db) + "\n";
        return false;
    }
    return true;
}

// A value read as text the json-c way: a string's characters, else its JSON.
std::string value_text(json_object* value)
{
    // value must not be null: json-c represents a JSON null by a null pointer, and
    // json_object_get_string gives no text for it. The callers test for null first. A number such
    // as 3 comes out as "3".
    if (json_object_is_type(value, json_type_string))
        return std::string(json_object_get_string(value), json_object_get_string_len(value));
    return json_object_get_string(value);
}

// The findings of one check, numbered per kind in the order they are made.
class Findings {
public:
    // Not copyable, because two copies would release the same tree.
    Findings() = default;
    ~Findings() { json_object_put(result_); }
    Findings(const Findings&) = delete;
    Findings& operator=(const Findings&) = delete;

    void AddError(const char* retVal, const std::string& message) { add("Error", errors_, retVal, message); }
    // Outdated versions count as failures, not as warnings.
    void AddWarning(const std::string& message) { add("Warning", warnings_, "FAIL", message); }
    // Both counters start at 1 and grow with each finding, so both still at 1 means nothing was
    // added.
    bool Empty() const { return errors_ == 1 && warnings_ == 1; }
    // The findings object, now the caller's.
    json_object* Release()
    {
        // Clearing result_ keeps the destructor from releasing the tree the caller now owns. This
        // must be the last use of the object, as later findings would have no tree to go into.
        json_object* result = result_;
        result_ = nullptr;
        return result;
    }

private:
    void add(const char* kind, int& counter, const char* retVal, const std::string& message)
    {
        // The counter is used and then raised, so errors are keyed "Error1", "Error2" and warnings
        // separately "Warning1", "Warning2". The number keeps keys distinct; a JSON object holds
        // one value per key.
        JsonNode::AddJsonNode(result_, kind + std::to_string(counter++), retVal, message, "", 0, std::string());
    }

    json_object* result_ = json_object_new_object();
    int errors_ = 1;
    int warnings_ = 1;
};

// An installed version equal to or newer than latest adds nothing. latest is an empty text when
// the database has no row for the name, and is compared as such.
void add_if_outdated(Findings& findings, const std::string& name, const std::string& installed,
                     const std::string& latest)
{
    if (Version(installed) < Version(latest))
        findings.AddWarning(name + " version is " + installed + ". Available version is " + latest +
                            " Please install the latest version.\n");
}

// A warning beside the products (an installer folder that could not be
// searched everywhere) is no product.
bool is_warning(json_object* entry)
{
    // An entry without a RetVal counts as a product.
    json_object* retVal = JsonNode::GetObject(entry, "RetVal");
    return retVal != nullptr && std::string(json_object_get_string(retVal)) == "WARNING";
}

// A requirement names a version family: "1.3" is met by "1.3" and by
// "1.3.26241", not by "1.30.1". So the installed text must continue after the
// required one at a boundary between parts.
bool meets_requirement(const std::string& installed, const std::string& required)
{
    static const std::string kBoundaries = ".-+~_";
    // An installed text shorter than the required one also fails here: "1" does not meet "1.3".
    if (installed.compare(0, required.size(), required) != 0)
        return false;
    // The order matters: the empty test guards required.back(), and the size test guards the
    // character after the prefix. For required "1.3", installed "1.30.1" has '0' at index 3 and
    // fails, while "1.3.26241" has '.' there and passes. The last test covers a requirement that
    // itself ends at a boundary: "1.3." is met by "1.3.5".
    return required.empty() || installed.size() == required.size() ||
           kBoundaries.find(installed[required.size()]) != std::string::npos ||
           kBoundaries.find(required.back()) != std::string::npos;
}

// The items of a version text that GetApps joined with ", ": the blank after
// each comma belongs to the join, not to the version.
std::vector<std::string> version_items(const std::string& versionText)
{
    std::vector<std::string> items = JsonNode::SplitString(versionText, ",");
    // "1.0, 2.0" splits into "1.0" and " 2.0", and the second loses its blank so that it can match
    // the database text. For an item of blanks alone the search gives npos, which std::min limits
    // to the item's length, leaving it empty.
    for (std::string& item : items)
        item.erase(0, std::min(item.find_first_not_of(' '), item.size()));
    return items;
}

// Shared by both read_apps overloads so that they report alike. "{Product}" is literal text and is
// not replaced by a name.
const char kUnresolvedVersion[] =
    "Cannot obtain Velmar applications: path \"{Product}/Value/Full Version/Value\" is not resolved.";

// One product of a list: its versions under its name, the ones of an entry
// seen before joined with ", ".
void add_app(std::map<std::string, std::string>& apps, const std::string& name, const std::string& version)
{
    // emplace leaves an existing entry alone and says so in added. "1.0" followed by "2.0" becomes
    // "1.0, 2.0", the form version_items takes apart; equal versions are not merged.
    auto [entry, added] = apps.emplace(name, version);
    if (!added)
        entry->second += ", " + version;
}

// The products of a "Velmar Products" value: name -> its versions.
bool read_apps(json_object* list, std::map<std::string, std::string>& apps, std::string& output)
{
    if (list == nullptr || !json_object_is_type(list, json_type_object)) {
        output = "There is no information about Velmar products.";
        return false;
    }
    for (json_object_iterator it = json_object_iter_begin(list), end = json_object_iter_end(list);
         !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        // Has to come before the version lookup, because an entry without a full version ends the
        // whole reading with an error.
        if (is_warning(json_object_iter_peek_value(&it)))
            continue;
        json_object* version = JsonNode::GetObject(json_object_iter_peek_value(&it), kFullVersionPath);
        if (version == nullptr) {
            output = kUnresolvedVersion;
            return false;
        }
        add_app(apps, json_object_iter_peek_name(&it), value_text(version));
    }
    return true;
}

// The same for the driver's list of records.
bool read_apps(const ProductList& list, std::map<std::string, std::string>& apps, std::string& output)
{
    for (const ProductEntry& entry : list.Entries()) {
        if (entry.IsWarning())
            continue;
        // Null when the record has no full version, which fails the reading just as a missing path
        // does in a document.
        const std::string* version = entry.FullVersion();
        if (version == nullptr) {
            output = kUnresolvedVersion;
            return false;
        }
        add_app(apps, entry.title, *version);
    }
    return true;
}

// The findings for the products that readApps(apps, output) lists.
template <typename ReadApps>
bool judge(const std::string& gpuDocument, ReadApps readApps, std::string& output, json_object*& findingsTree);

// Declared ahead because CheckDepenencies calls it above its definition. It is a separate overload
// from the ProductList one at the end; the type of the second argument chooses between them.
bool check_dependencies(const std::string& gpuDocument, json_object* productList, std::string& output,
                        json_object*& findings);

} // namespace

// Closes the shared static database, so destroying one instance ends its use for all of them.
DependencyChecker::~DependencyChecker() { Close(); }

bool DependencyChecker::Initialize(std::string& output)
{
    // A repeated Initialize would otherwise overwrite the handle of the database still open and
    // leak it.
    Close();
    DbPath = COMPATIBILIT_MAP_DB_NAME;
    std::string message;
    if (!bounded_database::OpenReadOnly(DbPath, Db, message)) {
        output = "Cannot open Dependency Map database " + DbPath + ": " + message + "\n";
        return false;
    }
    return true;
}

void DependencyChecker::Close()
{
    // Closing a null handle does nothing, so Close may be called repeatedly. Resetting Db makes a
    // later query fail with "the database is not open" instead of using a closed handle.
    sqlite3_close_v2(Db);
    Db = nullptr;
}

bool DependencyChecker::GetDependencies(std::string name, std::string version,
                                        std::map<std::string, std::string>& services, std::string& output)
{
    // Most specific first: a service keeps the version of the first
    // sub-version that names it.
    for (std::string_view entry : Version(version)) {
        const std::string subVersion(entry);
        auto addService = [&services](sqlite3_stmt* row) {
            // emplace does not overwrite: if the first sub-version asks for OpenCL "2.1" and a
            // later one for "2.0", "2.1" stays. Entries already in services when the method is
            // called win in the same way.
            services.emplace(column_text(row, 2), column_text(row, 3));
        };
        if (!run_query(kDependencyStatement, {&name, &subVersion}, kDependencyFailure, output, addService))
            return false;
    }
    return true;
}

// True means the query ran, not that a version was found: without a row latestVersion keeps the
// value it came in with, so callers pass an empty text.
bool DependencyChecker::GetLatestVersion(std::string name, std::string& latestVersion, std::string& output)
{
    return run_query(kLatestVersionStatement, {&name}, kLatestVersionFailure, output,
                     [&latestVersion](sqlite3_stmt* row) { latestVersion = column_text(row, 0); });
}

bool DependencyChecker::IsRegression(std::string name, std::string version, bool& isRegression, std::string& output)
{
    bool found = false;
    bool ok = run_query(kRegressionStatement, {&name, &version}, kLatestVersionFailure, output,
                        [&found](sqlite3_stmt*) { found = true; });
    // Set on failure too, so the returned status has to be looked at before isRegression.
    isRegression = found;
    return ok;
}

bool DependencyChecker::GetGpuDrivers(std::string gpuDocument, std::map<std::string, std::string>& drivers,
                                      std::string& output)
{
    JsonTree gpu{json_tokener_parse(gpuDocument.c_str())};
    if (gpu.root == nullptr) {
        output = "There is no information about GPU drivers.";
        return false;
    }
    // Both drivers are required: the first one missing ends the method with its own text, and
    // drivers may then already hold the one before it.
    for (const DriverPath& driver : kDriverPaths) {
        json_object* version = JsonNode::GetObject(gpu.root, driver.path);
        if (version == nullptr) {
            output = driver.missingText;
            return false;
        }
        drivers[driver.name] = value_text(version);
    }
    return true;
}

bool DependencyChecker::GetApps(std::string productDocument, std::map<std::string, std::string>& apps,
                                std::string& output)
{
    JsonTree document{json_tokener_parse(productDocument.c_str())};
    return read_apps(JsonNode::GetObject(document.root, kProductListPath), apps, output);
}

// Three outcomes: false with the reason in output, true with "Checked successfully", or true with
// the findings as JSON text.
bool DependencyChecker::CheckDepenencies(std::string gpuDocument, std::string productDocument, std::string& output)
{
    JsonTree document{json_tokener_parse(productDocument.c_str())};
    json_object* findings = nullptr;
    if (!check_dependencies(gpuDocument, JsonNode::GetObject(document.root, kProductListPath), output, findings))
        return false;
    // The text returned by json-c belongs to the findings object, so it is copied into output
    // before that object is released. With no findings, judge has already filled output and the
    // pointer is still null.
    if (findings != nullptr)
        output = json_object_to_json_string(findings);
    json_object_put(findings);
    return true;
}

namespace {

// Makes three passes: the requirements of the products, then the drivers' latest versions and
// regressions, then the products' latest versions. A failed query ends the check with false and
// drops the findings made so far.
template <typename ReadApps>
bool judge(const std::string& gpuDocument, ReadApps readApps, std::string& output, json_object*& findingsTree)
{
    // The database belongs to this run only, whichever way the run ends.
    struct CloseAtEnd {
        ~CloseAtEnd() { DependencyChecker::Close(); }
    } closeAtEnd;

    std::map<std::string, std::string> drivers;
    std::map<std::string, std::string> apps;
    // The drivers are read first, so when both documents lack information the reason given is the
    // one about the GPU. readApps is then not called.
    if (!DependencyChecker::GetGpuDrivers(gpuDocument, drivers, output) || !readApps(apps, output))
        return false;

    Findings findings;
    // A std::map is walked in key order, so findings are numbered by product name and not by
    // listing order.
    for (const auto& [product, versionText] : apps) {
        // Each joined version is looked up on its own, but the messages quote the whole text. A
        // product listed as "1.0, 2.0" can therefore give two errors that both name "1.0, 2.0".
        for (const std::string& item : version_items(versionText)) {
            std::map<std::string, std::string> required;
            if (!DependencyChecker::GetDependencies(product, item, required, output))
                return false;
            for (const auto& [service, requiredVersion] : required) {
                // drivers holds just the names of kDriverPaths, so a requirement on another
                // service is reported as not installed. A new kind of driver needs an entry there.
                auto installed = drivers.find(service);
                if (installed == drivers.end())
                    findings.AddError("ERROR", product + " " + versionText + " requires " + service + " " +
                                                   requiredVersion +
                                                   ", but it is not installed. Please install the latest version.\n");
                else if (!meets_requirement(installed->second, requiredVersion))
                    findings.AddError("FAIL", product + " " + versionText + " is incompatible with " + service + " " +
                                                  installed->second + ". Please install the latest version.\n");
            }
        }
    }

    for (const auto& [driver, installedVersion] : drivers) {
        // Declared inside the loop so that a driver without a row does not inherit the latest
        // version of the one before it.
        std::string latest;
        if (!DependencyChecker::GetLatestVersion(driver, latest, output))
            return false;
        add_if_outdated(findings, driver, installedVersion, latest);
        bool regression = false;
        if (!DependencyChecker::IsRegression(driver, installedVersion, regression, output))
            return false;
        // Independent of the comparison above: a driver that is both outdated and a listed
        // regression gets a warning and an error.
        if (regression)
            findings.AddError("FAIL", driver + " " + installedVersion + ". contains a regression. " +
                                          " Please install the latest version " + latest + "\n");
    }

    for (const auto& [product, versionText] : apps) {
        std::string latest;
        if (!DependencyChecker::GetLatestVersion(product, latest, output))
            return false;
        add_if_outdated(findings, product, versionText, latest);
    }

    // Either output or findingsTree is filled here, not both. The caller tells the cases apart by
    // the pointer, which has to be null beforehand because it is not touched when there are no
    // findings.
    if (findings.Empty())
        output = "Checked successfully";
    else
        findingsTree = findings.Release();
    return true;
}

// The same for a "Velmar Products" value parsed from a document text.
bool check_dependencies(const std::string& gpuDocument, json_object* productList, std::string& output,
                        json_object*& findings)
{
    // The lambda picks the matching read_apps overload, which could not be passed by its bare
    // name, and carries the list along. It is called before judge returns, so the borrowed pointer
    // stays valid.
    return judge(
        gpuDocument, [productList](auto& apps, std::string& reason) { return read_apps(productList, apps, reason); },
        output, findings);
}

} // namespace

// For callers that already hold the products as records, so no document text is built and parsed.
// A findings tree handed back belongs to the caller, who releases it with json_object_put.
bool check_dependencies(const std::string& gpuDocument, const ProductList& products, std::string& output,
                        json_object*& findings)
{
    return judge(
        gpuDocument, [&products](auto& apps, std::string& reason) { return read_apps(products, apps, reason); },
        output, findings);
}
