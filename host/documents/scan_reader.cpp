/*
 * Reads result nodes and their texts out of a scan by following the member links through find. A
 * step that is absent, null or of the wrong type ends in an empty string, a null pointer or kNone,
 * so callers can chain lookups without checking each one.
 */
#include "documents/scan_reader.h"

std::string ScanReader::name_text(const ScannedMember& member) const
{
    std::string name;
    append_member_name(scan, member, name);
    return name;
}

void ScanReader::append_name(const ScannedMember& member, std::string& path) const
{
    if (!path.empty())
        path += '/';
    append_member_name(scan, member, path);
}

std::string ScanReader::scalar_text(const ScannedMember* member) const
{
    if (member == nullptr || first_byte(*member) == '{')
        return "";
    if (first_byte(*member) == '"')
        return string_text(*member);
    return scan.compact.substr(member->value, member->end - member->value);
}

const ScannedMember* ScanReader::node_value(uint32_t first, const char* name) const
{
    const ScannedMember* node = find(first, name);
    // find also gives null for a member whose value is null, so "Value":null reads like a node
    // without one.
    return is_object(node) ? find(node->firstChild, "Value") : nullptr;
}

std::string ScanReader::node_status(uint32_t first, const char* name) const
{
    const ScannedMember* node = find(first, name);
    const ScannedMember* retVal = is_object(node) ? find(node->firstChild, "RetVal") : nullptr;
    return is_string(retVal) ? string_text(*retVal) : "";
}

uint32_t ScanReader::groups() const
{
    const ScannedMember* holder = find(scan.top, "Value");
    return is_object(holder) ? holder->firstChild : ScannedMember::kNone;
}
