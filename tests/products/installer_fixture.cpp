/*
 * Builds an on-disk installer layout from plain values: an SQLite database listing install paths
 * and components, plus a manifest file for those components that carry one. The manifest text can
 * be made first with the JSON builder here and passed in as a component's manifest. SQLite
 * failures surface as exceptions, and the connection is closed on either way out, before any
 * manifest is written.
 */
#include "installer_fixture.h"

#include <json-c/json.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

void check(int code, sqlite3* database)
{
    if (code != SQLITE_OK && code != SQLITE_DONE)
        throw std::runtime_error(std::string("fixture database: ") + sqlite3_errmsg(database));
}

// Runs one prepared statement once per row; an empty list inserts nothing.
void insert_rows(sqlite3* database, const char* sql, const std::vector<std::vector<std::string>>& rows)
{
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(database, sql, -1, &statement, nullptr), database);
    for (const auto& row : rows) {
        // SQLite numbers parameters from 1, so {"app", "1.2"} puts "app" in ?1 and "1.2" in ?2.
        for (size_t i = 0; i < row.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i + 1), row[i].c_str(), -1, SQLITE_TRANSIENT);
        int code = sqlite3_step(statement);
        // A stepped statement must be reset before it can take new bindings.
        sqlite3_reset(statement);
        if (code != SQLITE_DONE) {
            // check throws here, so the statement has to be released first.
            sqlite3_finalize(statement);
            check(code, database);
        }
    }
    sqlite3_finalize(statement);
}

} // namespace

std::string velmar_manifest(bool visible, const std::vector<LocalizedEntry>& entries)
{
    json_object* manifest = json_object_new_object();
    json_object_object_add(manifest, "visible", json_object_new_boolean(visible));
    json_object* localized = json_object_new_array();
    for (const LocalizedEntry& e : entries) {
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "language", json_object_new_string(e.language.c_str()));
        json_object_object_add(entry, "title", json_object_new_string(e.title.c_str()));
        json_object_object_add(entry, "description", json_object_new_string(e.description.c_str()));
        json_object_object_add(entry, "version", json_object_new_string(e.version.c_str()));
        json_object_array_add(localized, entry);
    }
    json_object* display = json_object_new_object();
    json_object_object_add(display, "localized", localized);
    json_object_object_add(manifest, "display", display);
    // The returned text belongs to the tree, so it is copied before the tree is freed.
    std::string text = json_object_to_json_string(manifest);
    json_object_put(manifest);
    return text;
}

// Needs a folder without these tables: CREATE TABLE fails on a second call and throws.
void write_installer_database(const std::string& folder, const std::vector<std::string>& installDirs,
                              const std::vector<InstallerComponent>& components)
{
    fs::create_directories(folder);
    sqlite3* database = nullptr;
    int opened = sqlite3_open((fs::path(folder) / "packagemanager.db").c_str(), &database);
    try {
        // Checked inside the try because a failed open usually still yields a handle that must be
        // closed.
        check(opened, database);
        check(sqlite3_exec(database, "CREATE TABLE INSTALL_DIR (PATH TEXT); CREATE TABLE COMPONENT (ID TEXT, VERSION TEXT);",
                           nullptr, nullptr, nullptr),
              database);
        std::vector<std::vector<std::string>> paths, rows;
        for (const std::string& path : installDirs)
            paths.push_back({path});
        for (const InstallerComponent& c : components)
            rows.push_back({c.id, c.version});
        insert_rows(database, "INSERT INTO INSTALL_DIR (PATH) VALUES (?1);", paths);
        insert_rows(database, "INSERT INTO COMPONENT (ID, VERSION) VALUES (?1, ?2);", rows);
    } catch (...) {
        sqlite3_close_v2(database);
        throw;
    }
    sqlite3_close_v2(database);

    for (const InstallerComponent& c : components) {
        // Such a component keeps its database row but gets no cache folder.
        if (c.manifest.empty())
            continue;
        // Id "app" with version "1.2" gives packagescache/app,v=1.2/manifest.json.
        fs::path entry = fs::path(folder) / "packagescache" / (c.id + ",v=" + c.version);
        fs::create_directories(entry);
        std::ofstream(entry / "manifest.json") << c.manifest;
    }
}
