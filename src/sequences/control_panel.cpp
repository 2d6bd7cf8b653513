// The hand-over to the system's modem control panel.
#include "sequences/sequences.h"
#include "settings/settings.h"
#include "settings/text.h"

void RunModemControlPanel(const char *argument) {
  char program[MAX_PATH];
  if (!ComposePath(program, sizeof program, "%s\\rundll32.exe", SetupSettings.SystemDir)) return;
  if (GetFileAttributesA(program) == INVALID_FILE_ATTRIBUTES) return;

  // "rundll32.exe", a blank and the argument, unquoted.
  char command_line[13 + MAX_PATH];
  if (!ComposeText(command_line, sizeof command_line, "rundll32.exe %s", argument)) return;

  STARTUPINFOA startup_info;
  memset(&startup_info, 0, sizeof startup_info);
  startup_info.cb = sizeof startup_info;
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof process);
  if (!CreateProcessA(program, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup_info,
                      &process))
    return;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}
