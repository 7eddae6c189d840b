#pragma once
// Reading the members of a scanned document (document_scan.h) the way
// json-c's tree of it gives them, for the verdict and the tree view.
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/document_scan.h"

// The first byte of the member's value in the compact text: '{' for an
// object, '[' an array, '"' a string, 'n' null, else a number or a boolean.
char value_byte(const DocumentScan& scan, const ScannedMember& member);

// The member's value as the compact text writes it.
std::string_view value_text(const DocumentScan& scan, const ScannedMember& member);

// The member's name, decoded, appended to out.
void append_member_name(const DocumentScan& scan, const ScannedMember& member, std::string& out);

// The member of that name among first and the members after it; null when
// there is none or its value is null, as json-c's lookup reads it.
const ScannedMember* find_member(const DocumentScan& scan, uint32_t first, std::string_view name);

// A string member's text, decoded, up to its first NUL (as json-c's string
// reaches a std::string).
std::string string_text(const DocumentScan& scan, const ScannedMember& member);
