// The stack check's part of a support capture (capture/stack_replay.h).
#include "capture_file.h"
#include "stack_document.h"
#include "stack_replay.h"

void capture_stack_facts(Capture& capture) { capture.stack = stack_group_text(); }
