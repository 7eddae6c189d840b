#include "running/check_order.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <new>

namespace {

std::optional<std::string_view> produced_group(const std::vector<CheckResult>& done, const std::string& name)
{
    for (const CheckResult& result : done)
        if (auto text = group_text(result, name))
            return text;
    return std::nullopt;
}

bool is_ready(const Check& check, const std::vector<CheckResult>& done)
{
    return std::all_of(check.requiredGroups.begin(), check.requiredGroups.end(),
                       [&](const std::string& group) { return produced_group(done, group).has_value(); });
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether the check's name mentions a group the target still lacks ("GPU" in
// gpu_backend_check): such checks are tried first as its suppliers.
bool may_supply(const Check& check, const Check& target, const std::vector<CheckResult>& done)
{
    for (const std::string& group : target.requiredGroups)
        if (!produced_group(done, group) && lower(check.name).find(lower(group)) != std::string::npos)
            return true;
    return false;
}

// The index of the next check to run among the waiting ones, or -1 when the
// run is complete.
long next_check(const std::vector<const Check*>& waiting, const Check* target, const std::vector<CheckResult>& done)
{
    long firstReady = -1;
    for (size_t i = 0; i < waiting.size(); ++i) {
        const Check& check = *waiting[i];
        if (&check == target || !is_ready(check, done))
            continue;
        if (target == nullptr || may_supply(check, *target, done))
            return static_cast<long>(i);
        if (firstReady < 0)
            firstReady = static_cast<long>(i);
    }
    if (target == nullptr)
        return firstReady >= 0 ? firstReady : (waiting.empty() ? -1 : 0);
    if (is_ready(*target, done) || firstReady < 0) {
        auto at = std::find(waiting.begin(), waiting.end(), target);
        return at == waiting.end() ? -1 : static_cast<long>(at - waiting.begin());
    }
    return firstReady;
}

} // namespace

std::string build_input(const std::vector<std::string>& required, const std::vector<CheckResult>& done,
                        std::vector<std::string>& missing)
{
    std::string input = "{";
    for (const std::string& group : required) {
        const auto text = produced_group(done, group);
        if (!text) {
            missing.push_back(group);
            continue;
        }
        JsonPtr name(json_object_new_string_len(group.data(), static_cast<int>(group.size())));
        if (input.size() > 1)
            input += ",";
        input += json_object_to_json_string_ext(name.get(), JSON_C_TO_STRING_PLAIN);
        input += ':';
        input += *text;
    }
    return input + "}";
}

std::vector<CheckResult> run_in_order(const std::vector<Check>& checks, const Check* target,
                                      const RunSettings& settings)
{
    std::vector<const Check*> waiting;
    for (const Check& check : checks)
        waiting.push_back(&check);
    // A check that can prepare starts now, if it is sure to run: its
    // preparation runs beside the checks that supply its input.
    std::map<const Check*, StartedCheck> started;
    for (const Check& check : checks)
        if (check.prepare != nullptr && (target == nullptr || &check == target))
            started.emplace(&check, start_check(check.entry, check.prepare, check.name, settings.workingDirectory));
    std::vector<CheckResult> done;
    for (long next; (next = next_check(waiting, target, done)) >= 0;) {
        const Check& check = *waiting[static_cast<size_t>(next)];
        waiting.erase(waiting.begin() + next);
        std::vector<std::string> missing;
        auto ahead = started.find(&check);
        try {
            std::string input = build_input(check.requiredGroups, done, missing);
            // Past the run's end a check is not started: it is an error of
            // its own, and the run still reports.
            if (settings.run.passed()) {
                if (ahead != started.end())
                    ahead->second = StartedCheck();
                done.push_back(failed_check(check, "The check was not started: " + settings.run.text() + " had run out"));
            } else {
                done.push_back(run_check(check, input, settings, ahead != started.end() ? &ahead->second : nullptr));
            }
        } catch (const std::bad_alloc& error) {
            // The memory is back once the input has gone: the check is an
            // error of its own and the run goes on.
            if (ahead != started.end())
                ahead->second = StartedCheck();
            done.push_back(failed_check(check, std::string("checkhost ran out of memory while it ran the check (") +
                                                   error.what() + ")"));
        }
        done.back().missingGroups = std::move(missing);
        if (&check == target)
            break;
    }
    return done;
}
