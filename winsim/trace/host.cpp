// The call layer's system services on the host: the process environment,
// a file opened for appending (each line one write(), so the lines of two
// threads never mix), a thread-local word, winsim's last error.
#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "writer.h"

namespace layer {
namespace system {

namespace {
int g_file = -1;
thread_local uintptr_t t_word = 0;
}  // namespace

bool Start(char *fail, size_t fail_room) {
  const char *spec = getenv("WINSIM_FAIL");
  snprintf(fail, fail_room, "%s", spec ? spec : "");
  if (spec && strlen(spec) >= fail_room) Refuse("WINSIM_FAIL is too long");
  unsetenv("WINSIM_FAIL");
  const char *name = getenv("WINSIM_TRACE");
  if (name && *name) {
    g_file = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (g_file < 0) fprintf(stderr, "winsim: cannot write the call trace %s\n", name);
  }
  unsetenv("WINSIM_TRACE");
  return g_file >= 0;
}

void Write(const char *text, size_t length) {
  ssize_t written = write(g_file, text, length);
  (void)written;
}

uintptr_t ThreadWord() { return t_word; }
void SetThreadWord(uintptr_t word) { t_word = word; }

uint32_t GetError() { return GetLastError(); }
void SetError(uint32_t error) {
  if (GetLastError() != error) SetLastError(error);
}

void Pause() { sched_yield(); }

void Refuse(const char *message) {
  fprintf(stderr, "%s\n", message);
  ExitProcess(2);
}

}  // namespace system
}  // namespace layer
#endif
