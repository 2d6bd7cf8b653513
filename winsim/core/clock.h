// The machine's own clock (core/clock.cpp): the threads started with
// _beginthread are counted, since on that clock time moves on only when
// every thread of the process sleeps or has ended.
#pragma once

namespace winsim {

void ClockThreadStarted();
void ClockThreadEnded();

}  // namespace winsim
