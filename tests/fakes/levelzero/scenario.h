#pragma once
// Test set-up around the fake Level Zero driver: a data file per test, the
// real loader or the stand-in pointed at it, and the report read back.
#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dpkg_database.h"
#include "temp_dir.h"

struct LzFault {
    std::string call;
    uint64_t nth;
    uint32_t result;
};

// The data file tests/fixtures/levelzero/NAME.
std::string lz_fixture(const std::string& name);

// One test's set-up, made in the process environment (each test case runs in
// a process of its own): LZ_FAKE_DATA names a copy of the fixture with the
// faults added, dpkg reads an empty private database, and the settings of
// the Level Zero stack start unset.
class LzScenario {
public:
    explicit LzScenario(const std::string& fixture, const std::vector<LzFault>& faults = {});
    // Puts the fake driver behind Debian's loader (read at zeInit).
    static void UseRealLoader();
    const DpkgDatabase& Packages() const { return packages_; }

private:
    TempDir dir_;
    DpkgDatabase packages_;
};

// A parsed JSON text, released with the object; the root is null when the
// text is not JSON.
class Json {
public:
    explicit Json(const std::string& text);
    ~Json();
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    json_object* Root() const { return root_; }
    // The compact text of member key of the object at a "/"-separated path
    // ("" for the root), or "" when there is no such member. The key stands
    // apart because node names such as "Memory bandwidth, GB/s" hold a "/".
    std::string At(const std::string& path, const std::string& key) const;
    // The member names of the object at the path, in order.
    std::vector<std::string> Keys(const std::string& path) const;

private:
    json_object* root_;
};

// Initialize and GetDriverInfo as the GPU check calls them; returns the
// report text, or the initialization error text.
std::string lz_report();
