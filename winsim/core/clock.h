// The machine's clock, which Sleep waits on and the tick count reads. It is
// real time unless machine.ini says [clock] virtual=yes: then it is the
// machine's own, for runs that are not about timing. Sleep moves it on by
// the time asked and returns at once (letting other threads run), so a run
// costs only what its work costs. Each process's clock then runs as real
// time plus all that the process has slept.
#pragma once

#include "winsim/types.h"

namespace winsim {

// Milliseconds since the host started, plus what was slept on the
// machine's own clock; wraps around as GetTickCount does.
DWORD MachineTickCount();
void MachineSleep(DWORD milliseconds);

}  // namespace winsim
