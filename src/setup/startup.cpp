// The process entry: cut the command tail, pick the show command, run the
// setup and end the process with its result.
#include "setup/setup.h"

const char *CutCommandTail(const char *command_line) {
  const char *p = command_line;
  if (*p == '"') {
    // A quoted program name ends at the next quotation mark that is not the
    // second byte of a double-byte character; the tail starts right after it.
    p++;
    while (*p && *p != '"') p = CharNextA(p);
    if (*p == '"') p++;
  } else {
    while ((unsigned char)*p > ' ') p++;
  }
  while (*p && (unsigned char)*p <= ' ') p++;
  return p;
}

int PickShowCommand(const STARTUPINFOA *startup_info) {
  if (startup_info->dwFlags & STARTF_USESHOWWINDOW) return startup_info->wShowWindow;
  return SW_SHOWDEFAULT;
}

extern "C" void SetupStartup(void) {
  STARTUPINFOA startup_info;
  memset(&startup_info, 0, sizeof startup_info);
  startup_info.cb = sizeof startup_info;
  GetStartupInfoA(&startup_info);
  const char *tail = CutCommandTail(GetCommandLineA());
  int result = RunSetup(GetModuleHandleA(NULL), tail, PickShowCommand(&startup_info));
  ExitProcess((UINT)result);
}
