// Time: Sleep and the tick count. By default they follow the host's clock.
// A machine whose machine.ini says "[clock] virtual=yes" keeps a clock of
// its own instead: Sleep moves it on by the time asked and only lets the
// other threads run, so that a run that is not about timing costs only
// what its work costs. The tick count is then the host's clock plus all
// the time that Sleep has skipped in this process.
#include <sched.h>
#include <time.h>

#include <atomic>

#include "core/machine.h"
#include "winsim/kernel.h"

namespace {

std::atomic<uint64_t> g_skipped_ms(0);
std::atomic<unsigned long long> g_checked_generation(0);
std::atomic<bool> g_virtual(false);

bool VirtualClock() {
  unsigned long long generation = winsim::MachineSettingsGeneration();
  // Generation 0 is never a machine's: the setting is read at the first call.
  if (g_checked_generation.load(std::memory_order_acquire) != generation + 1) {
    g_virtual.store(winsim::ConfigBool("clock", "virtual", false), std::memory_order_relaxed);
    g_checked_generation.store(generation + 1, std::memory_order_release);
  }
  return g_virtual.load(std::memory_order_relaxed);
}

uint64_t HostMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

}  // namespace

void WINAPI Sleep(DWORD milliseconds) {
  // An endless sleep stays endless on either clock.
  if (milliseconds != INFINITE && VirtualClock()) {
    g_skipped_ms.fetch_add(milliseconds, std::memory_order_relaxed);
    sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

DWORD WINAPI GetTickCount(void) {
  return (DWORD)(HostMilliseconds() + g_skipped_ms.load(std::memory_order_relaxed));
}
