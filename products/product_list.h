#pragma once
// Product lists as the discovery sources make them: result nodes keyed by
// the product's title, each with its "Full Version". Where two entries of one
// title meet, in one installer database, across databases or between the
// installer list and the dpkg list, they are one product seen twice, and the
// installed version is the higher one.
//
// The entries are plain records, not json-c trees: a list of thousands of
// products is written into the document and read by the dependency check
// without a tree of it ever being built.
#include <string>
#include <unordered_map>
#include <vector>

#include "report_sink.h"

// A text node of a product's Value.
struct ProductRow {
    const char* name;
    unsigned verbosity;
    std::string value;
};

struct ProductEntry {
    std::string title;
    std::string retVal = "INFO";
    std::string message;
    // A product's Value: one text node per row.
    std::vector<ProductRow> rows;
    // The Value of an entry without rows (a warning beside the products).
    std::string text;

    // The "Full Version" row's value; null when there is none.
    const std::string* FullVersion() const;
    // A warning beside the products (a folder that could not be searched)
    // is no product.
    bool IsWarning() const { return retVal == "WARNING"; }
};

class ProductList {
public:
    // Adds the entry by the rule above: an entry of that title whose Full
    // Version orders after the new one stays; otherwise (none, a lower or an
    // equal version, or no version to compare) the new one takes its place.
    void Add(ProductEntry entry);
    // Every entry of other, in its order, by the same rule.
    void AddAll(ProductList&& other);

    bool Empty() const { return entries_.empty(); }
    size_t Size() const { return entries_.size(); }
    const std::vector<ProductEntry>& Entries() const { return entries_; }

    // The entries as result nodes, in their order: into a document as it is
    // written, or into a json-c tree for the operations that return texts.
    void Write(ReportSink& sink) const;
    // The compact JSON object text of the entries. The list is emptied on
    // the way, so that a huge text is never held twice beside json-c's.
    std::string TakeText();
    // More than the bytes Write gives in a document's pretty text, written
    // below a nesting depth of at most 32.
    size_t TextBound() const;

private:
    std::vector<ProductEntry> entries_;
    std::unordered_map<std::string, size_t> index_;
};
