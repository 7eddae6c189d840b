/*
 * Runs the whole dependency check on small GPU and product documents and compares the complete
 * output text with what the database rows should lead to. The checker opens its database from the
 * current folder, so a CompatibilityDatabase or a WorkingFolder has to be alive before check() is
 * called. check() then opens the database and runs the comparison. Its result tells whether the
 * check could be carried out: findings still come with true, while false comes with a reason in
 * output. GetApps and GetGpuDrivers are also called directly, with no database open.
 */
#include <map>
#include <string>

#include "DependencyChecker.h"
#include "test_dependency_fixture.h"

namespace {

const char kLevelZero[] = "1.3.26241";
const char kOpenCl[] = "23.17.26241.33";

// The text json-c makes of the expected findings, in the order given.
std::string compact(const char* json)
{
    // json-c keeps members in the order they were added, so comparing the text also checks the
    // order of the findings. Parsing and printing again removes the line breaks and indentation of
    // the raw literals.
    json_object* tree = json_tokener_parse(json);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a parse failure the text becomes "null", so the caller's comparison fails as well.
    EXPECT_NE(tree, nullptr) << json;
    // The returned characters belong to the tree, so they are copied into a string before
    // json_object_put releases it.
    std::string text = json_object_to_json_string(tree);
    json_object_put(tree);
    return text;
}

bool check(const std::string& gpu, const std::string& products, std::string& output)
{
    // On failure output holds the reason for the failed opening, and the check itself is not
    // started.
    if (!DependencyChecker::Initialize(output))
        return false;
    // There is no call to Close() here: the expectation below holds only if CheckDepenencies
    // closes the handle itself, also when it ends early.
    bool result = DependencyChecker::CheckDepenencies(gpu, products, output);
    // Whatever the outcome, the run leaves no database handle behind.
    EXPECT_EQ(DependencyChecker::Db, nullptr);
    return result;
}

TEST(DependencyCheckTest, FindingsAreNumberedPerKindInTheOrderMade)
{
    CompatibilityDatabase database(fixture_text("findings.sql"));
    std::string output;
    // True although five findings follow, since findings are a result of the check and not a
    // failure of it.
    ASSERT_TRUE(check(gpu_document(kLevelZero, kOpenCl),
                      product_document({{"Velmar Runtime for Linux ", "2021.4.0-3561"},
                                        {"Velmar Compiler", "2021.1.1-189"}}),
                      output))
        << output;
    // Errors and warnings have separate counters but share one object, in the order they were
    // found: Warning1 stands between Error2 and Error3. A service that is not installed gets
    // RetVal ERROR, one with an unsuitable version gets FAIL, and both count as Error nodes.
    EXPECT_EQ(output, compact(R"({
      "Error1": {"Message": "Velmar Compiler 2021.1.1-189 is incompatible with OpenCL 23.17.26241.33. Please install the latest version.\n",
                 "RetVal": "FAIL", "Value": ""},
      "Error2": {"Message": "Velmar Compiler 2021.1.1-189 requires Velmar TBB 2021.1, but it is not installed. Please install the latest version.\n",
                 "RetVal": "ERROR", "Value": ""},
      "Warning1": {"Message": "Level Zero version is 1.3.26241. Available version is 1.3.27000 Please install the latest version.\n",
                   "RetVal": "FAIL", "Value": ""},
      "Error3": {"Message": "OpenCL 23.17.26241.33. contains a regression.  Please install the latest version 23.17.26241.33\n",
                 "RetVal": "FAIL", "Value": ""},
      "Warning2": {"Message": "Velmar Compiler version is 2021.1.1-189. Available version is 2021.2 Please install the latest version.\n",
                   "RetVal": "FAIL", "Value": ""}
    })"));
}

TEST(DependencyCheckTest, NothingToReportIsCheckedSuccessfully)
{
    // Each row comes close to a finding without causing one. 1.3.26241 and 23.17.26241.33 belong
    // to the required families 1.3 and 23.17. The latest versions 1.2.99999 and 2021.1 are older
    // than the installed 1.3.26241 and 2021.1.1-189. The regression 1.3 is not the installed
    // version 1.3.26241, and OpenCL has no latest version at all, which is not reported.
    CompatibilityDatabase database(R"sql(
      INSERT INTO OS (Id, Name) VALUES (1, 'Linux');
      INSERT INTO Component (Id, Name) VALUES (1, 'Level Zero'), (2, 'OpenCL'), (3, 'Velmar Compiler');
      INSERT INTO Version (Id, ComponentId, Version) VALUES (10, 1, '1.3'), (20, 2, '23.17'), (30, 3, '2021.1');
      INSERT INTO Dependency (ConsumerId, ServiceId) VALUES (30, 10), (30, 20);
      INSERT INTO LatestVersion (ComponentId, OSId, Version) VALUES (1, 1, '1.2.99999'), (3, 1, '2021.1');
      INSERT INTO Regression (ComponentId, OSId, Version) VALUES (1, 1, '1.3');
    )sql");
    std::string output;
    EXPECT_TRUE(check(gpu_document(kLevelZero, kOpenCl), product_document({{"Velmar Compiler", "2021.1.1-189"}}),
                      output));
    // Without findings the output is this plain sentence and not an empty JSON object.
    EXPECT_EQ(output, "Checked successfully");
}

TEST(DependencyCheckTest, ShippedEmptyDatabaseAnswersEveryLookup)
{
    // Uses the database from the build folder in place of one made by the test, so only the
    // working folder has to change.
    WorkingFolder inside(std::string(PROJECT_BINARY_DIR) + "/products");
    ASSERT_EQ(access(DIAG_COMPATIBILITY_DB, R_OK), 0);
    std::string output;
    // Success needs the tables to exist even though they give no rows; a missing table would end
    // the check with false, as FailedLookupEndsTheCheck shows.
    EXPECT_TRUE(check(gpu_document(kLevelZero, kOpenCl), product_document({{"Velmar Compiler", "2021.1"}}), output));
    EXPECT_EQ(output, "Checked successfully");
}

TEST(DependencyCheckTest, VersionFamiliesAndEpochsAreJudgedAsTheirPartsSay)
{
    const std::string incompatible = "Velmar Compiler 2021.1 is incompatible with Level Zero ";
    const std::string outdated = "Velmar Compiler version is ";
    // The first twelve cases vary the required Level Zero and leave the latest version empty; the
    // last five do the reverse. That way a case can produce one finding at most. In the first
    // group 1.30.1 begins with the text 1.3 but goes on with a digit, so it is outside the family,
    // while "1.3." already ends in a separator and accepts 1.3.5. In the second group a version
    // without an epoch counts as epoch 0: 2023.0 is older than 1:2022.0, and 0:2022.0 equals
    // 2022.0.
    const struct {
        std::string levelZero, required; // the Level Zero the compiler needs, if any
        std::string compiler, latest;    // the compiler's latest version, if any
        std::string node, message;       // the one finding, if any
    } cases[] = {
        // A requirement names a version family, which ends at a separator.
        {"1.3", "1.3", "2021.1", "", "", ""},
        {"1.3.26241", "1.3", "2021.1", "", "", ""},
        {"1.3-5", "1.3", "2021.1", "", "", ""},
        {"1.3+build5", "1.3", "2021.1", "", "", ""},
        {"1.3~rc1", "1.3", "2021.1", "", "", ""},
        {"1.3_2", "1.3", "2021.1", "", "", ""},
        {"1.3.5", "1.3.", "2021.1", "", "", ""},
        {"1.30.1", "1.3", "2021.1", "", "Error1", incompatible + "1.30.1."},
        {"1.3.26241", "1.3.2", "2021.1", "", "Error1", incompatible + "1.3.26241."},
        {"1.3a", "1.3", "2021.1", "", "Error1", incompatible + "1.3a."},
        {"1", "1.3", "2021.1", "", "Error1", incompatible + "1."},
        {"1.2.9", "1.3", "2021.1", "", "Error1", incompatible + "1.2.9."},
        // An epoch orders first; read without it, 1:2022.0-5 was version 1.
        {kLevelZero, "", "1:2022.0-5", "2021.0", "", ""},
        {kLevelZero, "", "1:2022.0-5", "2:1.0", "Warning1", outdated + "1:2022.0-5. Available version is 2:1.0"},
        {kLevelZero, "", "1:2022.0-5", "1:2022.0-6", "Warning1",
         outdated + "1:2022.0-5. Available version is 1:2022.0-6"},
        {kLevelZero, "", "2023.0", "1:2022.0", "Warning1", outdated + "2023.0. Available version is 1:2022.0"},
        {kLevelZero, "", "0:2022.0", "2022.0", "", ""},
    };
    for (const auto& c : cases) {
        std::string rows = "INSERT INTO OS (Id, Name) VALUES (1, 'Linux');"
                           "INSERT INTO Component (Id, Name) VALUES (1, 'Level Zero'), (3, 'Velmar Compiler');"
                           "INSERT INTO Version (Id, ComponentId, Version) VALUES (30, 3, '2021.1');";
        // With no requirement the Dependency row is left out too, so the compiler has no service
        // to be compared with.
        if (!c.required.empty())
            rows += "INSERT INTO Version (Id, ComponentId, Version) VALUES (10, 1, '" + c.required + "');"
                    "INSERT INTO Dependency (ConsumerId, ServiceId) VALUES (30, 10);";
        if (!c.latest.empty())
            rows += "INSERT INTO LatestVersion (ComponentId, OSId, Version) VALUES (3, 1, '" + c.latest + "');";
        // Made anew in each turn, so rows of one case cannot affect the next, and the previous
        // folder is restored when the turn ends.
        CompatibilityDatabase database(rows);
        std::string output;
        ASSERT_TRUE(check(gpu_document(c.levelZero, kOpenCl), product_document({{"Velmar Compiler", c.compiler}}),
                          output))
            << output;
        // Written out in json-c's default spacing instead of going through compact(). The doubled
        // backslash leaves a backslash and an n in the expected text, which is how JSON shows the
        // line break of the message.
        EXPECT_EQ(output, c.node.empty() ? "Checked successfully"
                                         : "{ \"" + c.node + "\": { \"Message\": \"" + c.message +
                                               " Please install the latest version.\\n\", \"RetVal\": \"FAIL\", "
                                               "\"Value\": \"\" } }")
            << c.levelZero << " against " << c.required << "; " << c.compiler << " against " << c.latest;
    }
}

TEST(DependencyCheckTest, EveryItemOfAJoinedVersionIsLookedUp)
{
    // A product listed twice has its versions joined with ", ".
    std::map<std::string, std::string> apps{{"Velmar Compiler", "2021.1"}};
    std::string output;
    // The map already holds 2021.1, as if an earlier entry had been read, so GetApps has to append
    // to it rather than replace it.
    ASSERT_TRUE(DependencyChecker::GetApps(product_document({{"Velmar Compiler", "2022.1"}}), apps, output));
    ASSERT_EQ(apps["Velmar Compiler"], "2021.1, 2022.1");

    // Each half of the joined version needs a different service: 2021.1 needs Level Zero 1.2 and
    // 2022.1 needs OpenCL 24, and neither is installed. If only one half were looked up, one of
    // the two errors would be missing. The messages still quote the joined text as a whole.
    CompatibilityDatabase database(R"sql(
      INSERT INTO Component (Id, Name) VALUES (1, 'Level Zero'), (2, 'OpenCL'), (3, 'Velmar Compiler');
      INSERT INTO Version (Id, ComponentId, Version) VALUES
        (10, 1, '1.2'), (20, 2, '24'), (30, 3, '2021.1'), (31, 3, '2022.1');
      INSERT INTO Dependency (ConsumerId, ServiceId) VALUES (30, 10), (31, 20);
    )sql");
    ASSERT_TRUE(check(gpu_document(kLevelZero, kOpenCl), product_document({{"Velmar Compiler", "2021.1, 2022.1"}}),
                      output))
        << output;
    EXPECT_EQ(output, compact(R"({
      "Error1": {"Message": "Velmar Compiler 2021.1, 2022.1 is incompatible with Level Zero 1.3.26241. Please install the latest version.\n",
                 "RetVal": "FAIL", "Value": ""},
      "Error2": {"Message": "Velmar Compiler 2021.1, 2022.1 is incompatible with OpenCL 23.17.26241.33. Please install the latest version.\n",
                 "RetVal": "FAIL", "Value": ""}
    })"));
}

TEST(DependencyCheckTest, DriverVersionsAreReadAsText)
{
    std::string gpu = gpu_document(kLevelZero, kOpenCl);
    // Replaces the version and both its quotes, 9 + 2 = 11 characters, so the document holds the
    // JSON number 5 instead of a string. The quotes in the search text keep it from matching
    // inside the OpenCL version.
    gpu.replace(gpu.find("\"1.3.26241\""), 11, "5");
    std::map<std::string, std::string> drivers;
    std::string output;
    ASSERT_TRUE(DependencyChecker::GetGpuDrivers(gpu, drivers, output)) << output;
    EXPECT_EQ(drivers, (std::map<std::string, std::string>{{"Level Zero", "5"}, {"OpenCL", kOpenCl}}));
}

TEST(DependencyCheckTest, MissingInputEndsTheCheckWithItsReason)
{
    const std::string gpu = gpu_document(kLevelZero, kOpenCl);
    const std::string products = product_document({{"Velmar Compiler", "2021.1"}});
    // The OpenCL node exists, but its Value is an error text where an object of platforms is
    // expected, which counts as having no driver.
    const char levelZeroOnly[] = R"({"GPU": {"RetVal": "INFO", "Value": {
        "Level Zero Drivers": {"RetVal": "INFO", "Value": {"Driver # 0": {"RetVal": "INFO", "Value": {
            "Driver version": {"RetVal": "INFO", "Value": "1.3.26241"}}}}},
        "OpenCL Drivers": {"Message": "Cannot load libOpenCL.so", "RetVal": "ERROR", "Value": "Initialization error"}}}})";
    // The whole path to the version exists and only the value is null; it must count as missing
    // and not be read as text.
    const char nullLevelZero[] = R"({"GPU": {"RetVal": "INFO", "Value": {
        "Level Zero Drivers": {"RetVal": "INFO", "Value": {"Driver # 0": {"RetVal": "INFO", "Value": {
            "Driver version": {"RetVal": "INFO", "Value": null}}}}}}}})";
    // "Version" alone is not enough, because the checker reads "Full Version". The reason names
    // the path that failed, with {Product} in place of the product's name.
    const char noFullVersion[] = R"({"Value": {"APP": {"RetVal": "INFO", "Value": {"Velmar Products": {
        "RetVal": "INFO", "Value": {"Velmar Compiler": {"RetVal": "INFO", "Value": {
            "Version": {"RetVal": "INFO", "Value": "2021.1"}}}}}}}}})";
    const char productText[] = R"({"Value": {"APP": {"RetVal": "INFO", "Value": {"Velmar Products": {
        "RetVal": "INFO", "Value": "No installed Velmar products are discovered."}}}}})";
    const struct {
        std::string gpu;
        std::string products;
        const char* reason;
    } cases[] = {
        {"", products, "There is no information about GPU drivers."},
        {"{\"GPU\": ", products, "There is no information about GPU drivers."},
        {"{\"GPU\": {\"RetVal\": \"INFO\", \"Value\": {}}}", products,
         "There is no information about Level Zero driver."},
        {nullLevelZero, products, "There is no information about Level Zero driver."},
        {levelZeroOnly, products, "There is no information about OpenCL driver."},
        {gpu, "", "There is no information about Velmar products."},
        {gpu, "{\"Value\": {}}", "There is no information about Velmar products."},
        {gpu, productText, "There is no information about Velmar products."},
        {gpu, noFullVersion,
         "Cannot obtain Velmar applications: path \"{Product}/Value/Full Version/Value\" is not resolved."},
    };
    // One database serves all cases, since check() opens it again each time and the checker only
    // reads it.
    CompatibilityDatabase database(fixture_text("findings.sql"));
    for (const auto& c : cases) {
        // The old text must be gone afterwards: the reason replaces what output held and is not
        // appended to it.
        std::string output = "earlier text";
        EXPECT_FALSE(check(c.gpu, c.products, output));
        EXPECT_EQ(output, c.reason) << c.gpu << "\n" << c.products;
    }
}

TEST(DependencyCheckTest, FailedLookupEndsTheCheck)
{
    // The statement runs after the shipped schema, so every table but Regression exists and the
    // database still opens.
    CompatibilityDatabase database("DROP TABLE Regression;");
    std::string output;
    EXPECT_FALSE(check(gpu_document(kLevelZero, kOpenCl), product_document({{"Velmar Compiler", "2021.1"}}), output));
    // rfind with position 0 can match only at the start, so this is a prefix test. The regression
    // lookup reports under the same "latest versions" prefix as the lookup of the latest version.
    EXPECT_EQ(output.rfind("Cannot obtain latest versions: Error while compiling SQL statement \"SELECT ", 0), 0u)
        << output;
    EXPECT_NE(output.find("no such table: Regression\n"), std::string::npos) << output;
}

} // namespace
