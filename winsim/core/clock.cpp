// Time: Sleep and the tick count. By default they follow the host's clock.
// A machine whose machine.ini says "[clock] virtual=yes" keeps a clock of
// its own instead, for runs that are not about timing: a Sleep waits for no
// time at all, but for the other threads of the process. It returns at once
// when no other thread runs, and otherwise once every other one has ended
// or sleeps too; then the sleepers' time has passed together. A polling
// wait thus goes round once per thing another thread did, not once per
// slice of the host's time, and a run costs only what its work costs. The
// tick count is the host's clock plus all the time that Sleep has skipped.
#include "core/clock.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/machine.h"

namespace {

std::atomic<uint64_t> g_skipped_ms(0);
std::atomic<unsigned long long> g_checked_generation(0);
std::atomic<bool> g_virtual(false);

// The threads of the process (the first one and those _beginthread
// started that have not ended), how many of them sleep, and a count of the
// moments when all of them slept, which wakes the sleepers.
std::mutex g_mutex;
std::condition_variable g_wake;
int g_threads = 1;
int g_asleep = 0;
unsigned long g_moments = 0;

bool VirtualClock() {
  unsigned long long generation = winsim::MachineSettingsGeneration();
  // The setting is read again whenever the machine changes.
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

// With the lock held: when every thread sleeps, their time passes.
void WakeWhenAllSleepLocked() {
  if (g_asleep > 0 && g_asleep >= g_threads) {
    g_asleep = 0;
    g_moments++;
    g_wake.notify_all();
  }
}

void SleepOnMachineClock(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_skipped_ms.fetch_add(milliseconds, std::memory_order_relaxed);
  unsigned long moment = g_moments;
  g_asleep++;
  WakeWhenAllSleepLocked();
  g_wake.wait(lock, [moment] { return g_moments != moment; });
}

}  // namespace

namespace winsim {

void ClockThreadStarted() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_threads++;
}

void ClockThreadEnded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_threads--;
  WakeWhenAllSleepLocked();
}

void MachineSleep(DWORD milliseconds) {
  // An endless sleep stays endless on either clock.
  if (milliseconds != INFINITE && VirtualClock()) {
    SleepOnMachineClock(milliseconds);
    return;
  }
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

DWORD MachineTickCount() {
  return (DWORD)(HostMilliseconds() + g_skipped_ms.load(std::memory_order_relaxed));
}

}  // namespace winsim
