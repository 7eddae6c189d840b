#pragma once
// The members of one scanned document read as json-c's tree gives them
// (scanned_members.h), with the result-node lookups the verdict, the GPU
// inventory and the expectations share.
#include <cstdint>
#include <string>

#include "documents/document_scan.h"
#include "documents/scanned_members.h"

struct ScanReader {
    const DocumentScan& scan;

    char first_byte(const ScannedMember& member) const { return value_byte(scan, member); }
    bool is_object(const ScannedMember* member) const { return member != nullptr && first_byte(*member) == '{'; }
    bool is_string(const ScannedMember* member) const { return member != nullptr && first_byte(*member) == '"'; }

    // The member called name among those linked from first; null when it is
    // missing or null.
    const ScannedMember* find(uint32_t first, const char* name) const { return find_member(scan, first, name); }

    // The member's name, decoded; appended to path after a "/" unless path is empty.
    std::string name_text(const ScannedMember& member) const;
    void append_name(const ScannedMember& member, std::string& path) const;

    std::string string_text(const ScannedMember& member) const { return ::string_text(scan, member); }
    // A string's text, any other scalar's JSON text; empty for an object or none.
    std::string scalar_text(const ScannedMember* member) const;

    // The "Value" of the result node called name among the members linked
    // from first; null when either is missing.
    const ScannedMember* node_value(uint32_t first, const char* name) const;
    // The node's RetVal word, empty when it has none that is a string.
    std::string node_status(uint32_t first, const char* name) const;
    // The holder's members: the first member of the document's "Value" object.
    uint32_t groups() const;
};
