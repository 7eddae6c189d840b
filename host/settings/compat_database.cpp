/*
 * Opens an SQLite file read-only and looks for a first row in its ordinary tables.
 * inspect_compat_database refuses what is not a regular file, opens the rest through an escaped
 * URI, then lists the tables and probes them one by one until a row turns up. A progress handler
 * bounds the queries in time. Failures end up as text in the result's error field.
 */
#include "settings/compat_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr int kDeadlineSeconds = 5;

struct CloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A file: URI for the path, every byte outside the plain set escaped.
std::string file_uri(const std::string& path)
{
    // A "?", "#" or "%" in the path would otherwise be read as URI syntax: "/a b?" becomes
    // "file:/a%20b%3F" before the parameters are added.
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    // Immutable: no locks, no journal read, nothing written.
    return uri + "?mode=ro&immutable=1";
}

// Called by SQLite while a statement runs; a nonzero result interrupts it, and the step returns an
// error.
int past_deadline(void* deadline)
{
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

// A double quote inside an SQL identifier is written twice: a"b becomes "a""b".
std::string quoted_name(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

CompatDatabase inspect_compat_database(const std::string& path, const RunDeadline& run)
{
    CompatDatabase found;
    std::error_code ignored;
    found.path = std::filesystem::absolute(path, ignored).lexically_normal().string();
    struct stat info;
    if (stat(found.path.c_str(), &info) != 0) {
        found.error = std::strerror(errno);
        return found;
    }
    if (!S_ISREG(info.st_mode)) {
        found.error = "not a regular file";
        return found;
    }
    sqlite3* opened = nullptr;
    int result = sqlite3_open_v2(file_uri(found.path).c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite may hand back a handle even when opening fails, so it is owned before the result is
    // looked at. The statements below are declared later and so are finalized before the database
    // closes.
    std::unique_ptr<sqlite3, CloseDatabase> database(opened);
    if (result != SQLITE_OK) {
        found.error = opened ? sqlite3_errmsg(opened) : sqlite3_errstr(result);
        return found;
    }
    auto deadline = run.cap(std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds));
    // The handler keeps the address of deadline, which has to stay alive while the queries run.
    sqlite3_progress_handler(database.get(), 1000, past_deadline, &deadline);

    // Tables only: a view may compute without end.
    sqlite3_stmt* prepared = nullptr;
    result = sqlite3_prepare_v2(database.get(),
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                                "ESCAPE '\\' AND sql NOT LIKE 'CREATE VIRTUAL%'",
                                -1, &prepared, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalize> tables(prepared);
    // SQLite reads the file lazily, so one that is no database often fails at the prepare above;
    // the loop is then skipped and the error is taken after it.
    while (result == SQLITE_OK && (result = sqlite3_step(tables.get())) == SQLITE_ROW && !found.hasRows) {
        const unsigned char* name = sqlite3_column_text(tables.get(), 0);
        sqlite3_stmt* counted = nullptr;
        std::string query = "SELECT 1 FROM " + quoted_name(name ? reinterpret_cast<const char*>(name) : "") + " LIMIT 1";
        int rowResult = sqlite3_prepare_v2(database.get(), query.c_str(), -1, &counted, nullptr);
        std::unique_ptr<sqlite3_stmt, Finalize> row(counted);
        if (rowResult == SQLITE_OK)
            rowResult = sqlite3_step(row.get());
        if (rowResult == SQLITE_ROW)
            found.hasRows = true;
        else if (rowResult != SQLITE_DONE) {
            found.error = sqlite3_errmsg(database.get());
            return found;
        }
        // The step left SQLITE_ROW, while the loop goes on only from SQLITE_OK.
        result = SQLITE_OK;
    }
    if (result != SQLITE_DONE && result != SQLITE_ROW && result != SQLITE_OK)
        found.error = sqlite3_errmsg(database.get());
    return found;
}
