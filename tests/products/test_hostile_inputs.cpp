// The product check on a machine that already misbehaves: installer databases
// that are damaged or busy, manifests that are not files, huge documents and
// long product lists. Each gives its failure text or its normal result, in
// the memory that the input needs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BInstallerChecker.h"
#include "DependencyChecker.h"
#include "Version.h"
#include "bounded_database.h"
#include "installer_fixture.h"
#include "peak_memory.h"
#include "temp_dir.h"
#include "test_dependency_fixture.h"

namespace fs = std::filesystem;

namespace {

// The title appears again in the description, and both the language entry and the version are
// fixed. product_text() spells out the same strings, so "Velmar Base" must give "Velmar Base
// description" and "1.0" in both places; change the two helpers together.
std::string visible_manifest(const std::string& title)
{
    return velmar_manifest(true, {{"en-us", title, title + " description", "1.0"}});
}

// Builds the expected output with json-c and the project's own node helper instead of writing it
// by hand, so a comparison with it is exact down to spacing and member order.
std::string product_text(const std::string& title, const std::string& id)
{
    json_object* products = json_object_new_object();
    json_object* value = json_object_new_object();
    // The still empty object is attached first and filled afterwards through the same pointer.
    // From here on it belongs to the tree, which is why only products is released at the end.
    JsonNode::AddJsonNode(products, title, "INFO", value);
    // The order of the rows is part of the expected text, because json-c writes members in the
    // order they were added. The path is the install folder that InstallerFolder writes into its
    // database.
    const std::pair<const char*, std::string> rows[] = {{"Product ID", id},
                                                        {"Version", "1.0"},
                                                        {"Full Version", "1.0"},
                                                        {"Description", title + " description"},
                                                        {"Path", "/opt/zarvo"}};
    for (const auto& [name, text] : rows)
        JsonNode::AddJsonNode(value, name, "INFO", std::string(name) == "Version" ? 0 : 1, text);
    // json-c keeps the returned characters inside the object, so they are copied into a
    // std::string before the object is released.
    std::string text = json_object_to_json_string(products);
    json_object_put(products);
    return text;
}

// An installer database with one visible product, in its own folder.
struct InstallerFolder {
    // Members are initialised in the order they are declared: folder needs dir, and database needs
    // folder. Reordering these lines would build paths from strings that do not exist yet.
    TempDir dir;
    std::string folder = dir.path + "/zarvo/";
    std::string database = folder + "packagemanager.db";
    std::string output;

    // Without an argument the database holds the one product that product_text("Velmar Base",
    // "velmar.base") describes, so a test can compare output with that text directly.
    explicit InstallerFolder(std::vector<InstallerComponent> components = {{"velmar.base", "1.0",
                                                                              visible_manifest("Velmar Base")}})
    {
        write_installer_database(folder, {"/opt/zarvo"}, components);
    }
    // Gives the place of a component's manifest so that a test can replace it after construction:
    // "velmar.base" at "1.0" gives packagescache/velmar.base,v=1.0/manifest.json below folder.
    std::string manifest(const std::string& id, const std::string& version = "1.0") const
    {
        return folder + "packagescache/" + id + ",v=" + version + "/manifest.json";
    }
    // Both outcomes are left in output: the product list as JSON when the result is true, the
    // failure text when it is false.
    bool read() { return BInstallerChecker::GetAppInfo(database, folder, output); }
};

void write_file(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are in the file before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The first half still holds a valid header, so SQLite recognises the file as a database and
// reports a malformed image, not a file of another kind.
void cut_in_half(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }

// Garbage over every page from firstPage on: the schema still reads, so the
// statements compile, and the damage shows only while their rows are read.
void damage_pages_from(const std::string& path, size_t firstPage)
{
    // Must equal the page size of the databases under test. Pages count from 0 here and from 1 in
    // SQLite: firstPage 2 starts at byte 8192 and leaves SQLite's pages 1 and 2 whole.
    const size_t pageSize = 4096;
    // Opening for both reading and writing keeps the present content; an output stream alone would
    // truncate the file and lose the pages meant to stay readable.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::string garbage(pageSize, '\0');
    // A fixed pattern of values from 1 to 251, so each run meets the same damage. The first byte
    // is 1, which is not a type that SQLite knows for a b-tree page, so the page is refused as
    // soon as it is read as one.
    for (size_t i = 0; i < pageSize; ++i)
        garbage[i] = static_cast<char>(i * 7919 % 251 + 1);
    // A database is a whole number of pages long, so overwriting page by page leaves the file's
    // length as it was; only the content is damaged, not the page count.
    for (size_t page = firstPage; page * pageSize < fs::file_size(path); ++page) {
        file.seekp(static_cast<std::streamoff>(page * pageSize));
        file.write(garbage.data(), static_cast<std::streamsize>(pageSize));
    }
}

std::string database_header_then_garbage()
{
    // The length 16 takes in the literal's closing NUL, which belongs to SQLite's 16-byte
    // signature. The garbage then starts in the header itself: its first two bytes, 0 and 138,
    // stand where the page size is kept, and 138 is no power of two.
    std::string bytes("SQLite format 3", 16);
    for (int i = 0; i < 8192; ++i)
        bytes += static_cast<char>(i * 7919 % 251);
    return bytes;
}

// The ASSERT ends only this helper, not the test that called it; the case then goes on and fails
// at its own expectations.
void make_fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

// Replaces the table with a view over a query that never ends.
void make_endless_view(const std::string& path, const std::string& table, const std::string& columns)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The view takes the table's name, so statements written for the table still compile. The
    // columns are expressions over the counter i: "'velmar.' || i AS ID" gives velmar.1, velmar.2
    // and so on. With no end condition, a query that must sort the rows never gets its first one.
    std::string sql = "DROP TABLE " + table + "; CREATE VIEW " + table +
                      " AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT " + columns +
                      " FROM n;";
    char* error = nullptr;
    // An EXPECT, so that the message is freed and the connection closed after a failure too. The
    // message stays null on success, which sqlite3_free accepts.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A statement's budget short enough for a test that waits it out; a hang
// instead ends the test process rather than running into CTest's limit.
class ShortStatementBudget {
public:
    // Changes a value shared by the whole process, so the object must live as long as the checks
    // that should feel it. Half a second is the budget of one statement; the alarm's 120 seconds
    // cover the whole scope, in which several statements may each use theirs up.
    ShortStatementBudget()
    {
        bounded_database::statementBudget = std::chrono::milliseconds(500);
        alarm(120);
    }
    // Cancels the alarm first, since a pending one would kill the process during a later test,
    // then puts the earlier budget back.
    ~ShortStatementBudget()
    {
        alarm(0);
        bounded_database::statementBudget = saved_;
    }

private:
    // Initialised before the constructor's body runs, so it holds the budget from before the
    // change. Assigning it in the body after the change would save the short one.
    std::chrono::milliseconds saved_ = bounded_database::statementBudget;
};

// Each case damages a fresh database in one way and expects the exact failure text. The same
// damaged database is then read together with a sound one, whose product must still be listed.
TEST(HostileInstallerDatabaseTest, DamagedDatabaseIsRejectedWithItsReason)
{
    ShortStatementBudget budget;
    // Enough rows that the components fill many pages, half of them cut away.
    std::vector<InstallerComponent> many;
    // Each ID is 171 characters long, so 80 of them take 13,680 bytes, more than three pages of
    // 4096. Counting from 1000 keeps the lengths equal. The manifests are hidden, so these
    // components would add no product even if they were read.
    for (int i = 0; i < 80; ++i)
        many.push_back({"velmar.component." + std::string(150, 'c') + std::to_string(1000 + i), "1.0",
                        velmar_manifest(false, {})});
    // The reason is the complete text where it is known beforehand. For the FIFO cases it is just
    // the suffix of the refused file, because the folder's path is known only at run time.
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* reason;
    } cases[] = {
        {"header then garbage", [](const std::string& path) { write_file(path, database_header_then_garbage()); },
         "Error while compiling SQL statement \"SELECT PATH FROM INSTALL_DIR;\": file is not a database\n"},
        {"cut in half", cut_in_half,
         "Error while compiling SQL statement \"SELECT PATH FROM INSTALL_DIR;\": database disk image is malformed\n"},
        {"empty file", [](const std::string& path) { write_file(path, ""); },
         "Error while compiling SQL statement \"SELECT PATH FROM INSTALL_DIR;\": no such table: INSTALL_DIR\n"},
        // Page 1 holds the schema, page 2 INSTALL_DIR; the components lie beyond.
        {"components damaged", [](const std::string& path) { damage_pages_from(path, 2); },
         "Error while reading rows of SQL statement \"SELECT ID, VERSION FROM COMPONENT ORDER BY ID, VERSION;\": "
         "database disk image is malformed\n"},
        {"install folder damaged", [](const std::string& path) { damage_pages_from(path, 1); },
         "Error while reading rows of SQL statement \"SELECT PATH FROM INSTALL_DIR;\": "
         "database disk image is malformed\n"},
        // SQLite would open them and wait for a writer that never comes.
        {"FIFO journal", [](const std::string& path) { make_fifo(path + "-journal"); }, "-journal"},
        {"FIFO WAL file", [](const std::string& path) { make_fifo(path + "-wal"); }, "-wal"},
        {"components a view that never ends",
         [](const std::string& path) { make_endless_view(path, "COMPONENT", "'velmar.' || i AS ID, '1.0' AS VERSION"); },
         "Error while reading rows of SQL statement \"SELECT ID, VERSION FROM COMPONENT ORDER BY ID, VERSION;\": "
         "interrupted\n"},
    };
    InstallerFolder sound;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerFolder installer(many);
        c.damage(installer.database);
        EXPECT_FALSE(installer.read());
        // A reason that starts with '-' names the file beside the database that is refused.
        std::string reason = c.reason;
        // For "-wal" this gives "Cannot open Binary Installer database <path>: <path>-wal is not a
        // regular file", with the path of this case's database in both places.
        if (reason[0] == '-')
            reason = "Cannot open Binary Installer database " + installer.database + ": " + installer.database +
                     reason + " is not a regular file\n";
        EXPECT_EQ(installer.output, reason);
        // The other databases are still read.
        BInstallerChecker::CachePaths = {installer.folder, sound.folder};
        // The damaged folder stands first in CachePaths, so the sound one is reached only if the
        // failure before it does not end the search.
        std::string products;
        EXPECT_TRUE(BInstallerChecker::GetAppInfo(products));
        EXPECT_EQ(products, product_text("Velmar Base", "velmar.base"));
    }
    // CachePaths is static and outlives the test; left filled, it would lead later tests in this
    // process to this test's folders.
    BInstallerChecker::CachePaths.clear();
}

// Another process holds the database in a write transaction until released.
class Writer {
public:
    // Returns only once the child has reported over the ready_ pipe that its transaction is open,
    // so a test never reads before the lock is held. The release_ pipe carries no data; closing it
    // is the signal to end.
    Writer(const std::string& database, const char* journalMode)
    {
        if (pipe(ready_) != 0 || pipe(release_) != 0)
            ADD_FAILURE() << "no pipes";
        pid_ = fork();
        if (pid_ == 0) {
            close(ready_[0]);
            close(release_[1]); // else the release never comes
            // The child opens its own connection after the fork, because an SQLite connection must
            // not be carried from one process into another.
            sqlite3* db = nullptr;
            sqlite3_open(database.c_str(), &db);
            // In DELETE mode an exclusive transaction shuts readers out; in WAL mode they still
            // see the last commit. The inserted row makes the difference visible: velmar.new must
            // not turn up in a reader's result.
            std::string sql = std::string("PRAGMA journal_mode=") + journalMode +
                              "; BEGIN EXCLUSIVE; INSERT INTO COMPONENT VALUES ('velmar.new', '2.0');";
            char started = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
            char ignored;
            // The read blocks until the parent closes its end, then returns 0 for end of file,
            // which counts as success. A negative result or a failed report ends the child with 2,
            // which the destructor notices.
            if (write(ready_[1], &started, 1) != 1 || read(release_[0], &ignored, 1) < 0)
                _exit(2);
            // _exit skips the exit handlers and buffered output inherited from the test process,
            // which belong to the parent.
            _exit(0); // the transaction is never committed
        }
        // The parent gives up its copy of the child's end; while it stayed open, the read below
        // would wait for ever if the child died before reporting.
        close(ready_[1]);
        close(release_[0]);
        char started = 'n';
        EXPECT_EQ(read(ready_[0], &started, 1), 1);
        EXPECT_EQ(started, 'y');
    }
    ~Writer()
    {
        // This close is the release: the child's read returns and it exits. It has to come before
        // waitpid, or the two processes would wait for each other.
        close(release_[1]);
        close(ready_[0]);
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

private:
    int ready_[2]{};
    int release_[2]{};
    pid_t pid_ = -1;
};

// The journal mode decides what a reader gets while the write transaction is open: with DELETE the
// lock error, with WAL the state before the transaction, without velmar.new.
TEST(HostileInstallerDatabaseTest, DatabaseLockedByAWriterGivesTheCommittedStateOrTheLock)
{
    const struct {
        const char* journalMode;
        bool readable;
    } cases[] = {{"DELETE", false}, {"WAL", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journalMode);
        InstallerFolder installer;
        // Declared after installer and so destroyed before it: the child has ended before the
        // folder's object goes.
        Writer writer(installer.database, c.journalMode);
        // Returns at once: a reader never waits for the writer.
        if (c.readable) {
            EXPECT_TRUE(installer.read());
            EXPECT_EQ(installer.output, product_text("Velmar Base", "velmar.base"));
        } else {
            EXPECT_FALSE(installer.read());
            EXPECT_EQ(installer.output,
                      "Error while compiling SQL statement \"SELECT PATH FROM INSTALL_DIR;\": database is locked\n");
        }
    }
}

// One manifest that cannot be read rejects the whole database; the component is not merely left
// out. The text names the manifest and the step that failed.
TEST(HostileInstallerDatabaseTest, ManifestThatCannotBeReadRejectsTheDatabase)
{
    const struct {
        const char* name;
        std::function<void(const std::string&)> replace;
        const char* reason;
    } cases[] = {
        {"a folder", [](const std::string& path) { fs::create_directory(path); }, "Cannot read file \""},
        // No writer ever opens it: reading it would wait for ever.
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "Cannot read file \""},
        {"a symlink loop",
         [](const std::string& path) {
             // The two links point at each other, so following either never reaches a file. This
             // fails already when the length is asked for, while the folder and the FIFO get as
             // far as the read, hence the other text.
             fs::create_symlink(path + ".other", path);
             fs::create_symlink(path, path + ".other");
         },
         "Cannot obtain length of file \""},
    };
    alarm(30); // where a hang is the fault, the test ends it rather than CTest
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerFolder installer;
        std::string manifest = installer.manifest("velmar.base");
        // The replacements create a new entry at this path and would fail if the manifest were
        // still there.
        fs::remove(manifest);
        c.replace(manifest);
        EXPECT_FALSE(installer.read());
        EXPECT_EQ(installer.output,
                  std::string("Cannot obtain human readable product names: ") + c.reason + manifest + "\" \n");
    }
    alarm(0);
}

// Written piece by piece, so the test's own peak stays small.
void write_huge_manifest(const std::string& path, const std::string& head, size_t fillBytes, const std::string& tail)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << head;
    const std::string piece(kMiB, 'd');
    // Whole pieces are written, so fillBytes is rounded up to a multiple of kMiB; the 100 * kMiB
    // asked for below is exactly 100 pieces.
    for (size_t written = 0; written < fillBytes; written += piece.size())
        file << piece;
    file << tail;
}

// Both texts are equally large, but the second ends inside a string. That is no failure of the
// database: the read succeeds and the component is not listed.
TEST(HostileInstallerDatabaseTest, HugeManifestIsReadInTheMemoryItNeeds)
{
    const size_t fill = 100 * kMiB;
    const std::string head =
        R"({"visible": true, "display": {"localized": [{"language": "en-us", "title": "Velmar Huge", )"
        R"("version": "1.0", "description": ")";
    const struct {
        const char* name;
        std::string tail;
        bool listed;
    } cases[] = {
        {"valid JSON with a huge description", "\"}]}}", true},
        {"text cut inside the description", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The small manifest only gets the component and its folder set up; the huge text replaces
        // it before anything is read.
        InstallerFolder installer({{"velmar.huge", "1.0", "{}"}});
        write_huge_manifest(installer.manifest("velmar.huge"), head, fill, c.tail);
        // Only the read runs inside the measured call; the huge file was written before it.
        expect_memory_within(fill, [&] { EXPECT_TRUE(installer.read()); });
        if (!c.listed) {
            EXPECT_EQ(installer.output, "{ }");
            continue;
        }
        const std::string start = R"({ "Velmar Huge": { "RetVal": "INFO", "Value": { "Product ID": )";
        // Checks the start alone and prints at most 200 characters, since a failure message with
        // the full output would be over 100 MiB long.
        EXPECT_EQ(installer.output.compare(0, start.size(), start), 0) << installer.output.substr(0, 200);
        EXPECT_GT(installer.output.size(), fill);
        // The last thousand characters of the description, directly followed by the next row, show
        // that its end was neither cut nor run into what follows.
        EXPECT_NE(installer.output.find(std::string(1000, 'd') + "\" }, \"Path\""), std::string::npos);
    }
}

TEST(HostileInstallerDatabaseTest, ComponentIdsWithQuotesAreReadAsText)
{
    // Were an ID ever given to a shell, it would leave this file behind.
    const std::string witness = "hostile-id-ran";
    // An ID is also part of a folder name, as InstallerFolder::manifest() shows, so none of these
    // holds a slash. The witness is a relative name and would appear in the test's working folder.
    const std::string ids[] = {"velmar.it's", "velmar.\"quoted\"", "velmar.$(touch " + witness + ")",
                               "velmar.`touch " + witness + "`", "velmar.'; DROP TABLE COMPONENT; --"};
    std::vector<InstallerComponent> components;
    // The titles are plain, "Velmar 0" to "Velmar 4", so each product can be looked up by a path
    // that does not depend on the characters of its ID.
    for (size_t i = 0; i < std::size(ids); ++i)
        components.push_back({ids[i], "1.0", visible_manifest("Velmar " + std::to_string(i))});
    InstallerFolder installer(components);
    ASSERT_TRUE(installer.read()) << installer.output;
    // The output is parsed because quotes inside an ID are escaped in JSON text; after parsing,
    // the ID can be compared with its original form.
    json_object* products = json_tokener_parse(installer.output.c_str());
    ASSERT_NE(products, nullptr) << installer.output;
    for (size_t i = 0; i < components.size(); ++i) {
        json_object* id = JsonNode::GetObject(products, "Velmar " + std::to_string(i) + "/Value/Product ID/Value");
        ASSERT_NE(id, nullptr) << i;
        EXPECT_EQ(json_object_get_string(id), components[i].id);
    }
    json_object_put(products);
    EXPECT_FALSE(fs::exists(witness));
}

// ---- The compatibility database and the dependency check ----

const char kLevelZero[] = "1.3.26241";
// The driver versions that the GPU documents below carry. The expected messages quote them, and
// Level Zero's 1.3.26241 lies below the 1.4 that several test databases ask for.
const char kOpenCl[] = "23.17.26241.33";

// Runs the two stages in the order they need: the database is opened first, and without it no
// document is looked at. After a failure of either stage, output holds the reason.
bool check(const std::string& gpu, std::string products, std::string& output)
{
    if (!DependencyChecker::Initialize(output))
        return false;
    return DependencyChecker::CheckDepenencies(gpu, std::move(products), output);
}

// The budget counts every step of a statement, not each step afresh: a view
// whose matching rows keep coming, each at once, is still ended. (The
// checks' own statements meet such views through a sort or an automatic
// index, which blocks in the first step; the statement here streams.)
TEST(HostileDatabaseBudgetTest, TheBudgetOfAStatementIsSpentAcrossItsSteps)
{
    ShortStatementBudget budget;
    TempDir dir;
    const std::string path = dir.path + "/streaming.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // An empty table is enough: make_endless_view() starts by dropping it, so it has to exist.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Component (Id INTEGER PRIMARY KEY, Name TEXT);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    make_endless_view(path, "Component", "i AS Id, 'Velmar Product' AS Name");

    std::string message;
    ASSERT_TRUE(bounded_database::OpenReadOnly(path, db, message)) << message;
    sqlite3_stmt* statement = nullptr;
    // Each row of the view has this same name, so the condition holds at once and a step returns
    // without sorting or searching.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Id FROM Component WHERE Name = 'Velmar Product'", -1, &statement, nullptr),
              SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    int step;
    size_t rows = 0;
    {
        bounded_database::StatementBudget statementBudget(db);
        // Counted over the whole statement, the 500 ms run out while rows still come, and the step
        // returns SQLITE_INTERRUPT. With a fresh budget for each step the loop would go on until
        // the alarm. The inner scope ends the budget object before the statement and the
        // connection go.
        while ((step = statementBudget.Step(statement)) == SQLITE_ROW)
            ++rows;
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(step, SQLITE_INTERRUPT);
    EXPECT_GT(rows, 1u); // the rows did come, one step each
    // Far above the half second, so that a slow machine does not fail the test, yet below the
    // alarm's 120 seconds.
    EXPECT_LT(spent, std::chrono::seconds(30));
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

TEST(HostileCompatibilityDatabaseTest, DamagedDatabaseFailsTheLookupWithItsReason)
{
    ShortStatementBudget budget;
    // Many products, so their rows and index pages reach beyond the first half.
    std::string rows = "BEGIN; INSERT INTO OS (Id, Name) VALUES (1, 'Linux');\n";
    // 2000 names of more than 115 characters make over 200 KB of rows. They are written in one
    // transaction, since a commit for each row would be much slower.
    for (int i = 0; i < 2000; ++i)
        rows += "INSERT INTO Component (Id, Name) VALUES (" + std::to_string(i + 1) + ", 'Velmar Product " +
                std::string(100, 'p') + std::to_string(i) + "');\n";
    rows += "COMMIT;";
    // The product inserted last, with the highest Id, so its row lies towards the end of the
    // table, away from the pages that the damage leaves whole.
    const std::string lastProduct = "Velmar Product " + std::string(100, 'p') + "1999";
    // Stops inside the quoted statement: only the start and the end of the message are compared,
    // so the rest of the SQL can change without touching this test.
    const std::string dependencyStatement =
        "Cannot resolve app dependencies: Error while compiling SQL statement \"SELECT ConsumerComponent.Name";
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::string reasonStart;
        const char* reasonEnd;
    } cases[] = {
        {"header then garbage", [](const std::string& path) { write_file(path, database_header_then_garbage()); },
         dependencyStatement, "\": file is not a database\n"},
        {"cut in half", cut_in_half, dependencyStatement, "\": database disk image is malformed\n"},
        // The schema reads, so the statement compiles; its rows cannot be read,
        // which must not pass for "nothing to report".
        {"tables damaged", [](const std::string& path) { damage_pages_from(path, 1); },
         "Cannot resolve app dependencies: Error while reading rows of SQL statement \"SELECT ConsumerComponent.Name",
         "\": database disk image is malformed\n"},
        {"FIFO journal", [](const std::string& path) { make_fifo(path + "-journal"); },
         "Cannot open Dependency Map database ./compatibility_map.db: ",
         "./compatibility_map.db-journal is not a regular file\n"},
        {"components a view that never ends",
         [](const std::string& path) { make_endless_view(path, "Component", "i AS Id, 'Velmar Product ' || i AS Name"); },
         "Cannot resolve app dependencies: Error while reading rows of SQL statement \"SELECT ConsumerComponent.Name",
         "\": interrupted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompatibilityDatabase database(rows);
        c.damage(database.Folder() + "/compatibility_map.db");
        std::string output;
        EXPECT_FALSE(check(gpu_document(kLevelZero, kOpenCl), product_document({{lastProduct, "2021.1"}}), output));
        EXPECT_EQ(output.compare(0, c.reasonStart.size(), c.reasonStart), 0) << output;
        // The length is checked first because the subtraction is unsigned: for an output shorter
        // than the ending it would wrap round to a huge position.
        EXPECT_TRUE(output.size() > strlen(c.reasonEnd) &&
                    output.compare(output.size() - strlen(c.reasonEnd), std::string::npos, c.reasonEnd) == 0)
            << output;
        // A failed check must not leave its connection in the static Db, where the next case would
        // meet it.
        EXPECT_EQ(DependencyChecker::Db, nullptr);
    }
}

TEST(HostileDependencyCheckTest, HugeGpuDocumentGivesTheNormalResult)
{
    // Velmar Compiler 2021.1 is version row 30 and needs row 10, Level Zero 1.4. The document
    // offers 1.3.26241, so exactly one error is expected, however large the document is.
    CompatibilityDatabase database(R"sql(
      INSERT INTO Component (Id, Name) VALUES (1, 'Level Zero'), (2, 'OpenCL'), (3, 'Velmar Compiler');
      INSERT INTO OS (Id, Name) VALUES (1, 'Linux');
      INSERT INTO Version (Id, ComponentId, Version) VALUES (10, 1, '1.4'), (30, 3, '2021.1');
      INSERT INTO Dependency (ConsumerId, ServiceId) VALUES (30, 10);
    )sql");
    const size_t fill = 50 * kMiB;
    std::string gpu = gpu_document(kLevelZero, kOpenCl);
    std::string huge;
    // Reserved once at its full size; growing step by step would hold an old and a new buffer
    // together and raise the peak that is about to be measured.
    huge.reserve(gpu.size() + fill + 64);
    // Leaves out the document's last character, its closing brace, and adds one more member; the
    // final "}}" closes that member and then the document. The text must therefore end in the
    // brace with nothing after it.
    huge.append(gpu, 0, gpu.size() - 1).append(",\"Padding\":{\"RetVal\":\"INFO\",\"Value\":\"");
    huge.append(fill, 'x').append("\"}}");
    gpu.clear();
    gpu.shrink_to_fit();
    std::string output;
    expect_memory_within(fill, [&] {
        EXPECT_TRUE(check(huge, product_document({{"Velmar Compiler", "2021.1"}}), output));
    });
    EXPECT_EQ(output, R"({ "Error1": { "Message": "Velmar Compiler 2021.1 is incompatible with Level Zero 1.3.26241. )"
                      R"(Please install the latest version.\n", "RetVal": "FAIL", "Value": "" } })");
}

TEST(HostileDependencyCheckTest, HugeDriverVersionIsJudgedInTheMemoryItNeeds)
{
    // Level Zero's latest version is 2.0. The driver version starts with 1, so it is the older one
    // whatever its length, and a warning follows.
    CompatibilityDatabase database(R"sql(
      INSERT INTO Component (Id, Name) VALUES (1, 'Level Zero');
      INSERT INTO OS (Id, Name) VALUES (1, 'Linux');
      INSERT INTO LatestVersion (ComponentId, OSId, Version) VALUES (1, 1, '2.0');
    )sql");
    // 80 KB in 40,000 parts: as many sub-versions, each nearly as long.
    std::string huge = "1";
    while (huge.size() < 80 * 1024)
        huge += ".1";
    // The first part takes one character and each later one two: "1.1.1" has 5 characters, and 5 /
    // 2 + 1 is 3. The loop stops at 81,921 characters, so 40,961 parts are expected.
    const int parts = static_cast<int>(huge.size() / 2 + 1);
    std::string output;
    // The bound is the length of the text itself. Copies of all sub-versions held at once would
    // take 1 + 3 + 5 up to 81,921 characters, about 1.6 GB.
    expect_memory_within(huge.size(), [&] {
        Version version(huge);
        EXPECT_EQ(version.SubVersionCount, parts);
        EXPECT_EQ(*version.begin(), huge);
        // Sub-versions run from the longest to shorter ones: the second has lost the final ".1",
        // two characters.
        EXPECT_EQ(*++version.begin(), huge.substr(0, huge.size() - 2));
        EXPECT_TRUE(check(gpu_document(huge, kOpenCl), product_document({}), output));
    });
    EXPECT_EQ(output, R"({ "Warning1": { "Message": "Level Zero version is )" + huge +
                          R"(. Available version is 2.0 Please install the latest version.\n", "RetVal": "FAIL", )"
                          R"("Value": "" } })");
}

TEST(HostileDependencyCheckTest, TenThousandProductsAreAllLookedUp)
{
    const int count = 10000;
    // Five digits with leading zeros give each product a name of the same length, 20 characters,
    // which fits the buffer with its closing NUL.
    auto name = [](int i) {
        char text[32];
        snprintf(text, sizeof text, "Velmar Product %05d", i);
        return std::string(text);
    };
    // Every thousandth product needs a newer Level Zero; the last is outdated.
    std::string rows = "INSERT INTO OS (Id, Name) VALUES (1, 'Linux');\n"
                       "INSERT INTO Component (Id, Name) VALUES (1, 'Level Zero');\n"
                       "INSERT INTO Version (Id, ComponentId, Version) VALUES (1, 1, '1.4');\n";
    // Ten products, i = 0 to 9000. Adding 10 keeps their ids clear of 1, which Level Zero uses
    // both as component and as version. Their version "1.<i>" is the one the product list gives
    // below, so the dependency applies.
    for (int i = 0; i < count; i += 1000) {
        std::string id = std::to_string(i + 10);
        rows += "INSERT INTO Component (Id, Name) VALUES (" + id + ", '" + name(i) + "');\n" +
                "INSERT INTO Version (Id, ComponentId, Version) VALUES (" + id + ", " + id + ", '1." +
                std::to_string(i) + "');\n" + "INSERT INTO Dependency (ConsumerId, ServiceId) VALUES (" + id + ", 1);\n";
    }
    rows += "INSERT INTO Component (Id, Name) VALUES (99999, '" + name(count - 1) + "');\n"
            "INSERT INTO LatestVersion (ComponentId, OSId, Version) VALUES (99999, 1, '2.0');\n";
    CompatibilityDatabase database(rows);

    std::vector<std::pair<std::string, std::string>> products;
    for (int i = 0; i < count; ++i)
        products.emplace_back(name(i), "1." + std::to_string(i));
    std::string output;
    ASSERT_TRUE(check(gpu_document(kLevelZero, kOpenCl), product_document(products), output)) << output;

    json_object* findings = json_tokener_parse(output.c_str());
    ASSERT_NE(findings, nullptr) << output;
    // Ten errors and one warning, 11 in all. The other products are unknown to the database and
    // add nothing.
    EXPECT_EQ(json_object_object_length(findings), count / 1000 + 1);
    for (int i = 0; i < count; i += 1000) {
        // Errors are numbered in the order of the product list: i = 3000 is Error4.
        json_object* message = JsonNode::GetObject(findings, "Error" + std::to_string(i / 1000 + 1) + "/Message");
        ASSERT_NE(message, nullptr) << i;
        EXPECT_EQ(json_object_get_string(message), name(i) + " 1." + std::to_string(i) +
                                                       " is incompatible with Level Zero 1.3.26241. "
                                                       "Please install the latest version.\n");
    }
    json_object* warning = JsonNode::GetObject(findings, "Warning1/Message");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(json_object_get_string(warning), name(count - 1) + " version is 1.9999. Available version is 2.0 "
                                                                 "Please install the latest version.\n");
    json_object_put(findings);
}

} // namespace
