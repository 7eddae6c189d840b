// The dependency check on arbitrary GPU and product documents against a small
// compatibility database. The input is the GPU document, a NUL byte, then the
// product document.
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "DependencyChecker.h"
#include "fuzz_support.h"
#include "temp_dir.h"

namespace {

// Two GPU drivers and three products: needs that are met, unmet and on a
// component that is no GPU driver; latest versions; driver regressions.
const char kCompatibilityMap[] = R"sql(
CREATE TABLE Component(Id INTEGER PRIMARY KEY, Name TEXT);
CREATE TABLE Version(Id INTEGER PRIMARY KEY, ComponentId INTEGER, Version TEXT);
CREATE TABLE Dependency(ConsumerId INTEGER, ServiceId INTEGER);
CREATE TABLE OS(Id INTEGER PRIMARY KEY, Name TEXT);
CREATE TABLE LatestVersion(ComponentId INTEGER, OSId INTEGER, Version TEXT);
CREATE TABLE Regression(ComponentId INTEGER, OSId INTEGER, Version TEXT);
INSERT INTO Component VALUES (1, 'Level Zero'), (2, 'OpenCL'), (3, 'Velmar Toolkit '), (4, 'Velmar Studio'),
  (5, 'Velmar Runtime Service');
INSERT INTO Version VALUES (1, 1, '1.3'), (2, 1, '1.2.0'), (3, 2, '23.17'), (4, 3, '2021.1'), (5, 3, '2021.1.1'),
  (6, 4, '3.0'), (7, 5, '2.0'), (8, 4, '3.0-1');
INSERT INTO Dependency VALUES (4, 1), (5, 3), (4, 7), (6, 2), (8, 1);
INSERT INTO OS VALUES (1, 'Linux'), (2, 'Windows');
INSERT INTO LatestVersion VALUES (1, 1, '1.4.0'), (2, 1, '24.1'), (3, 1, '2022.0'), (4, 1, '3.1'), (1, 2, '9.9'),
  (5, 1, NULL);
INSERT INTO Regression VALUES (1, 1, '1.2.0'), (2, 1, '23.17.1'), (1, 2, '1.3.26241');
)sql";

struct Fixture {
    TempDir folder;
    Fixture()
    {
        sqlite3* db = nullptr;
        std::string path = folder.path + "/compatibility_map.db";
        FUZZ_CHECK(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "cannot create %s", path.c_str());
        char* error = nullptr;
        FUZZ_CHECK(sqlite3_exec(db, kCompatibilityMap, nullptr, nullptr, &error) == SQLITE_OK, "%s", error);
        sqlite3_close(db);
    }
};

// The check looks for the database in the working directory; libFuzzer's
// own paths may be relative, so the process goes back after each input.
struct InFolder {
    int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    explicit InFolder(const std::string& folder)
    {
        FUZZ_CHECK(previous >= 0 && chdir(folder.c_str()) == 0, "cannot enter %s", folder.c_str());
    }
    ~InFolder()
    {
        FUZZ_CHECK(fchdir(previous) == 0, "cannot return to the working directory");
        close(previous);
    }
};

// A finding: "Error" or "Warning" and its number, a FAIL or ERROR node with
// a message and the empty text as value.
bool is_finding(const char* name, json_object* node)
{
    const char* digits = std::strncmp(name, "Error", 5) == 0     ? name + 5
                         : std::strncmp(name, "Warning", 7) == 0 ? name + 7
                                                                 : nullptr;
    if (digits == nullptr || *digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits))
        return false;
    json_object *retVal = nullptr, *message = nullptr, *value = nullptr;
    if (!json_object_object_get_ex(node, "RetVal", &retVal) || !json_object_object_get_ex(node, "Message", &message) ||
        !json_object_object_get_ex(node, "Value", &value))
        return false;
    std::string word = json_object_get_string(retVal);
    return (word == "FAIL" || word == "ERROR") && json_object_is_type(value, json_type_string) &&
           json_object_get_string_len(value) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    InFolder inside(fixture.folder.path);
    std::vector<std::string> documents = split_input(data, size, 2);
    // One run of the product check: open the database, then judge.
    std::string output;
    FUZZ_CHECK(DependencyChecker::Initialize(output), "the fixture database did not open: %s", output.c_str());
    output.clear();
    if (!DependencyChecker::CheckDepenencies(documents[0], documents[1], output)) {
        FUZZ_CHECK(!output.empty(), "a failed check gave no reason");
        return 0;
    }
    if (output == "Checked successfully")
        return 0;
    json_object* findings = json_tokener_parse(output.c_str());
    FUZZ_CHECK(findings != nullptr && json_object_is_type(findings, json_type_object), "findings are not an object: %s",
               output.c_str());
    json_object_object_foreach(findings, name, node)
        FUZZ_CHECK(is_finding(name, node), "not a finding node: \"%s\" in %s", name, output.c_str());
    json_object_put(findings);
    return 0;
}
