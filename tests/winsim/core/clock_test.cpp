// The machine's clock: real time by default, so that what is about timing
// keeps it; with [clock] virtual=yes, Sleep moves the machine's own clock
// on and waits for nothing.
#include <chrono>
#include <thread>

#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

class ClockTest : public testsupport::MachineTest {
 protected:
  // Real milliseconds that Sleep(MILLISECONDS) takes, and how far the tick
  // count moves meanwhile.
  void TimeSleep(DWORD milliseconds, double *real_ms, DWORD *ticks) {
    DWORD before = GetTickCount();
    auto start = std::chrono::steady_clock::now();
    Sleep(milliseconds);
    *real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    *ticks = GetTickCount() - before;
  }
};

TEST_F(ClockTest, SleepWaitsInRealTimeUnlessTheMachineRunsOnItsOwnClock) {
  double real_ms = 0;
  DWORD ticks = 0;
  TimeSleep(60, &real_ms, &ticks);
  EXPECT_GE(real_ms, 60.0);
  EXPECT_GE(ticks, 59u);  // the tick count is whole milliseconds

  SetConfig("clock", "virtual", "yes");
  // An hour on the machine's clock: were it waited for, the test would
  // never end.
  TimeSleep(3600 * 1000, &real_ms, &ticks);
  EXPECT_LT(real_ms, 10 * 1000.0);
  EXPECT_GE(ticks, 3600u * 1000u);
  EXPECT_LT(ticks, 3600u * 1000u + 10 * 1000u);
  // Between sleeps the clock goes on as real time does.
  DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(GetTickCount() - before, 29u);

  SetConfig("clock", "virtual", "no");
  TimeSleep(60, &real_ms, &ticks);
  EXPECT_GE(real_ms, 60.0);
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

}  // namespace
