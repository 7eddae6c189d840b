#pragma once
// The stack check's facts in a support capture: gravik --capture keeps this
// machine's STACK group beside the driver answers, and a replay shows the
// captured machine's group instead of this one's. Nothing else is kept: the
// group holds only what the document shows.
#include <optional>
#include <string>

struct Capture;

// Adds this machine's STACK group to the capture. The stack check defines it
// (stack/stack_capture.cpp): gravik links the stack check to write a capture
// and sees none of its headers.
void capture_stack_facts(Capture& capture);

// The STACK group, as compact JSON text, that a run replaying a capture
// shows: the captured group, or an ERROR that says why there is none.
// Nothing when no capture is being replayed (the variable that names it is
// not set).
std::optional<std::string> replayed_stack_group();
