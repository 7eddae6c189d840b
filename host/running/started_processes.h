#pragma once
// The check processes checkhost has started and not yet reaped, so that a
// signal that ends checkhost (TERM, INT, HUP, QUIT) ends them too, with
// everything in their process groups, before checkhost dies by that signal.
#include <sys/types.h>

#include <csignal>

#include "ending_signals.h"

// EndingSignalsHeld (ending_signals.h) holds them back while a process
// forked meanwhile is registered before the handler can look for it.

// Installs the handlers; called once, before the first check starts.
void stop_checks_on_ending_signals();

// In a freshly forked check process: the signal dispositions and mask a
// check expects (checkhost's handlers and ignored SIGXFSZ are not its own),
// and its own end when checkhost goes, even by SIGKILL. parent is
// checkhost's pid, taken before the fork.
void enter_check_signals(pid_t parent);

// A check's process (the leader of its own group) from its fork to its reaping.
void note_started(pid_t process);
void note_reaped(pid_t process);
