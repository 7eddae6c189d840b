/*
 * Judges a run's check results against the accepted paths and the expectation rules and sums them
 * up in one status. judge_run goes in a fixed order: inventory, ignored parts, check verdicts,
 * bus, rules, then what the stack check explains, since later steps read what earlier ones left in
 * the report. For a rule it keeps a small judgement, from which expectation_at builds the full
 * finding again. The expectation functions share one numbering: rules first, then stale accepts.
 */
#include "verdict/judge_run.h"

#include <algorithm>

#include "verdict/stack_explains.h"

namespace {

Expectation judge_rule(const RunReport& report, size_t index, const ExpectRule& rule, const RuleJudgement& judgement,
                       bool counted)
{
    Expectation found = judge_expectation(rule, report.inventory,
                                          contradiction_text(report.rules, judgement.contradicts, index),
                                          counted ? std::optional<unsigned long>(judgement.devicesSeen) : std::nullopt);
    judge_bus_expectation(rule, report.bus, found);
    // A run narrowed by --check leaves the other checks' parts unseen: not
    // judged, but no error of this run.
    const bool partMissing = rule.kind == ExpectKind::PciGpus ? report.bus.result == nullptr
                                                              : report.inventory.result == nullptr;
    if (!found.judged && partMissing && !report.narrowedTo.empty()) {
        found.status = 0;
        found.message = "not judged: --check " + report.narrowedTo + " left out the check that gives its part";
    }
    if (judgement.explained)
        found.message += " (explained by " + std::string(kStackCheck) + "/" + kStackGroup + "/Cause)";
    return found;
}

} // namespace

void judge_run(RunReport& report, ExpectRules rules)
{
    report.rules = std::move(rules);
    report.inventory = take_gpu_inventory(report.results);
    // Contradictions come first because apply_ignores needs them, and the ignored paths must stand
    // before judge(), whose verdicts point to report.ignored rather than copy it.
    const std::vector<uint32_t> contradictions = find_contradictions(report.rules, report.inventory);
    report.ignored = apply_ignores(report.rules, report.inventory, contradictions);
    // One list serves the whole run: a path named by one check stays named, so it is stale only if
    // no check names it.
    std::vector<bool> named(report.accepted.size(), false);
    for (const CheckResult& result : report.results) {
        report.verdicts.push_back(judge(result, report.accepted, &report.ignored));
        mark_named_paths(result.scan, report.verdicts.back(), named);
    }
    report.bus = take_bus_inventory(report.results);
    // Each rule's finding is made here to judge it and again when it is
    // written: only what it came to is kept.
    // Memory that runs out part way leaves only the rules judged so far.
    report.judgements.reserve(report.rules.size());
    // Judgements are pushed in rule order, so judgements[i] belongs to rule i, as expectation_at
    // and settle_by_stack count on.
    report.rules.each([&](size_t i, const ExpectRule& rule) {
        RuleJudgement judgement;
        judgement.contradicts = contradictions[i];
        const Expectation found = judge_rule(report, i, rule, judgement, false);
        judgement.status = static_cast<uint8_t>(found.status);
        judgement.met = found.met;
        judgement.judged = found.judged;
        // The count is kept so that expectation_at can hand it back to judge_rule. std::stoul
        // throws on text that does not start with a number, so seen is parsed just for a judged
        // device rule without a contradiction.
        if (rule.kind == ExpectKind::Devices && found.judged && judgement.contradicts == kNoRule)
            judgement.devicesSeen = static_cast<uint32_t>(std::stoul(found.seen));
        report.judgements.push_back(judgement);
        report.expectationStatus = std::max(report.expectationStatus, found.status);
    });
    // What the stack check settles or explains changes the checks' statuses.
    settle_by_stack(report);
    for (const Verdict& verdict : report.verdicts)
        report.status = std::max(report.status, verdict.status);
    for (size_t i = 0; i < report.accepted.size(); ++i)
        if (!named[i])
            report.staleAccepts.push_back(stale_accept(report.accepted[i], report.acceptOrigins[i]));
    for (const Expectation& expectation : report.staleAccepts)
        report.expectationStatus = std::max(report.expectationStatus, expectation.status);
    report.status = std::max(report.status, report.expectationStatus);
    if (!report.errors.empty())
        report.status = 3;
}

void judge_run_again(RunReport& report, ExpectRules rules)
{
    // judge_run appends to these lists and raises the statuses with max, so anything left from the
    // first judging would be doubled or keep the status high.
    report.verdicts.clear();
    report.judgements.clear();
    report.staleAccepts.clear();
    report.ignored.clear();
    report.status = 0;
    report.expectationStatus = 0;
    judge_run(report, std::move(rules));
}

size_t expectation_count(const RunReport& report) { return report.judgements.size() + report.staleAccepts.size(); }

int expectation_status(const RunReport& report, size_t index)
{
    return index < report.judgements.size() ? report.judgements[index].status
                                            : report.staleAccepts[index - report.judgements.size()].status;
}

Expectation expectation_at(const RunReport& report, size_t index)
{
    // With 3 judgements and 2 stale accepts, index 4 gives staleAccepts[1].
    if (index >= report.judgements.size())
        return report.staleAccepts[index - report.judgements.size()];
    const RuleJudgement& judgement = report.judgements[index];
    const ExpectRule rule = report.rules.at(index);
    return judge_rule(report, index, rule, judgement, rule.kind == ExpectKind::Devices);
}
