/*
 * Finds the products installed as Debian packages by running a dpkg listing and turning its lines
 * into product entries. PackageListing runs the commands: Start looks for dpkg and launches the
 * listing, Poll moves it along, and AddProducts waits for its end and fills the list. Both Poll
 * and AddProducts call Start, so neither depends on the other having run. AptChecker offers the
 * same work as one blocking call, and also parses a listing given as text.
 */
#include "AptChecker.h"

#include <map>
#include <memory>

#include "JsonNode.h"
#include "command_runner.h"
#include "dpkg_listing.h"
#include "product_list.h"

namespace {

// Every installed package, also a held one ("hi").
const char* const LIST_COMMAND = DPKG_INSTALLED_PACKAGES_OR_FAILURE("*zarvo-velmar*");
const char* const INSTALL_PATH = "/opt/zarvo/velmar";

// Packages that share a description become one product. The line "ii pkg-a 1.2.3-4 amd64 Demo
// Tool" gives name pkg-a, version 1.2.3-4 and architecture amd64, and the remaining words form the
// description. A line with fewer than four fields is skipped; one with exactly four has an empty
// description.
std::map<std::string, Product> group_by_description(const std::string& listing)
{
    std::map<std::string, Product> products;
    for (const std::string& line : AptChecker::SplitString(listing, "\n")) {
        std::vector<std::string> fields = AptChecker::SplitString(line, "(\\s+)");
        if (fields.size() < 4)
            continue;
        std::string description;
        for (size_t i = 4; i < fields.size(); ++i)
            description += fields[i] + " ";
        auto found = products.find(description);
        // A further package adds just its name; the version and architecture stay those of the
        // first line seen.
        if (found != products.end())
            found->second.Packages += ", " + fields[1];
        else
            products.emplace(description, Product{description, fields[2], fields[3], fields[1]});
    }
    return products;
}

ProductEntry product_entry(const std::string& description, const Product& product)
{
    ProductEntry entry;
    entry.title = description;
    entry.rows = {
        {"Packages", 1, product.Packages},
        {"Version", 0, product.FullVersion.substr(0, product.FullVersion.find('-'))},
        {"Full Version", 1, product.FullVersion},
        {"Architecture", 1, product.Architecture},
        {"Path", 1, INSTALL_PATH},
    };
    return entry;
}

} // namespace

AptChecker::~AptChecker() = default;

bool AptChecker::Initialize(std::string&) { return true; }

PackageListing::PackageListing() = default;

PackageListing::~PackageListing() = default;

void PackageListing::Start()
{
    if (started_)
        return;
    // Set before the work, so a failed start is not tried again. Afterwards either listing_ runs,
    // failure_ says why not, or neither is set, which means there is no dpkg.
    started_ = true;
    // which says 1 when there is no dpkg; anything else it says, or no
    // process for it, means that the looking itself failed.
    StartedCommand which("which dpkg");
    std::string dpkgPath;
    const int status = which.Finish(dpkgPath, "Cannot open pipe");
    if (!which.Started())
        failure_ = "No process could be started to look for dpkg: " + which.StartFailure();
    else if (status == 0)
        listing_ = std::make_unique<StartedCommand>(LIST_COMMAND);
    else if (status != 1)
        failure_ = "Looking for dpkg failed with status " + std::to_string(status) + ": " + dpkgPath;
}

void PackageListing::Poll()
{
    Start();
    if (listing_)
        listing_->Poll();
}

// Gives true when it added something, be it products or a warning entry, and false when it left
// the list alone; output then says why.
bool PackageListing::AddProducts(ProductList& list, std::string& output)
{
    Start();
    if (!listing_ && failure_.empty()) {
        output = "Obtaining information about products installed by dpkg is skipped.";
        return false;
    }
    std::string listing;
    const int status = listing_ ? listing_->Finish(listing, "Cannot open pipe") : 0;
    if (listing_ && !listing_->Started())
        failure_ = "No process could be started for the listing: " + listing_->StartFailure();
    else if (listing_ && status > 1)
        failure_ = "dpkg failed with status " + std::to_string(status) + ": " + listing;
    if (!failure_.empty()) {
        // Could not look, which is not "found nothing": a warning beside
        // whatever the other source found, passed over as no product.
        output = "Cannot obtain installed package. " + failure_;
        ProductEntry warning;
        warning.title = "Debian package listing";
        warning.retVal = "WARNING";
        warning.message = "The Debian package database cannot be listed; products installed as packages are not "
                          "listed.";
        warning.text = failure_;
        list.Add(std::move(warning));
        return true;
    }
    // A status above 1 has already become a failure, so a status of 1 ends here and adds no
    // warning.
    if (status != 0) {
        output = "Cannot obtain installed package. Error=" + std::to_string(status) + ". " + listing;
        return false;
    }
    ProductList products;
    add_listing_products(listing, products);
    list.AddAll(std::move(products));
    return true;
}

bool AptChecker::GetAppInfo(std::string& output)
{
    PackageListing listing;
    ProductList products;
    // AddProducts also gives true when it added just a warning, so Failed() is asked too;
    // otherwise that warning would be returned as product text.
    if (!listing.AddProducts(products, output) || listing.Failed())
        return false;
    output = products.TakeText();
    return true;
}

void AptChecker::ParseListing(const std::string& listing, std::string& output)
{
    ProductList products;
    add_listing_products(listing, products);
    output = products.TakeText();
}

void add_listing_products(const std::string& listing, ProductList& list)
{
    // The map is sorted by description, so the entries come in that order and not in the
    // listing's.
    for (const auto& [description, product] : group_by_description(listing))
        list.Add(product_entry(description, product));
}

int AptChecker::ExecCommand(const char* command, std::string& output)
{
    return run_command(command, output, "Cannot open pipe");
}

std::vector<std::string> AptChecker::SplitString(std::string text, std::string separator)
{
    return JsonNode::SplitString(std::move(text), std::move(separator));
}
