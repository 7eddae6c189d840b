#pragma once
// A node as scontrol shows it (`scontrol show node -o NAME`), and what the
// Slurm mode may do to it: drain it with its own reason, resume only a drain
// whose reason carries its prefix, and leave every other drain or down
// state as it stands.
#include <string>

// Every reason this program sets starts with it.
constexpr const char* kDrainPrefix = "gpu-stack:";
// Slurm keeps a longer reason, but sinfo, squeue and people read short ones.
constexpr size_t kReasonBytes = 256;

struct NodeState {
    std::string state;  // "IDLE+DRAIN", "DOWN+NOT_RESPONDING", ...
    std::string reason; // without the "[user@time]" Slurm adds; empty for none
};

enum class NodeAction { None, Drain, Resume, LeaveAlone };

class NodeStateRules {
public:
    // False when the line holds no State=.
    static bool parse(const std::string& line, NodeState& node);
    // "gpu-stack: " and the text, with no quote, control character or
    // newline (an apostrophe inside a word becomes U+2019), blanks run
    // together, cut to kReasonBytes on a UTF-8 boundary.
    static std::string reason(const std::string& cause);
    // What to do, given whether the node is to be drained now (its run
    // reached the threshold) or known to be healthy (neither: leave it).
    static NodeAction decide(const NodeState& node, bool drain, bool healthy, const std::string& reason);
    // Whether the state holds the flag (DRAIN in "MIXED+DRAIN").
    static bool has_flag(const std::string& state, const char* flag);
};
