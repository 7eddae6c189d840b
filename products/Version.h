#pragma once
// A version text with its sub-versions (the text, then ever shorter prefixes)
// and a part-wise numeric order.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Version {
public:
    // Points at one sub-version; gives it as a view into the version text.
    class Iterator {
    public:
        Iterator(const std::string* text, const size_t* length) : text_(text), length_(length) {}
        std::string_view operator*() const { return std::string_view(*text_).substr(0, *length_); }
        Iterator& operator++()
        {
            ++length_;
            return *this;
        }
        friend bool operator!=(const Iterator& left, const Iterator& right) { return left.length_ != right.length_; }

    private:
        const std::string* text_;
        const size_t* length_;
    };

    explicit Version(std::string versionText);
    virtual ~Version();

    // The length of each sub-version, most specific first. Every sub-version
    // is a prefix of the text, so lengths keep the list as small as the text
    // however many parts it has.
    static std::vector<size_t> GetSubVersions(const std::string& versionText);

    // A Debian epoch ("1:" in "1:2022.0-5") orders first; no epoch is epoch
    // 0. Then parts compared as numbers the way atoi reads them (a part beyond
    // the 32-bit range reads as the nearest 32-bit limit); with all common
    // parts equal, the version with fewer parts comes first.
    bool operator<(const Version& other) const;

    Iterator begin() const { return Iterator(&VersionText, SubVersions.data()); }
    Iterator end() const { return Iterator(&VersionText, SubVersions.data() + SubVersions.size()); }

    static std::vector<std::string> SplitString(std::string text, std::string separator);

    std::string VersionText;
    std::vector<size_t> SubVersions; // lengths, see GetSubVersions
    int SubVersionCount = 0;
};
