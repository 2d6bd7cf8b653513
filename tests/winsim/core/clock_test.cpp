// The machine's clock: real time by default; with "[clock] virtual=yes"
// Sleep waits for nothing and moves the tick count on instead.
#include <time.h>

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

TEST(ClockSetting, IsCheckedLikeEveryOtherSetting) {
  std::map<std::string, std::string> values;
  std::string error;
  EXPECT_TRUE(winsim::ParseMachineSettings("[clock]\nvirtual=yes\n", &values, &error)) << error;
  EXPECT_EQ(values["clock.virtual"], "yes");
  EXPECT_FALSE(winsim::ParseMachineSettings("[clock]\nvirtual=maybe\n", &values, &error));
  EXPECT_NE(error.find("[clock] virtual=maybe"), std::string::npos) << error;
}

}  // namespace
