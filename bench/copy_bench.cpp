// CopyFileA on a winsim machine against a plain host copy of the same files:
// a driver package of seven small files and one large file, each onto
// destinations that exist (a reinstallation) and onto new ones (a first
// installation).
//
// The host copy is what cp does for one file and nothing more: open the
// source, open the destination (O_CREAT | O_TRUNC), copy_file_range until it
// reports the end (a plain read/write loop with a 128 KiB buffer where the
// file system has no in-kernel copy), close both. It copies the same source
// files onto the same host files as CopyFileA, so both pay the same
// directories, names and file system.
//
// Each figure is the ratio of the two sides measured in the same run: in
// every round the two sides copy the set in turn several times, which side
// goes first alternating, and the round's ratio is winsim's total time over
// the host's. What making
// a file costs depends on the file system's recent history, which the copies
// themselves keep changing; alternating inside each round gives both sides
// the same history. The figures are the median, least and greatest ratio of
// the rounds.
//
// With --check-fairness both sides make the host copy: every figure should
// then be about 1.0, or the pairing favours one side.
//
//   build/host/bench/copy_bench [--rounds[=]N] [--figure NAME] [--check-fairness]
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/builder.h"
#include "core/machine.h"
#include "winsim.h"

namespace {

struct PackageFile {
  const char *name;
  size_t size;
};
// Sizes of the kind a modem driver package has.
const PackageFile kPackage[] = {
    {"qiv.sys", 38 * 1024},      {"Mdmqiv40.inf", 9 * 1024}, {"qiv50.sys", 41 * 1024},
    {"mdmqiv50.inf", 11 * 1024}, {"corvaneq.cat", 6 * 1024}, {"installer.exe", 24 * 1024},
    {"qivtool.exe", 52 * 1024},
};
const size_t kLargeSize = (size_t)64 << 20;

// One machine for the whole run, with the package in C:\TEMP\pkg.
struct Setup {
  std::string dir;
  Setup() {
    char pattern[] = "/tmp/winsim-bench-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    std::string error;
    if (!winsim::CreateMachine(dir, winsim::MachineOptions(), &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    setenv("WINSIM_MACHINE", dir.c_str(), 1);
    winsim::SetMachineDir(dir);
    mkdir((dir + "/drives/C/TEMP/pkg").c_str(), 0755);
    for (const PackageFile &file : kPackage) Write(OnC(std::string("TEMP/pkg/") + file.name), file.size);
    Write(OnC("TEMP/pkg/large.bin"), kLargeSize);
  }
  ~Setup() {
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  // The host file behind C:\RELATIVE ("\" written as "/").
  std::string OnC(const std::string &relative) const { return dir + "/drives/C/" + relative; }
  static void Write(const std::string &path, size_t size) {
    std::string content(size, 0);
    for (size_t i = 0; i < size; i++) content[i] = (char)(i * 131 + i / 4096);
    if (!winsim::WriteFileAtomic(path, content)) abort();
  }
};

bool HostCopy(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  bool kernel_copy = true;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, (size_t)1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    kernel_copy = false;
    ok = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    break;
  }
  if (ok && !kernel_copy) {
    static char buffer[128 * 1024];
    for (;;) {
      ssize_t r = read(in, buffer, sizeof buffer);
      if (r <= 0) {
        ok = r == 0;
        break;
      }
      if (write(out, buffer, (size_t)r) != r) {
        ok = false;
        break;
      }
    }
  }
  close(in);
  return close(out) == 0 && ok;
}

// One set of copies, as both sides make them: Windows names for CopyFileA,
// the host files behind them for the host copy.
struct Copies {
  std::vector<std::pair<std::string, std::string>> windows, host;
};

Copies MakeCopies(const Setup &setup, const std::vector<std::string> &names, const char *windows_dir,
                  const char *host_dir) {
  Copies copies;
  for (const std::string &name : names) {
    copies.windows.emplace_back("C:\\TEMP\\pkg\\" + name, std::string(windows_dir) + "\\" + name);
    copies.host.emplace_back(setup.OnC("TEMP/pkg/" + name), setup.OnC(std::string(host_dir) + "/" + name));
  }
  return copies;
}

enum Side { kWinsim = 0, kHost = 1 };
bool g_fairness_check = false;  // the winsim side makes the host copy too

// Seconds that one copy of the set by SIDE takes, onto new destinations
// (removed first, untimed) when FRESH.
double TimeCopies(Side side, const Copies &copies, bool fresh) {
  if (fresh)
    for (const auto &copy : copies.host) unlink(copy.second.c_str());
  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if (side == kWinsim && !g_fairness_check) {
    for (const auto &copy : copies.windows)
      ok = CopyFileA(copy.first.c_str(), copy.second.c_str(), FALSE) && ok;
  } else {
    for (const auto &copy : copies.host) ok = HostCopy(copy.first, copy.second) && ok;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    fprintf(stderr, "copy_bench: a copy failed\n");
    exit(1);
  }
  return seconds;
}

struct Figure {
  const char *name;
  const char *what;
  double goal;
  std::vector<double> ratios;
  std::vector<double> winsim_seconds, host_seconds;  // per copy of the set
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Measure(Figure *figure, const Copies &copies, int rounds, int repeat, bool fresh) {
  // One copy each way first, unmeasured: the first copies make the
  // destinations and warm what either side keeps.
  TimeCopies(kWinsim, copies, fresh);
  TimeCopies(kHost, copies, fresh);
  for (int round = 0; round < rounds; round++) {
    // The two sides take turns copy by copy, the first of each pair
    // alternating, so that both meet the same load and the same history.
    double seconds[2] = {0, 0};
    for (int r = 0; r < repeat; r++) {
      Side order[2] = {kWinsim, kHost};
      if ((round + r) % 2) std::swap(order[0], order[1]);
      for (Side side : order) seconds[side] += TimeCopies(side, copies, fresh);
    }
    figure->ratios.push_back(seconds[kWinsim] / seconds[kHost]);
    figure->winsim_seconds.push_back(seconds[kWinsim] / repeat);
    figure->host_seconds.push_back(seconds[kHost] / repeat);
  }
  std::vector<double> sorted = figure->ratios;
  std::sort(sorted.begin(), sorted.end());
  printf("%-20s %s\n", figure->name, figure->what);
  printf("%-20s   winsim %.1f us, host %.1f us (medians per set); ratio median %.3f, min %.3f, "
         "max %.3f over %d rounds\n",
         "", Median(figure->winsim_seconds) * 1e6, Median(figure->host_seconds) * 1e6,
         Median(figure->ratios), sorted.front(), sorted.back(), rounds);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 31;
  const char *only = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--rounds") && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      rounds = atoi(argv[++i]);
    } else if (!strncmp(argv[i], "--rounds=", 9) && atoi(argv[i] + 9) > 0) {
      rounds = atoi(argv[i] + 9);
    } else if (!strcmp(argv[i], "--figure") && i + 1 < argc) {
      only = argv[++i];
    } else if (!strcmp(argv[i], "--check-fairness")) {
      g_fairness_check = true;
    } else {
      fprintf(stderr, "usage: copy_bench [--rounds N] [--figure NAME] [--check-fairness]\n");
      return 2;
    }
  }
  if (g_fairness_check) printf("fairness check: both sides make the host copy\n");
  Setup setup;
  std::vector<std::string> package;
  for (const PackageFile &file : kPackage) package.push_back(file.name);
  Copies onto_existing = MakeCopies(setup, package, "C:\\WINNT\\system32\\drivers", "WINNT/system32/drivers");
  Copies onto_new = MakeCopies(setup, package, "C:\\WINNT\\inf", "WINNT/inf");
  Copies large_existing = MakeCopies(setup, {"large.bin"}, "C:\\WINNT", "WINNT");
  Copies large_new = MakeCopies(setup, {"large.bin"}, "C:\\WINNT\\inf", "WINNT/inf");

  Figure figures[] = {
      {"copy_new", "the 7-file package onto new destinations (CopyFileA / host copy)", 1.2, {}, {}, {}},
      {"copy_existing", "the 7-file package onto existing destinations (CopyFileA / host copy)", 1.0,
       {}, {}, {}},
      {"copy_large_new", "a 64 MiB file onto a new destination (CopyFileA / host copy)", 1.2, {}, {}, {}},
      {"copy_large_existing", "a 64 MiB file onto an existing destination (CopyFileA / host copy)",
       1.0, {}, {}, {}},
  };
  const Copies *copies[] = {&onto_new, &onto_existing, &large_new, &large_existing};
  for (int i = 0; i < 4; i++) {
    if (only && strcmp(only, figures[i].name) != 0) continue;
    bool large = i >= 2, fresh = i % 2 == 0;
    Measure(&figures[i], *copies[i], large ? std::max(5, rounds / 3) : rounds, large ? 1 : 20, fresh);
  }
  for (Figure &figure : figures) {
    if (figure.ratios.empty()) continue;
    std::vector<double> sorted = figure.ratios;
    std::sort(sorted.begin(), sorted.end());
    printf("figure %s%s: %.2f x (min %.2f, max %.2f; goal <= %.1f)\n", figure.name,
           g_fairness_check ? "_fairness" : "", Median(figure.ratios), sorted.front(),
           sorted.back(), g_fairness_check ? 1.0 : figure.goal);
  }
  return 0;
}
