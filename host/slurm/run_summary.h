#pragma once
// What the Slurm mode takes from checkhost's --json line: the run's status,
// the line --brief prints, and the GPUs on the bus from the stack check's
// STACK document.
#include <string>

#include "slurm/gres_judge.h"

struct RunSummary {
    int status = 3;    // 0 OK, 1 WARNING, 2 FAIL, 3 ERROR
    std::string brief; // the status word first
    // The first FAIL, for a run whose worst is an ERROR: "CHECK: PATH:
    // MESSAGE" or "Expectations: FILE:LINE: MESSAGE"; empty for none.
    std::string firstFail;
    SeenBus bus;
};

class RunSummaryReader {
public:
    // False when the text is not checkhost's line (then nothing is set).
    static bool read(const std::string& text, RunSummary& summary);
};
