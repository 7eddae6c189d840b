#pragma once
// Velmar products installed as Debian packages, as listed by dpkg.
#include <string>
#include <vector>

// One product: the packages that share a description.
struct Product {
    std::string Description; // each word followed by one space; the group's key
    std::string FullVersion; // of the first package listed
    std::string Architecture; // of the first package listed
    std::string Packages;     // names in listing order, separated by ", "
};

class AptChecker {
public:
    virtual ~AptChecker();

    // Nothing to set up; always true.
    static bool Initialize(std::string& output);
    // The products as a compact JSON object text; false with the reason.
    static bool GetAppInfo(std::string& output);
    // Groups the lines of a dpkg listing into products and writes them as a
    // compact JSON object text.
    static void ParseListing(const std::string& listing, std::string& output);

    static int ExecCommand(const char* command, std::string& output);
    static std::vector<std::string> SplitString(std::string text, std::string separator);
};
