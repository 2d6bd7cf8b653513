#include "core/machine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/codepage.h"
#include "core/left_open.h"

namespace winsim {

namespace {

std::mutex g_machine_mutex;
std::string g_machine_dir;
bool g_machine_known = false;
std::atomic<unsigned long long> g_settings_generation{1};

}  // namespace

const std::string &MachineDir() {
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  if (!g_machine_known) {
    const char *dir = getenv("WINSIM_MACHINE");
    if (!dir || !*dir) {
      fprintf(stderr,
              "winsim: WINSIM_MACHINE is not set; make a machine with 'winsim new DIR' and set "
              "WINSIM_MACHINE=DIR\n");
      exit(2);
    }
    g_machine_dir = dir;
    while (g_machine_dir.size() > 1 && g_machine_dir.back() == '/') g_machine_dir.pop_back();
    g_machine_known = true;
  }
  return g_machine_dir;
}

std::string MachineFile(const std::string &relative) { return MachineDir() + "/" + relative; }

void SetMachineDir(const std::string &dir) {
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  g_machine_dir = dir;
  g_machine_known = !dir.empty();
  g_settings_generation.fetch_add(1);
}

unsigned long long MachineSettingsGeneration() { return g_settings_generation.load(); }

namespace {

bool AppendTranscript(const std::string &line) {
  MachineLock lock("transcript");
  int fd = open(MachineFile("transcript.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                0644);
  if (fd < 0) return false;
  std::string whole = line + "\n";
  ssize_t n = write(fd, whole.data(), whole.size());
  close(fd);
  return n == (ssize_t)whole.size();
}

}  // namespace

void Transcript(const std::string &line) {
  if (!AppendTranscript(line))
    Fatal("cannot write the transcript %s", MachineFile("transcript.log").c_str());
}

std::string QuoteText(const char *text) {
  std::string out = "\"";
  for (const char *p = text ? text : ""; *p; p++) {
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: out += *p;
    }
  }
  return AnsiToUtf8(out) + "\"";
}

void EndRun(const std::string &message) {
  fprintf(stderr, "winsim: error: %s; the run ends\n", message.c_str());
  fflush(stderr);
  AppendTranscript("error: " + message + "; the run ends");
  ReleaseRunPosition();
  _exit(4);
}

namespace {

std::mutex g_exit_mutex;
std::vector<std::function<void()>> g_exit_actions;
bool g_exit_ran = false;

}  // namespace

void AtProcessExit(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  g_exit_actions.push_back(std::move(action));
}

void RunProcessExitActions() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(g_exit_mutex);
    if (g_exit_ran) return;
    g_exit_ran = true;
    actions.swap(g_exit_actions);
  }
  // What the process holds is told before the exit actions close it.
  WriteLeftOpen();
  for (auto &action : actions) action();
  ReleaseRunPosition();
}

void Fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "winsim: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  fflush(stderr);
  ReleaseRunPosition();
  _exit(4);
}

}  // namespace winsim
