#pragma once
// What the stack check's facts settle in the verdict of the GPU check and of
// the rules. A backend that finds no driver where the bus has no GPU for it
// is no fault of this host: the finding is held at INFO with that reason.
// A failure that the stack check's Cause explains is that Cause's: held in
// its own check, it raises the Cause's status instead, so that one cause is
// one finding in the Cause's words.
#include "verdict/run_report.h"

// Holds the GPU check's findings that the bus settles or the Cause
// explains, raises the Cause, and marks the unmet rules that the Cause
// explains. After the checks and rules are judged; the caller settles the
// run's status again.
void settle_by_stack(RunReport& report);

// The stack check's Cause as the verdict holds it: null without one, or
// while it is INFO or accepted.
const Finding* standing_cause(const RunReport& report);
