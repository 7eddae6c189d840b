/*
 * Turns the offsets of a scanned member into its bytes, name or decoded text, and finds members by
 * walking their next links.
 */
#include "documents/scanned_members.h"

#include <cstring>

char value_byte(const DocumentScan& scan, const ScannedMember& member) { return scan.compact[member.value]; }

std::string_view value_text(const DocumentScan& scan, const ScannedMember& member)
{
    return std::string_view(scan.compact).substr(member.value, member.end - member.value);
}

void append_member_name(const DocumentScan& scan, const ScannedMember& member, std::string& out)
{
    // The colon stands at value - 1, so the length covers the name with both quotes: name 1 and
    // value 6 give 4 bytes for "ab".
    append_decoded_compact_string(scan.compact.data() + member.name, member.value - 1 - member.name, out);
}

const ScannedMember* find_member(const DocumentScan& scan, uint32_t first, std::string_view name)
{
    for (uint32_t at = first; at != ScannedMember::kNone; at = scan.members[at].next) {
        const ScannedMember& member = scan.members[at];
        const char* quoted = scan.compact.data() + member.name;
        // The name is compared with the bytes as written, undecoded; the length test comes first
        // and keeps memcmp inside the quotes.
        if (member.value - 1 - member.name == name.size() + 2 && std::memcmp(quoted + 1, name.data(), name.size()) == 0)
            return value_byte(scan, member) == 'n' ? nullptr : &member;
    }
    return nullptr;
}

std::string string_text(const DocumentScan& scan, const ScannedMember& member)
{
    std::string text = decoded_compact_string(scan.compact.data() + member.value, member.end - member.value);
    return text.substr(0, text.find('\0'));
}
