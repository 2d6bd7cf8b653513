#include "core/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>

#include "core/machine.h"

namespace winsim {

namespace {

// What this process has slept on the machine's own clock.
std::atomic<uint64_t> g_slept_ms{0};

// Whether the machine runs on its own clock: read again only when the
// machine's settings change.
bool VirtualClock() {
  thread_local unsigned long long generation = 0;
  thread_local bool on = false;
  unsigned long long now = MachineSettingsGeneration();
  if (generation != now) {
    on = ConfigBool("clock", "virtual", false);
    generation = now;
  }
  return on;
}

uint64_t RealMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

}  // namespace

DWORD MachineTickCount() { return (DWORD)(RealMilliseconds() + g_slept_ms.load()); }

void MachineSleep(DWORD milliseconds) {
  if (VirtualClock()) {
    g_slept_ms.fetch_add(milliseconds);
    sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace winsim
