/*
 * Extends a summary with the one problem that best explains the rest, and raises the status to
 * that of the worst. Problems must arrive ordered from the lowest layer up, since the first of the
 * worst is chosen.
 */
#include "stack_cause.h"

#include <algorithm>
#include <cctype>

Cause explain(const std::string& summary, const Problems& problems)
{
    Cause cause{kInfo, summary};
    for (const Problem& problem : problems)
        cause.status = std::max(cause.status, problem.status);
    if (cause.status == kInfo)
        return cause;
    // The first of the worst, in the order of the layers from the bus up: a
    // lower layer's fault explains the ones above it.
    const auto first = std::find_if(problems.begin(), problems.end(),
                                    [&](const Problem& problem) { return problem.status == cause.status; });
    cause.problem = first - problems.begin();
    std::vector<std::string> subjects;
    // Problems that differ only in subject are told as one, each subject named once.
    for (const Problem& problem : problems)
        if (problem.status == first->status && problem.what == first->what && problem.remedy == first->remedy &&
            std::find(subjects.begin(), subjects.end(), problem.subject) == subjects.end())
            subjects.push_back(problem.subject);
    // The remedy follows a colon inside the sentence, so it loses its full stop and its capital.
    std::string remedy = first->remedy;
    if (!remedy.empty() && remedy.back() == '.')
        remedy.pop_back();
    if (!remedy.empty())
        remedy[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(remedy[0])));
    std::string what = first->what;
    // Two subjects turn "is missing" into "are missing"; the blank stays.
    if (subjects.size() > 1 && what.compare(0, 3, "is ") == 0)
        what.replace(0, 2, "are");
    std::string problem = joined(subjects) + " " + what;
    if (!remedy.empty())
        problem += ": " + remedy;
    // A capital is needed only when no summary comes before the problem.
    if (cause.sentence.empty())
        problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    cause.sentence += (cause.sentence.empty() ? "" : "; ") + problem;
    return cause;
}
