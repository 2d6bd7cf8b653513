// The answers a run is given: the input events for whatever box or dialog
// is open, and the run's own position in them.
#pragma once

#include <string>

namespace winsim {

// Input events are taken in order from WINSIM_ANSWERS (comma-separated),
// shared with child processes; without WINSIM_ANSWERS they are read from
// the terminal, one per line, after PROMPT is shown (core/terminal.h).
// Both are a person's UTF-8; the event comes in the machine's code page.
// Returns false when no event is left. The position is the run's own: the
// first process of a run keeps it in a file of its own and hands it to the
// programs it starts (ShareInputWithChildren), so runs at once on one
// machine never take each other's events. A position that cannot be kept
// ends the run (exit code 4): no event is given twice.
bool NextInputEvent(const std::string &prompt, std::string *event);
// Before a child process starts: makes sure the run's position exists and
// WINSIM_INPUT_CURSOR names it, so that parent and child go on together.
void ShareInputWithChildren();
// Starts the events again from the first (tests that set WINSIM_ANSWERS anew).
void ResetInput();
// Ends the run because a box waits for an answer that will never come.
[[noreturn]] void InputExhausted(const std::string &waiting_for);
// Lets go of the run's position as this process ends: the process that
// made it removes it.
void ReleaseRunPosition();

}  // namespace winsim
