// The machine's clock, which Sleep waits on and the tick count and the
// message times read (core/clock.cpp). It is the host's clock unless
// machine.ini says [clock] virtual=yes: then it is the machine's own, for
// runs that are not about timing, and a Sleep waits for the other threads of
// the process rather than for time. The threads started with _beginthread
// are counted for it.
#pragma once

#include "winsim/types.h"

namespace winsim {

// Milliseconds since the host started, plus what Sleep skipped on the
// machine's own clock; wraps around as GetTickCount does.
DWORD MachineTickCount();
void MachineSleep(DWORD milliseconds);

void ClockThreadStarted();
void ClockThreadEnded();

}  // namespace winsim
