/*
 * Reads gres.conf into the GPU lines that apply to one node, expanding Slurm's bracket lists on
 * the way. read takes the file line by line, cuts comments, splits words into key and value pairs
 * and looks keys up through value_of. expand_list splits a list at its outer commas and hands the
 * items to expand_item, which multiplies out the brackets; NodeName= and File= both go through it.
 * A gpu line whose NodeName=, File= or Count= cannot be parsed sets the error and is skipped, so a
 * result may hold an error and usable lines at once.
 */
#include "slurm/gres_conf.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace {

// One item with at most one bracket: "renderD[128-129,131]".
bool expand_item(const std::string& item, std::vector<std::string>& names)
{
    // One call expands the first bracket; what follows it stays in tail and is expanded by the
    // recursion, so a[1-2]b[3-4] gives a1b3, a1b4, a2b3, a2b4.
    const size_t open = item.find('[');
    if (open == std::string::npos) {
        names.push_back(item);
        return true;
    }
    const size_t close = item.find(']', open);
    if (close == std::string::npos)
        return false;
    const std::string head = item.substr(0, open), tail = item.substr(close + 1);
    std::stringstream ranges(item.substr(open + 1, close - open - 1));
    std::string range;
    while (std::getline(ranges, range, ',')) {
        const size_t dash = range.find('-');
        const std::string first = range.substr(0, dash), last = dash == std::string::npos ? first : range.substr(dash + 1);
        // The digit test and the limit of nine digits keep std::stol from throwing, even where
        // long has 32 bits.
        if (first.empty() || last.empty() || first.find_first_not_of("0123456789") != std::string::npos ||
            last.find_first_not_of("0123456789") != std::string::npos || first.size() > 9 || last.size() > 9)
            return false;
        const long from = std::stol(first), to = std::stol(last);
        // The span may be up to 4096, so 0-4096 passes with 4097 names and 0-4097 is refused.
        if (to < from || to - from > 4096)
            return false;
        for (long n = from; n <= to; ++n) {
            // In 08-10 the first bound has two characters, so 8 becomes 08 while 10 stays as it
            // is.
            std::string number = std::to_string(n);
            // node[01-03] keeps its width.
            if (number.size() < first.size())
                number.insert(0, first.size() - number.size(), '0');
            std::vector<std::string> rest;
            if (!expand_item(head + number + tail, rest))
                return false;
            names.insert(names.end(), rest.begin(), rest.end());
        }
    }
    return true;
}

// key=value words; keys as Slurm reads them, without regard to case.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& words, const char* key, bool& found)
{
    for (const auto& word : words)
        if (strcasecmp(word.first.c_str(), key) == 0) {
            found = true;
            return word.second;
        }
    found = false;
    return "";
}

} // namespace

bool GresConfReader::expand_list(const std::string& text, std::vector<std::string>& names)
{
    // Commas inside brackets belong to the range.
    int depth = 0;
    std::string item;
    // The comma added at the end flushes the last item through the same branch as the others.
    for (char c : text + ",") {
        if (c == ',' && depth == 0) {
            if (!item.empty() && !expand_item(item, names))
                return false;
            item.clear();
            continue;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        item += c;
    }
    // With "gpu[01" the added comma falls inside the bracket and the item is not flushed; this
    // test is what reports it.
    return depth == 0;
}

GresConf GresConfReader::read(const std::string& path, const std::string& nodeName)
{
    GresConf conf;
    conf.path = path;
    std::ifstream file(path);
    if (!file) {
        // A missing file is a normal state and leaves error empty; another failure to open counts
        // as present, with an error.
        conf.present = errno != ENOENT;
        if (conf.present)
            conf.error = path + " cannot be read (" + std::strerror(errno) + ")";
        return conf;
    }
    conf.present = true;
    std::string text;
    for (int number = 1; std::getline(file, text); ++number) {
        text = text.substr(0, text.find('#'));
        std::vector<std::pair<std::string, std::string>> words;
        std::istringstream split(text);
        std::string word;
        while (split >> word) {
            const size_t equals = word.find('=');
            words.emplace_back(word.substr(0, equals), equals == std::string::npos ? "" : word.substr(equals + 1));
        }
        bool hasName = false, hasNode = false, hasFile = false, hasCount = false, hasType = false;
        const std::string name = value_of(words, "Name", hasName);
        if (!hasName || strcasecmp(name.c_str(), "gpu") != 0)
            continue;
        // A gpu line without NodeName= applies to whatever node is asked for.
        const std::string nodes = value_of(words, "NodeName", hasNode);
        if (hasNode) {
            std::vector<std::string> names;
            if (!expand_list(nodes, names)) {
                conf.error = path + ":" + std::to_string(number) + ": NodeName=" + nodes + " is not a host list";
                continue;
            }
            bool named = false;
            for (const std::string& n : names)
                named |= n == nodeName;
            if (!named)
                continue;
        }
        GresGpuLine gpu;
        gpu.line = number;
        // The Name word was found, so the text has a non-blank character and the position given to
        // substr is valid.
        gpu.text = text.substr(text.find_first_not_of(" \t"));
        gpu.text = gpu.text.substr(0, gpu.text.find_last_not_of(" \t\r") + 1);
        gpu.type = value_of(words, "Type", hasType);
        const std::string files = value_of(words, "File", hasFile);
        if (hasFile && !expand_list(files, gpu.files)) {
            conf.error = path + ":" + std::to_string(number) + ": File=" + files + " is not a list of files";
            continue;
        }
        const std::string count = value_of(words, "Count", hasCount);
        if (hasCount) {
            // Nine digits at most, for the same reason as in expand_item: std::stol must not
            // throw.
            if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) {
                conf.error = path + ":" + std::to_string(number) + ": Count=" + count + " is not a number";
                continue;
            }
            gpu.count = std::stol(count);
        } else {
            gpu.count = gpu.files.empty() ? 1 : static_cast<long>(gpu.files.size());
        }
        conf.gpus.push_back(gpu);
    }
    return conf;
}
