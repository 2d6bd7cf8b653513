// The machine's clock: real time by default; with "[clock] virtual=yes"
// Sleep waits for nothing and moves the tick count on instead.
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <map>
#include <string>

#include "core/machine.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

using ClockTest = testsupport::MachineTest;

double HostSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST_F(ClockTest, ByDefaultSleepWaitsTheTimeAskedOnTheHostsClock) {
  double start = HostSeconds();
  DWORD ticks = GetTickCount();
  Sleep(60);
  EXPECT_GE(HostSeconds() - start, 0.059);
  EXPECT_GE(GetTickCount() - ticks, 59u);
}

TEST_F(ClockTest, AVirtualClockSkipsTheWaitAndTheTickCountFollowsIt) {
  SetConfig("clock", "virtual", "yes");
  double start = HostSeconds();
  DWORD ticks = GetTickCount();
  Sleep(1000);
  Sleep(1000);
  Sleep(0);
  double waited = HostSeconds() - start;
  DWORD moved = GetTickCount() - ticks;
  EXPECT_LT(waited, 0.5) << "no real waiting";
  EXPECT_GE(moved, 2000u);
  EXPECT_LT(moved, 2000u + 500u);
}

// A worker of the program's kind: it works without sleeping (a box, a
// child process) for a while of the host's time, then sets its flag.
std::atomic<bool> g_worker_done(false);
void __cdecl BusyWorker(void *) {
  usleep(80 * 1000);
  g_worker_done.store(true);
  _endthread();
}
std::atomic<int> g_worker_sleeps(0);
void __cdecl SleepingWorker(void *) {
  for (int i = 0; i < 3; i++) {
    Sleep(5);
    g_worker_sleeps++;
  }
  g_worker_done.store(true);
}

TEST_F(ClockTest, OnTheMachineClockAPollingWaitGoesRoundOncePerEndOfTheOtherThread) {
  SetConfig("clock", "virtual", "yes");
  g_worker_done.store(false);
  ASSERT_NE(_beginthread(BusyWorker, 0, nullptr), (uintptr_t)-1);
  int rounds = 0;
  while (!g_worker_done.load()) {
    Sleep(10);
    rounds++;
  }
  EXPECT_EQ(rounds, 1) << "the sleep lasted until the worker had ended";
}

TEST_F(ClockTest, ThreadsThatAllSleepGoOnTogether) {
  SetConfig("clock", "virtual", "yes");
  g_worker_done.store(false);
  g_worker_sleeps.store(0);
  ASSERT_NE(_beginthread(SleepingWorker, 0, nullptr), (uintptr_t)-1);
  int rounds = 0;
  while (!g_worker_done.load() && rounds < 100) {
    Sleep(10);
    rounds++;
  }
  EXPECT_TRUE(g_worker_done.load());
  EXPECT_EQ(g_worker_sleeps.load(), 3);
  EXPECT_LE(rounds, 4);
  // The worker has ended: a sleep of the first thread alone passes at once.
  for (int i = 0; i < 100 && !g_worker_done.load(); i++) usleep(1000);
  usleep(20 * 1000);
  double start = HostSeconds();
  Sleep(500);
  EXPECT_LT(HostSeconds() - start, 0.25);
}

// The times of messages are read on the same clock as the tick count.
TEST_F(ClockTest, MessagesAreStampedOnTheMachinesClock) {
  SetConfig("clock", "virtual", "yes");
  Sleep(3600 * 1000);
  DWORD before = GetTickCount();
  PostQuitMessage(0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DWORD after = GetTickCount();
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_LE(msg.time - before, after - before);
}

TEST(ClockSetting, IsCheckedLikeEveryOtherSetting) {
  std::map<std::string, std::string> values;
  std::string error;
  EXPECT_TRUE(winsim::ParseMachineSettings("[clock]\nvirtual=yes\n", &values, &error)) << error;
  EXPECT_EQ(values["clock.virtual"], "yes");
  EXPECT_FALSE(winsim::ParseMachineSettings("[clock]\nvirtual=maybe\n", &values, &error));
  EXPECT_NE(error.find("[clock] virtual=maybe"), std::string::npos) << error;
}

}  // namespace
