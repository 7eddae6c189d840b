#include "verdict/judge_run.h"

#include <algorithm>

void judge_run(RunReport& report, const std::vector<ExpectRule>& rules)
{
    report.inventory = take_gpu_inventory(report.results);
    const std::vector<std::string> contradictions = find_contradictions(rules, report.inventory);
    report.ignored = apply_ignores(rules, report.inventory, contradictions);
    std::vector<bool> named(report.accepted.size(), false);
    for (const CheckResult& result : report.results) {
        report.verdicts.push_back(judge(result, report.accepted, &report.ignored));
        report.status = std::max(report.status, report.verdicts.back().status);
        mark_named_paths(result.scan, report.verdicts.back(), named);
    }
    report.expectations = judge_expectations(rules, report.inventory, contradictions);
    report.bus = take_bus_inventory(report.results);
    judge_bus_expectations(rules, report.bus, report.expectations);
    for (size_t i = 0; i < report.accepted.size(); ++i)
        if (!named[i])
            report.expectations.push_back(stale_accept(report.accepted[i], report.acceptOrigins[i]));
    for (const Expectation& expectation : report.expectations)
        report.expectationStatus = std::max(report.expectationStatus, expectation.status);
    report.status = std::max(report.status, report.expectationStatus);
    if (!report.errors.empty())
        report.status = 3;
}

void judge_run_again(RunReport& report, const std::vector<ExpectRule>& rules)
{
    report.verdicts.clear();
    report.expectations.clear();
    report.ignored.clear();
    report.status = 0;
    report.expectationStatus = 0;
    judge_run(report, rules);
}
