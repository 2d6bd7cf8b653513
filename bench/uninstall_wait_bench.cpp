// The main thread's CPU time while the uninstall sequence waits for its
// notice thread and the control panel, against the wall time of the wait.
// Reported as the counter cpu_percent (the goal: under 0.5 % of a core).
// The panel stays open 2 s, so that the sequence's own steps (service,
// registry, thread start) weigh little against the wait itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "deploy/deploy.h"
#include "sequences/sequences.h"
#include "settings/settings.h"
#include "setup/setup.h"

namespace {

double Seconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A fresh machine whose control panel stays open for HOLD seconds.
std::string MakeMachine(double hold) {
  char pattern[] = "/tmp/winsim-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string error;
  winsim::MachineOptions options;
  if (!winsim::CreateMachine(dir, options, &error)) abort();
  std::string panel = dir + "/drives/C/WINNT/system32/rundll32.exe";
  std::ofstream(panel) << "#!/bin/sh\nsleep " << hold << "\n";
  chmod(panel.c_str(), 0755);
  setenv("WINSIM_MACHINE", dir.c_str(), 1);
  winsim::SetMachineDir(dir);
  return dir;
}

void Wait(benchmark::State &state, bool with_window) {
  std::string dir = MakeMachine(2.0);
  if (chdir((dir + "/drives/C").c_str()) != 0) abort();
  memset(&SetupSettings, 0, sizeof SetupSettings);
  LoadSetupSettings(GetModuleHandleA(NULL));
  PrepareInstallDir();
  BackgroundWindow = NULL;
  if (with_window) {
    RegisterBackgroundClass(GetModuleHandleA(NULL));
    CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT);
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::string answers = "OK";
    setenv("WINSIM_ANSWERS", answers.c_str(), 1);
    winsim::ResetInput();
    UninstallNoticeDone.store(false);
    double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    UninstallModem();
    cpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    wall += Seconds(CLOCK_MONOTONIC) - wall0;
  }
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  state.counters["wall_s"] = wall / (double)state.iterations();
  if (chdir("/") != 0) abort();
  std::string command = "rm -rf '" + dir + "'";
  if (system(command.c_str()) != 0) abort();
}

void BM_UninstallWaitNoWindow(benchmark::State &state) { Wait(state, false); }
void BM_UninstallWaitWithWindow(benchmark::State &state) { Wait(state, true); }

BENCHMARK(BM_UninstallWaitNoWindow)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UninstallWaitWithWindow)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
