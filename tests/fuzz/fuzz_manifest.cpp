// The installer database reader on arbitrary manifest bytes: one database
// with one component whose manifest is the input. A manifest that the plain
// reader takes must give the facts json-c's tree of it gives.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "BInstallerChecker.h"
#include "fuzz_support.h"
#include "manifest_facts.h"
#include "products/manifest_tree_facts.h"
#include "temp_dir.h"

namespace {

const char kInstallerDatabase[] = R"sql(
CREATE TABLE INSTALL_DIR(PATH TEXT);
CREATE TABLE COMPONENT(ID TEXT, VERSION TEXT);
INSERT INTO INSTALL_DIR VALUES ('/opt/zarvo');
INSERT INTO COMPONENT VALUES ('velmar.toolkit', '2021.1.1-189');
)sql";

// Builds the folder and database once. The members initialise in the order they are declared, and
// each path is built from the ones before it, so that order must stay.
struct Fixture {
    TempDir root;
    std::string folder = root.path + "/";
    std::string database = folder + "packagemanager.db";
    // The directory name joins the ID and VERSION of the COMPONENT row as "ID,v=VERSION", so a
    // change to the row needs the same change here.
    std::string manifest = folder + "packagescache/velmar.toolkit,v=2021.1.1-189/manifest.json";
    Fixture()
    {
        sqlite3* db = nullptr;
        FUZZ_CHECK(sqlite3_open(database.c_str(), &db) == SQLITE_OK, "cannot create %s", database.c_str());
        char* error = nullptr;
        FUZZ_CHECK(sqlite3_exec(db, kInstallerDatabase, nullptr, nullptr, &error) == SQLITE_OK, "%s", error);
        sqlite3_close(db);
        // Only the parent directories are made, since write_file creates the file but not its
        // folders.
        std::filesystem::create_directories(std::filesystem::path(manifest).parent_path());
    }
};

// A missing node gives "(missing)", which differs from every value compared below and so fails the
// check.
std::string member_text(json_object* node, const char* name)
{
    json_object *child = nullptr, *value = nullptr;
    if (!json_object_object_get_ex(node, name, &child) || !json_object_object_get_ex(child, "Value", &value))
        return "(missing)";
    return json_object_get_string(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ManifestFacts plain;
    // A refusal by the plain reader is no failure; only facts it does return are compared.
    if (read_manifest_facts(reinterpret_cast<const char*>(data), size, plain))
        FUZZ_CHECK(same_facts(plain, tree_facts(reinterpret_cast<const char*>(data), size)),
                   "the plain reader disagrees with json-c on %.*s", static_cast<int>(size), data);

    // Static, so the database is created on the first input and later inputs replace just the
    // manifest.
    static Fixture fixture;
    write_file(fixture.manifest, data, size);
    std::string output;
    bool read = BInstallerChecker::GetAppInfo(fixture.database, fixture.folder, output);

    if (size == 0) {
        // An empty manifest cannot be read: the whole database is rejected.
        const std::string reason = "Cannot obtain human readable product names: Cannot read file ";
        // Only the start of the message is compared, so the text after it may vary.
        FUZZ_CHECK(!read && output.compare(0, reason.size(), reason) == 0, "empty manifest gave %s", output.c_str());
        return 0;
    }
    // Any manifest of at least one byte must be accepted, even if it is not JSON.
    FUZZ_CHECK(read, "the database was rejected: %s", output.c_str());
    json_object* products = json_tokener_parse(output.c_str());
    FUZZ_CHECK(products != nullptr && json_object_is_type(products, json_type_object), "not an object: %s",
               output.c_str());
    // No product at all is allowed too, and then the loop below checks nothing.
    FUZZ_CHECK(json_object_object_length(products) <= 1, "one component listed as several: %s", output.c_str());
    json_object_object_foreach(products, title, product)
    {
        json_object* nodes = nullptr;
        FUZZ_CHECK(json_object_object_get_ex(product, "Value", &nodes), "\"%s\" has no value", title);
        // These three values come from the database rows, so no manifest content may alter them.
        FUZZ_CHECK(member_text(nodes, "Product ID") == "velmar.toolkit" &&
                       member_text(nodes, "Full Version") == "2021.1.1-189" && member_text(nodes, "Path") == "/opt/zarvo",
                   "the database's columns were not kept: %s", output.c_str());
    }
    json_object_put(products);
    return 0;
}
