#include "documents/scan_reader.h"

#include <cstring>

const ScannedMember* ScanReader::find(uint32_t first, const char* name) const
{
    const size_t length = std::strlen(name);
    for (uint32_t at = first; at != ScannedMember::kNone; at = scan.members[at].next) {
        const ScannedMember& member = scan.members[at];
        const char* quoted = scan.compact.data() + member.name;
        if (member.value - 1 - member.name == length + 2 && std::memcmp(quoted + 1, name, length) == 0)
            return first_byte(member) == 'n' ? nullptr : &member;
    }
    return nullptr;
}

std::string ScanReader::name_text(const ScannedMember& member) const
{
    return decoded_compact_string(scan.compact.data() + member.name, member.value - 1 - member.name);
}

void ScanReader::append_name(const ScannedMember& member, std::string& path) const
{
    if (!path.empty())
        path += '/';
    append_decoded_compact_string(scan.compact.data() + member.name, member.value - 1 - member.name, path);
}

std::string ScanReader::string_text(const ScannedMember& member) const
{
    std::string text = decoded_compact_string(scan.compact.data() + member.value, member.end - member.value);
    return text.substr(0, text.find('\0'));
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
