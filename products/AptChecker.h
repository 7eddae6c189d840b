#pragma once
// Velmar products installed as Debian packages, as listed by dpkg.
#include <memory>
#include <string>
#include <vector>

#include "product_list.h"

class StartedCommand;

// One product: the packages that share a description.
struct Product {
    std::string Description; // each word followed by one space; the group's key
    std::string FullVersion; // of the first package listed
    std::string Architecture; // of the first package listed
    std::string Packages;     // names in listing order, separated by ", "
};

class AptChecker {
public:
    virtual ~AptChecker();

    // Nothing to set up; always true.
    static bool Initialize(std::string& output);
    // The products as a compact JSON object text; false with the reason.
    static bool GetAppInfo(std::string& output);
    // Groups the lines of a dpkg listing into products and writes them as a
    // compact JSON object text.
    static void ParseListing(const std::string& listing, std::string& output);

    static int ExecCommand(const char* command, std::string& output);
    static std::vector<std::string> SplitString(std::string text, std::string separator);
};

// What the driver uses instead of GetAppInfo's text. The listing starts at
// the first Poll or AddProducts ("which dpkg" first, as GetAppInfo does) and
// runs while the caller reads other sources; Poll also takes what it printed
// so far.
class PackageListing {
public:
    PackageListing();
    ~PackageListing();
    PackageListing(const PackageListing&) = delete;
    PackageListing& operator=(const PackageListing&) = delete;

    void Poll();
    // Waits for the listing and adds its products to list by the rule of
    // product_list.h; false with the reason, as GetAppInfo, when there is no
    // dpkg or it lists no product. A listing that failed (dpkg or a process
    // for it) adds a WARNING entry with the reason instead, and is true.
    bool AddProducts(ProductList& list, std::string& output);
    // Whether the listing failed (known once AddProducts has run).
    bool Failed() const { return !failure_.empty(); }

private:
    void Start();

    bool started_ = false;
    std::string failure_;
    std::unique_ptr<StartedCommand> listing_;
};

// ParseListing's products added to list.
void add_listing_products(const std::string& listing, ProductList& list);
