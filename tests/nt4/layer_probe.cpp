// The call layer over the system's DLLs, in a process of its own under Wine:
// the thread's last error is the call's, before and after the writer's own
// work (its thread-local storage, its file), and the failure switch fails
// the occurrence it names. Exit code: the number of faults, each printed.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define WINSIM_TRACE_DEFINITIONS
#include "calls_layer.h"

namespace {

int g_faults = 0;

void Expect(bool ok, const char *what) {
  if (!ok) {
    printf("FAULT: %s (last error %lu)\n", what, (unsigned long)GetLastError());
    g_faults++;
  }
}

// The line's call and what follows, its number, thread and depth cut off.
const char *Rest(const char *line) {
  for (int spaces = 0; *line && spaces < 3; line++)
    if (*line == ' ') spaces++;
  return line;
}

}  // namespace

int main() {
  SetEnvironmentVariableA("WINSIM_TRACE", "C:\\probe.trace");
  SetEnvironmentVariableA("WINSIM_FAIL", "kernel32.GetFileAttributesA#2");
  // The first call decides, opens the trace and takes a slot of
  // thread-local storage: none of it shows in the last error.
  // (CharNextA itself sets no error.)
  SetLastError(1234);
  TracedCharNextA("xy");
  Expect(GetLastError() == 1234, "the first call left the last error");
  SetLastError(4321);
  TracedCharNextA("ab");
  Expect(GetLastError() == 4321, "a call that sets no error left the last error");
  Expect(TracedGetFileAttributesA("C:\\no such file") == INVALID_FILE_ATTRIBUTES &&
             GetLastError() == ERROR_FILE_NOT_FOUND,
         "a failing call's error is the system's");
  SetLastError(77);
  Expect(TracedGetFileAttributesA("C:\\") == INVALID_FILE_ATTRIBUTES &&
             GetLastError() == ERROR_FILE_NOT_FOUND,
         "the switch fails the second GetFileAttributesA with the table's error");
  Expect(TracedGetFileAttributesA("C:\\") != INVALID_FILE_ATTRIBUTES,
         "the third GetFileAttributesA reaches the system");
  Expect(GetEnvironmentVariableA("WINSIM_TRACE", NULL, 0) == 0 &&
             GetEnvironmentVariableA("WINSIM_FAIL", NULL, 0) == 0,
         "the layer took its variables out of the environment");

  HANDLE file = CreateFileA("C:\\probe.trace", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            NULL, OPEN_EXISTING, 0, NULL);
  static char text[8192];
  DWORD size = 0;
  Expect(file != INVALID_HANDLE_VALUE && ReadFile(file, text, sizeof text - 1, &size, NULL),
         "the trace can be read");
  text[size] = 0;
  const char *expected[] = {
      "user32.CharNextA(\"xy\") = ",
      "user32.CharNextA(\"ab\") = ",
      "kernel32.GetFileAttributesA(\"C:\\\\no such file\") = ffffffff error 2",
      "kernel32.GetFileAttributesA(\"C:\\\\\") = ffffffff error 2 failed",
      "kernel32.GetFileAttributesA(\"C:\\\\\") = 000000",
  };
  char *line = text;
  for (const char *want : expected) {
    char *end = strchr(line, '\n');
    if (!end) {
      printf("FAULT: the trace ends before \"%s\"\n", want);
      g_faults++;
      break;
    }
    *end = 0;
    const char *rest = Rest(line);
    bool ok = strncmp(rest, want, strlen(want)) == 0;
    if (strstr(want, "\"xy\"")) ok = ok && strstr(rest, " error 1234");
    if (strstr(want, "\"ab\"")) ok = ok && strstr(rest, " error 4321");
    if (!ok) {
      printf("FAULT: line \"%s\", expected \"%s\"\n", rest, want);
      g_faults++;
    }
    line = end + 1;
  }
  printf("%d fault(s)\n", g_faults);
  return g_faults;
}
