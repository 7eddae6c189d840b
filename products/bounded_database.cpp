/*
 * Refuses paths that are not regular files before SQLite opens them, and times statements through
 * a progress handler that compares the clock with the deadline Step renews.
 */
#include "bounded_database.h"

#include <sys/stat.h>

namespace bounded_database {

std::chrono::milliseconds statementBudget{10000};

namespace {

// Virtual machine steps between two looks at the clock: a few microseconds.
constexpr int kStepsPerCheck = 1000;

const char* const kCompanionSuffixes[] = {"", "-journal", "-wal", "-shm"};

} // namespace

bool OpenReadOnly(const std::string& path, sqlite3*& db, std::string& message)
{
    db = nullptr;
    for (const char* suffix : kCompanionSuffixes) {
        std::string file = path + suffix;
        struct stat status {};
        // A path stat cannot read passes, so SQLite itself reports a missing database.
        if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            message = file + " is not a regular file";
            return false;
        }
    }
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        return true;
    // SQLite hands out a handle even when opening fails; it only carries the message.
    message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_NOMEM);
    // Closed only after the message is copied, since its text belongs to the handle.
    sqlite3_close_v2(db);
    db = nullptr;
    return false;
}

StatementBudget::StatementBudget(sqlite3* db)
    : db_(db), left_(statementBudget), deadline_(Clock::now() + left_)
{
    // SQLite keeps this pointer until the destructor removes the handler, so the object must not
    // move.
    if (db_ != nullptr)
        sqlite3_progress_handler(db_, kStepsPerCheck, expired, this);
}

StatementBudget::~StatementBudget()
{
    if (db_ != nullptr)
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int StatementBudget::Step(sqlite3_stmt* statement)
{
    Clock::time_point start = Clock::now();
    // After a 3 s step from 10 s, the next may run 7 s, however long the caller paused.
    deadline_ = start + left_;
    int result = sqlite3_step(statement);
    left_ -= Clock::now() - start;
    return result;
}

int StatementBudget::expired(void* budget)
{
    return Clock::now() > static_cast<StatementBudget*>(budget)->deadline_ ? 1 : 0;
}

} // namespace bounded_database
