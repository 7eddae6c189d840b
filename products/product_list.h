#pragma once
// Product lists as the discovery sources write them: JSON objects of result
// nodes keyed by the product's title, each with its "Full Version". Where two
// entries of one title meet, in one installer database, across databases or
// between the installer list and the dpkg list, they are one product seen
// twice, and the installed version is the higher one.
#include <json-c/json.h>

#include <string>

// True when list holds an entry of that title whose "Full Version" orders
// after fullVersion: that entry stays. Otherwise (none, a lower or an equal
// version, or no version to compare) the new entry takes its place.
bool holds_newer_product(json_object* list, const std::string& title, const std::string& fullVersion);

// Adds the entries of a product list text to list, by the rule above; an
// entry that replaces another keeps the other's place. False, with list
// unchanged, when the text is not a JSON object.
bool add_product_list(json_object* list, const std::string& listText);

// The same for a product list that is already a tree (it stays the caller's).
void add_product_tree(json_object* list, json_object* added);
