#include "settings/expect_rules.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// The line that starts at offset, without its newline.
std::string line_at(const std::string& text, size_t offset)
{
    const size_t end = text.find('\n', offset);
    return text.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

} // namespace

void ExpectRules::add(const std::string& file, std::string text)
{
    const uint32_t source = static_cast<uint32_t>(sources_.size());
    sources_.push_back({file, std::move(text)});
    const std::string& kept = sources_.back().text;
    int32_t number = 0;
    for (size_t start = expect_text_start(kept); start < kept.size();) {
        const size_t end = std::min(kept.find('\n', start), kept.size());
        ++number;
        if (holds_rule(std::string_view(kept).substr(start, end - start)))
            lines_.push_back({start, source, number});
        start = end + 1;
    }
    lines_.shrink_to_fit();
}

ExpectRule ExpectRules::at(size_t index) const
{
    const Line& line = lines_[index];
    const Source& source = sources_[line.source];
    // The line held a rule when it was added, and the text has not changed
    // since; were the two readings ever to disagree, the line still counts.
    std::optional<ExpectRule> rule = parse_expect_line(line_at(source.text, line.offset), source.file, line.number);
    if (!rule) {
        rule.emplace();
        rule->file = source.file;
        rule->line = line.number;
        rule->error = "expected a rule here, found none";
    }
    return std::move(*rule);
}
