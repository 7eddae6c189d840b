/*
 * Keeps one entry per product title and hands the result to a ReportSink or out as JSON text.
 * Lists are merged through Add, which uses the title index to find an earlier entry and compares
 * Full Versions to pick the survivor. Write and TakeText share one routine for the nodes, so both
 * give the same structure. The index holds positions in the entry vector, so the two are filled
 * and cleared together.
 */
#include "product_list.h"

#include <json-c/json.h>

#include <cstring>

#include "Version.h"

const std::string* ProductEntry::FullVersion() const
{
    for (const ProductRow& row : rows) {
        if (std::strcmp(row.name, "Full Version") == 0)
            return &row.value;
    }
    return nullptr;
}

void ProductList::Add(ProductEntry entry)
{
    // The key is copied from the title here, before entry is moved from. The stored position is
    // the one push_back fills next.
    auto [slot, added] = index_.try_emplace(entry.title, entries_.size());
    if (added) {
        entries_.push_back(std::move(entry));
        return;
    }
    ProductEntry& listed = entries_[slot->second];
    const std::string* listedVersion = listed.FullVersion();
    const std::string* newVersion = entry.FullVersion();
    if (listedVersion != nullptr && newVersion != nullptr && Version(*newVersion) < Version(*listedVersion))
        return;
    // The winner takes the old position, so the index stays right and the title keeps its place in
    // the output.
    listed = std::move(entry);
}

void ProductList::AddAll(ProductList&& other)
{
    for (ProductEntry& entry : other.entries_)
        Add(std::move(entry));
    other.entries_.clear();
    other.index_.clear();
}

namespace {

void write_entry(ReportSink& sink, const ProductEntry& entry)
{
    if (entry.rows.empty()) {
        sink.AddText(entry.title, entry.retVal, entry.message, "", 0, entry.text);
        return;
    }
    sink.BeginNode(entry.title, entry.retVal, entry.message, "", 0);
    for (const ProductRow& row : entry.rows)
        sink.AddText(row.name, "INFO", "", "", row.verbosity, row.value);
    sink.EndNode();
}

} // namespace

void ProductList::Write(ReportSink& sink) const
{
    for (const ProductEntry& entry : entries_)
        write_entry(sink, entry);
}

std::string ProductList::TakeText()
{
    json_object* tree = json_object_new_object();
    TreeSink sink(tree);
    for (ProductEntry& entry : entries_) {
        write_entry(sink, entry);
        entry = ProductEntry(); // the tree holds its own copies now
    }
    entries_.clear();
    index_.clear();
    // json-c owns the returned characters, so they are copied before the tree is released.
    std::string text = json_object_to_json_string(tree);
    json_object_put(tree);
    return text;
}

size_t ProductList::TextBound() const
{
    // A byte of text is at most 6 escaped ("\u00XX"); each node adds its
    // member names, separators and a few lines of indentation.
    constexpr size_t kEscaped = 6, kPerNode = 1024;
    size_t bound = 0;
    for (const ProductEntry& entry : entries_) {
        bound += kPerNode + kEscaped * (entry.title.size() + entry.retVal.size() + entry.message.size() + entry.text.size());
        for (const ProductRow& row : entry.rows)
            bound += kPerNode + kEscaped * (std::strlen(row.name) + row.value.size());
    }
    return bound;
}
