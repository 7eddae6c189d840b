#pragma once
// Judges the installed products against the GPU drivers with the help of the
// compatibility database.
#include <json-c/json.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "product_list.h"

constexpr char COMPATIBILIT_MAP_DB_NAME[] = "./compatibility_map.db";

class DependencyChecker {
public:
    virtual ~DependencyChecker();

    // Opens the compatibility database read-only for one run.
    static bool Initialize(std::string& output);
    // Releases the database; harmless when it is not open. CheckDepenencies
    // calls it before returning, so no handle outlives a run.
    static void Close();

    // Adds service name -> required version for the most specific
    // sub-version of version that records each service.
    static bool GetDependencies(std::string name, std::string version, std::map<std::string, std::string>& services,
                                std::string& output);
    // Leaves latestVersion unchanged when the database records none.
    static bool GetLatestVersion(std::string name, std::string& latestVersion, std::string& output);
    static bool IsRegression(std::string name, std::string version, bool& isRegression, std::string& output);

    static bool GetGpuDrivers(std::string gpuDocument, std::map<std::string, std::string>& drivers,
                              std::string& output);
    static bool GetApps(std::string productDocument, std::map<std::string, std::string>& apps, std::string& output);

    // The findings as compact JSON object text, or "Checked successfully".
    static bool CheckDepenencies(std::string gpuDocument, std::string productDocument, std::string& output);

    static std::string DbPath;
    static sqlite3* Db;
};

// What the driver uses instead of CheckDepenencies' texts: the product list is
// the "Velmar Products" list itself. On success the findings object (the
// caller's to release) is in findings, or output holds "Checked successfully".
bool check_dependencies(const std::string& gpuDocument, const ProductList& products, std::string& output,
                        json_object*& findings);
