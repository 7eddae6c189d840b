#include "reporting/brief.h"

#include "reporting/render.h"
#include "reporting/terminal_text.h"
#include "verdict/stack_explains.h"

namespace {

// A check that gave no usable answer has one node named after itself:
// its name is said once.
std::string finding_text(const CheckResult& result, const Finding& finding)
{
    const std::string& check = result.check->name;
    std::string text = check + ": ";
    if (!finding.path.empty() && !(finding.path == check && !result.returned))
        text += finding.path + ": ";
    return text + finding.message;
}

// The stack check's sentence that says why, while it stands and sets the
// run's status: the word said is the Cause's own, raised by the failures it
// explains, never a word of another check. Empty otherwise.
std::string stack_cause(const RunReport& report)
{
    const Finding* cause = standing_cause(report);
    if (cause == nullptr || cause->status != report.status)
        return "";
    return finding_text(*report.bus.result, *cause);
}

// The first unaccepted finding with the worst status, in the order a person
// reads the report: the run's own errors, then the checks as they ran.
std::string first_worst(const RunReport& report)
{
    if (report.status == 3 && !report.errors.empty())
        return report.errors.front().kind + " " + report.errors.front().path + ": " + report.errors.front().reason;
    // Whatever the worst finding is, the stack check's cause explains it.
    if (const std::string cause = stack_cause(report); !cause.empty())
        return cause;
    for (size_t i = 0; i < report.results.size(); ++i) {
        const Verdict& verdict = report.verdicts[i];
        if (verdict.status != report.status)
            continue;
        for (const Finding& finding : verdict.findings)
            if (!finding.accepted && finding.note.empty() && finding.status == report.status)
                return finding_text(report.results[i], finding);
        // The word stands in the document's text but in no node's status.
        return report.results[i].check->name + ": the document's text holds the word " + status_word(report.status);
    }
    for (size_t i = 0; i < expectation_count(report); ++i)
        if (expectation_status(report, i) == report.status) {
            const Expectation expectation = expectation_at(report, i);
            return std::string(kExpectationsGroup) + ": " + expectation_place(expectation) + ": " + expectation.message;
        }
    return "";
}

} // namespace

std::string render_brief(const RunReport& report)
{
    std::string line;
    if (report.status == 0) {
        line = "OK " + counted(report.results.size(), "check", "checks") + ", all INFO";
        const size_t accepted = report.acceptedCount(), ignored = report.ignoredCount();
        if (accepted > 0)
            line += " (" + counted(accepted, "finding", "findings") + " accepted" +
                    (ignored > 0 ? ", " + std::to_string(ignored) + " ignored)" : ")");
        else if (ignored > 0)
            line += " (" + counted(ignored, "finding", "findings") + " ignored)";
        if (const size_t expectations = expectation_count(report))
            line += ", " + counted(expectations, "expectation", "expectations") + " met";
    } else {
        line = std::string(status_word(report.status)) + " " + first_worst(report);
    }
    if (!report.replayedFrom.empty())
        line += " [GPU replayed from " + report.replayedFrom + "]";
    return terminal_text(line) + "\n";
}
