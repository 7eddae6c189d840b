// The expect file's grammar on arbitrary texts: every line is a rule or an
// unreadable line with its reason, never a crash; a rule written in its
// canonical form reads back as the same rule; a name written as a pattern
// reads back as one that matches itself; whether a line holds a rule is
// seen at a glance as the full read sees it.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "settings/expect_file.h"
#include "settings/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const ExpectRule& rule : parse_expect_text(text, "fuzz")) {
        FUZZ_CHECK(rule.line >= 1, "a rule on line %d", rule.line);
        if (rule.kind == ExpectKind::Unreadable) {
            FUZZ_CHECK(!rule.error.empty(), "line %d is unreadable without a reason", rule.line);
            continue;
        }
        const std::string canonical = expect_rule_text(rule);
        const std::vector<ExpectRule> again = parse_expect_text(canonical, "again");
        FUZZ_CHECK(again.size() == 1 && again[0].kind == rule.kind && expect_rule_text(again[0]) == canonical,
                   "\"%s\" does not read back as itself", canonical.c_str());
    }
    // The quick look that indexes a file's rules agrees with the full read.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        FUZZ_CHECK(holds_rule(line) == parse_expect_line(line, "fuzz", 1).has_value(),
                   "\"%s\" holds a rule by one reading and not by the other", line.c_str());
        start = end + 1;
    }
    const std::string name = text.substr(0, text.find('\n'));
    const std::vector<ExpectRule> named = parse_expect_text("ignore opencl platform " + quoted_name(name), "name");
    FUZZ_CHECK(named.size() == 1 && named[0].platform && glob_match(*named[0].platform, name, true),
               "the pattern written for \"%s\" does not read back as one that matches it", name.c_str());
    glob_match(name, text, false);
    return 0;
}
