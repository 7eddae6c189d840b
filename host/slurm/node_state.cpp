#include "slurm/node_state.h"

#include <cctype>
#include <regex>
#include <sstream>

bool NodeStateRules::has_flag(const std::string& state, const char* flag)
{
    std::stringstream parts(state);
    std::string part;
    while (std::getline(parts, part, '+'))
        // DRAINED and DRAINING are DRAIN's forms in the state's first word.
        if (part == flag || (std::string(flag) == "DRAIN" && (part == "DRAINED" || part == "DRAINING")))
            return true;
    return false;
}

bool NodeStateRules::parse(const std::string& line, NodeState& node)
{
    static const std::regex kState(R"((^| )State=(\S+))");
    // The reason runs to the "[user@2026-12-18T05:23:16]" that Slurm adds.
    static const std::regex kReason(R"( Reason=(.*?) \[[^\]\s]*@[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]+\])");
    std::smatch found;
    if (!std::regex_search(line, found, kState))
        return false;
    node.state = found[2];
    node.reason.clear();
    if (std::regex_search(line, found, kReason))
        node.reason = found[1];
    else if (const size_t at = line.find(" Reason="); at != std::string::npos)
        node.reason = line.substr(at + 8, line.find('\n', at) - at - 8);
    return true;
}

std::string NodeStateRules::reason(const std::string& cause)
{
    std::string text = std::string(kDrainPrefix) + " ";
    for (size_t i = 0; i < cause.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(cause[i]);
        // An apostrophe inside a word ("the run's time") keeps its meaning
        // as U+2019, which no shell or parser reads as a quote.
        if (c == '\'' && i > 0 && i + 1 < cause.size() && std::isalnum(static_cast<unsigned char>(cause[i - 1])) &&
            std::isalnum(static_cast<unsigned char>(cause[i + 1]))) {
            text += "\xe2\x80\x99";
            continue;
        }
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`')
            c = ' ';
        if (c == ' ' && (text.empty() || text.back() == ' '))
            continue;
        text += static_cast<char>(c);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (text.size() <= kReasonBytes)
        return text;
    size_t cut = kReasonBytes - 3;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

NodeAction NodeStateRules::decide(const NodeState& node, bool drain, bool healthy, const std::string& reason)
{
    const bool ours = node.reason.rfind(kDrainPrefix, 0) == 0;
    // Someone else's drain or down (an admin's maintenance, Slurm's own
    // "Not responding" or "Kill task failed"): never ours to change.
    const bool held = has_flag(node.state, "DRAIN") || has_flag(node.state, "DOWN") || has_flag(node.state, "FAIL") ||
                      !node.reason.empty();
    if (held && !ours)
        return NodeAction::LeaveAlone;
    if (drain)
        return ours && has_flag(node.state, "DRAIN") && node.reason == reason ? NodeAction::None : NodeAction::Drain;
    if (healthy && ours && has_flag(node.state, "DRAIN") && !has_flag(node.state, "DOWN"))
        return NodeAction::Resume;
    return NodeAction::None;
}
