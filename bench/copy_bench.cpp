// CopyFileA on a winsim machine against a plain host copy of the same
// files: a driver package of small files, and one large file, each onto
// destinations that exist (a reinstallation) and onto new ones (a first
// installation).
//
// The host copy is what cp does for one file and nothing more: open the
// source, open the destination (O_CREAT | O_TRUNC), copy_file_range until it
// reports the end (a plain read/write loop with a 128 KiB buffer where the
// file system has no in-kernel copy), close both. It copies the same source
// files onto the same host files as the CopyFileA benchmark beside it, so
// both pay the same directories, names and file system.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
    for (const PackageFile &file : kPackage) Write(Source(file.name), file.size);
    Write(Source("large.bin"), kLargeSize);
  }
  ~Setup() {
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string Source(const std::string &name) const { return dir + "/drives/C/TEMP/pkg/" + name; }
  // The host file behind C:\RELATIVE ("\" written as "/").
  std::string OnC(const std::string &relative) const { return dir + "/drives/C/" + relative; }
  static void Write(const std::string &path, size_t size) {
    std::string content(size, 0);
    for (size_t i = 0; i < size; i++) content[i] = (char)(i * 131 + i / 4096);
    if (!winsim::WriteFileAtomic(path, content)) abort();
  }
};

Setup &TheSetup() {
  static Setup setup;
  return setup;
}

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

void BM_CopyFileA_Package(benchmark::State &state) {
  TheSetup();
  std::vector<std::pair<std::string, std::string>> copies;
  for (const PackageFile &file : kPackage)
    copies.emplace_back(std::string("C:\\TEMP\\pkg\\") + file.name,
                        std::string("C:\\WINNT\\system32\\drivers\\") + file.name);
  for (auto _ : state) {
    for (const auto &copy : copies)
      if (!CopyFileA(copy.first.c_str(), copy.second.c_str(), FALSE)) state.SkipWithError("copy failed");
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)copies.size());
}

void BM_HostCopy_Package(benchmark::State &state) {
  Setup &setup = TheSetup();
  std::vector<std::pair<std::string, std::string>> copies;
  for (const PackageFile &file : kPackage)
    copies.emplace_back(setup.Source(file.name), setup.OnC(std::string("WINNT/system32/drivers/") + file.name));
  for (auto _ : state) {
    for (const auto &copy : copies)
      if (!HostCopy(copy.first, copy.second)) state.SkipWithError("copy failed");
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)copies.size());
}

// The same copies onto destinations that do not exist yet, as on a first
// installation. What making a file costs depends on the file system's
// recent history, which the benchmark itself keeps changing (a file system
// without a journal, for one, passes over every inode freed in the last
// minute when it makes a file). So each round of either benchmark removes
// the destinations and copies the package both ways, alternating which
// goes first, and reports the time of its own side; the counter winsim/host
// is the ratio of the two sides' times over the same rounds.
enum class Side { kWinsim, kHost };

void PackageFreshRounds(benchmark::State &state, Side timed) {
  Setup &setup = TheSetup();
  std::vector<std::pair<std::string, std::string>> windows_copies, host_copies;
  for (const PackageFile &file : kPackage) {
    windows_copies.emplace_back(std::string("C:\\TEMP\\pkg\\") + file.name,
                                std::string("C:\\WINNT\\inf\\") + file.name);
    host_copies.emplace_back(setup.Source(file.name), setup.OnC(std::string("WINNT/inf/") + file.name));
  }
  double total[2] = {0, 0};  // seconds, by Side
  unsigned round = 0;
  for (auto _ : state) {
    Side order[2] = {Side::kWinsim, Side::kHost};
    if (round++ % 2) std::swap(order[0], order[1]);
    for (Side side : order) {
      for (const auto &copy : host_copies) unlink(copy.second.c_str());
      bool ok = true;
      auto start = std::chrono::steady_clock::now();
      if (side == Side::kWinsim) {
        for (const auto &copy : windows_copies)
          ok = CopyFileA(copy.first.c_str(), copy.second.c_str(), FALSE) && ok;
      } else {
        for (const auto &copy : host_copies) ok = HostCopy(copy.first, copy.second) && ok;
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      total[(int)side] += seconds;
      if (side == timed) state.SetIterationTime(seconds);
      if (!ok) state.SkipWithError("copy failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)windows_copies.size());
  if (total[(int)Side::kHost] > 0)
    state.counters["winsim/host"] = total[(int)Side::kWinsim] / total[(int)Side::kHost];
}

void BM_CopyFileA_PackageFresh(benchmark::State &state) { PackageFreshRounds(state, Side::kWinsim); }
void BM_HostCopy_PackageFresh(benchmark::State &state) { PackageFreshRounds(state, Side::kHost); }

void BM_CopyFileA_LargeFresh(benchmark::State &state) {
  Setup &setup = TheSetup();
  std::string target = setup.OnC("WINNT/inf/large.bin");
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    state.ResumeTiming();
    if (!CopyFileA("C:\\TEMP\\pkg\\large.bin", "C:\\WINNT\\inf\\large.bin", FALSE))
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kLargeSize);
}

void BM_HostCopy_LargeFresh(benchmark::State &state) {
  Setup &setup = TheSetup();
  std::string target = setup.OnC("WINNT/inf/large.bin");
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    state.ResumeTiming();
    if (!HostCopy(setup.Source("large.bin"), target)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kLargeSize);
}

void BM_CopyFileA_Large(benchmark::State &state) {
  TheSetup();
  for (auto _ : state) {
    if (!CopyFileA("C:\\TEMP\\pkg\\large.bin", "C:\\WINNT\\large.bin", FALSE))
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kLargeSize);
}

void BM_HostCopy_Large(benchmark::State &state) {
  Setup &setup = TheSetup();
  for (auto _ : state) {
    if (!HostCopy(setup.Source("large.bin"), setup.OnC("WINNT/large.bin")))
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kLargeSize);
}

BENCHMARK(BM_CopyFileA_Package);
BENCHMARK(BM_HostCopy_Package);
BENCHMARK(BM_CopyFileA_Large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCopy_Large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileA_PackageFresh)->UseManualTime();
BENCHMARK(BM_HostCopy_PackageFresh)->UseManualTime();
BENCHMARK(BM_CopyFileA_LargeFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCopy_LargeFresh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
