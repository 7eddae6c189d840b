#pragma once
// A version text with its sub-versions (the text, then ever shorter prefixes)
// and a part-wise numeric order.
#include <string>
#include <vector>

class Version {
public:
    // Points at one entry of SubVersions.
    class Iterator {
    public:
        explicit Iterator(const std::string* entry) : entry_(entry) {}
        const std::string& operator*() const { return *entry_; }
        Iterator& operator++()
        {
            ++entry_;
            return *this;
        }
        friend bool operator!=(const Iterator& left, const Iterator& right) { return left.entry_ != right.entry_; }

    private:
        const std::string* entry_;
    };

    explicit Version(std::string versionText);
    Version(const Version& other);
    Version& operator=(Version other);
    virtual ~Version();

    // Allocates *subVersions (released with delete[]) and returns its length.
    static int GetSubVersions(std::string versionText, std::string** subVersions);

    // Parts compared as numbers the way atoi reads them (a part beyond the
    // 32-bit range reads as the nearest 32-bit limit); with all common parts
    // equal, the version with fewer parts comes first.
    bool operator<(const Version& other) const;

    Iterator begin() const { return Iterator(SubVersions); }
    Iterator end() const { return Iterator(SubVersions + SubVersionCount); }

    static std::vector<std::string> SplitString(std::string text, std::string separator);

    std::string VersionText;
    std::string* SubVersions = nullptr;
    int SubVersionCount = 0;
};
