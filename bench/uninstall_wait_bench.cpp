// The CPU of the main thread while the uninstall sequence waits for its
// notice thread and the control panel (Sleep(10) and a direct paint, round
// after round), against a bare loop of 10 ms nanosleeps on the same thread,
// measured alternately in the same run: with the background window and
// without it (uninstall mode). Each side's figure is its CPU time over the
// wall time it covers; the ratio compares the two.
//
// The wait is timed from the moment the control panel starts until it ends:
// the panel stand-in tells both moments through a FIFO, and a watching
// thread reads the main thread's CPU clock at each. Between them the main
// thread does nothing but wait (the service is already removed, the entry
// and the shortcut not yet), so the sequence's other steps are not counted.
//
//   build/host/bench/uninstall_wait_bench [--rounds=N]
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "deploy/deploy.h"
#include "paired.h"
#include "sequences/sequences.h"
#include "settings/settings.h"
#include "setup/setup.h"

namespace {

// How long the control panel stays open, in seconds.
const double kHold = 1.0;

std::string g_dir;
std::string g_fifo;

// A fresh machine whose control panel announces its start and its end on
// the FIFO and stays open kHold seconds in between.
void MakeMachine() {
  char pattern[] = "/tmp/winsim-bench-XXXXXX";
  g_dir = mkdtemp(pattern);
  std::string error;
  if (!winsim::CreateMachine(g_dir, winsim::MachineOptions(), &error)) abort();
  g_fifo = g_dir + "/panel.fifo";
  if (mkfifo(g_fifo.c_str(), 0600) != 0) abort();
  std::string panel = g_dir + "/drives/C/WINNT/system32/rundll32.exe";
  std::ofstream(panel) << "#!/bin/sh\necho start > '" << g_fifo << "'\nsleep " << kHold
                       << "\necho end > '" << g_fifo << "'\n";
  chmod(panel.c_str(), 0755);
  setenv("WINSIM_MACHINE", g_dir.c_str(), 1);
  winsim::SetMachineDir(g_dir);
}

// Blocks until the panel writes its next line and has closed the FIFO.
void AwaitPanel() {
  int fd = open(g_fifo.c_str(), O_RDONLY);
  if (fd < 0) abort();
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

double ThreadCpu(clockid_t clock) { return paired::Clock(clock); }

// One uninstallation; returns the main thread's CPU share while it waits.
double ProgramWait() {
  setenv("WINSIM_ANSWERS", "OK", 1);
  winsim::ResetInput();
  UninstallNoticeDone.store(false);
  clockid_t main_clock;
  if (pthread_getcpuclockid(pthread_self(), &main_clock) != 0) abort();
  double cpu = 0, wall = 0;
  std::atomic<int> signals(0);
  std::thread watcher([&] {
    AwaitPanel();
    double wall0 = paired::WallSeconds(), cpu0 = ThreadCpu(main_clock);
    signals++;
    AwaitPanel();
    cpu = ThreadCpu(main_clock) - cpu0;
    wall = paired::WallSeconds() - wall0;
    signals++;
  });
  UninstallModem();
  // The panel has ended, so both its signals are in the FIFO. Should it
  // never have run, the watcher is let go and the run ends with an error.
  for (int i = 0; i < 2000 && signals.load() < 2; i++) usleep(1000);
  bool told = signals.load() == 2;
  while (signals.load() < 2) {
    int fd = open(g_fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    usleep(1000);
  }
  watcher.join();
  if (!told) {
    fprintf(stderr, "the control panel did not report its start and end\n");
    exit(1);
  }
  return wall > 0 ? cpu / wall : 0;
}

// The bare loop for about as long as the panel stays open; its CPU share.
// It counts its rounds rather than reading the clock at each: the program's
// loop reads no clock, and a clock read after each sleep costs the thread
// a little too.
double BareWait() {
  const int rounds = (int)(kHold * 100);
  double wall0 = paired::WallSeconds(), cpu0 = paired::ThreadCpuSeconds();
  for (int i = 0; i < rounds; i++) {
    struct timespec ts = {0, 10 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  return (paired::ThreadCpuSeconds() - cpu0) / (paired::WallSeconds() - wall0);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = paired::RoundsArgument(argc, argv, 15);
  MakeMachine();
  if (chdir((g_dir + "/drives/C").c_str()) != 0) abort();
  memset(&SetupSettings, 0, sizeof SetupSettings);
  LoadSetupSettings(GetModuleHandleA(NULL));
  PrepareInstallDir();
  RegisterBackgroundClass(GetModuleHandleA(NULL));

  paired::Figure no_window("uninstall_wait_no_window", 1.1);
  // The window's wait paints every 10 ms, and that paint runs cold after
  // each sleep: even with every call of the idle paint returning at once the
  // ratio is 1.15-1.18, so the wait with the window is held to 1.35.
  paired::Figure window("uninstall_wait_window", 1.35);
  BackgroundWindow = NULL;
  paired::Alternate(&no_window, rounds, BareWait, ProgramWait);
  if (!CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT)) abort();
  paired::Alternate(&window, rounds, BareWait, ProgramWait);

  printf("CPU share of a core while waiting (%%); the base is a bare 10 ms nanosleep loop\n");
  paired::PrintDetail(no_window, "%", 100);
  paired::PrintDetail(window, "%", 100);
  if (chdir("/") != 0) abort();
  std::string command = "rm -rf '" + g_dir + "'";
  if (system(command.c_str()) != 0) abort();
  return paired::PrintSummary({&no_window, &window});
}
