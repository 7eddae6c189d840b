#pragma once
// SQLite reads that cannot hang the check: the databases come from the
// machine under test, where a file may be anything and a table may be a view
// whose query never ends.
#include <sqlite3.h>

#include <chrono>
#include <string>

namespace bounded_database {

// The longest time one statement may spend inside SQLite. The installer and
// compatibility databases answer each statement in milliseconds even with
// tens of thousands of rows; ten seconds is beyond any honest database on a
// slow disk and still ends a query that never would. Tests shorten it.
extern std::chrono::milliseconds statementBudget;

// Opens the database read-only. The database and any journal, WAL or
// shared-memory file beside it must be regular files when they exist: SQLite
// would open a FIFO there and wait for a writer for ever. False with SQLite's
// message or the refusal in message; db is then null.
bool OpenReadOnly(const std::string& path, sqlite3*& db, std::string& message);

// Bounds one statement, from its preparation to its last row, by
// statementBudget: a statement over budget fails with SQLITE_INTERRUPT
// ("interrupted"). Only the time inside SQLite counts, not the caller's work
// between rows. One at a time per connection.
class StatementBudget {
public:
    explicit StatementBudget(sqlite3* db);
    ~StatementBudget();
    StatementBudget(const StatementBudget&) = delete;
    StatementBudget& operator=(const StatementBudget&) = delete;

    // sqlite3_step within the budget.
    int Step(sqlite3_stmt* statement);

private:
    using Clock = std::chrono::steady_clock;
    static int expired(void* budget);

    sqlite3* db_;
    Clock::duration left_;
    Clock::time_point deadline_;
};

} // namespace bounded_database
