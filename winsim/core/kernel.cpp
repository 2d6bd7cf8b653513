// Version, last error, handles, start-up information, process end, time and
// character conversion.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/left_open.h"
#include "core/machine.h"
#include "core/module.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {
thread_local DWORD t_last_error = 0;
std::string g_command_line;
bool g_command_line_set = false;
const unsigned char *g_resources = nullptr;
size_t g_resources_size = 0;

std::string QuoteArgument(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t") == std::string::npos) return arg;
  return "\"" + arg + "\"";
}
}  // namespace

HINSTANCE MainModule() { return (HINSTANCE)(uintptr_t)0x400000; }

void RegisterModuleResources(const unsigned char *data, size_t size) {
  g_resources = data;
  g_resources_size = size;
}

bool ModuleResources(HINSTANCE instance, const unsigned char **data, size_t *size) {
  if (instance != MainModule() || !g_resources) return false;
  *data = g_resources;
  *size = g_resources_size;
  return true;
}

void SetProcessArguments(int argc, char **argv) {
  const char *given = getenv("WINSIM_CMDLINE");
  if (given) {
    g_command_line = given;
  } else {
    std::string name = argc > 0 ? argv[0] : "program";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    g_command_line = QuoteArgument(name);
    for (int i = 1; i < argc; i++) g_command_line += " " + QuoteArgument(argv[i]);
  }
  g_command_line_set = true;
  TakeLeftOpenRequest();
}

}  // namespace winsim

using namespace winsim;

DWORD WINAPI GetLastError(void) { return t_last_error; }
void WINAPI SetLastError(DWORD code) {
  t_last_error = code;
}

DWORD WINAPI GetVersion(void) {
  DWORD major = (DWORD)ConfigInt("version", "major", 4);
  DWORD minor = (DWORD)ConfigInt("version", "minor", 0);
  DWORD build = (DWORD)ConfigInt("version", "build", 1381);
  return (major & 0xFF) | ((minor & 0xFF) << 8) | ((build & 0x7FFF) << 16);
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = (DWORD)ConfigInt("version", "major", 4);
  info->dwMinorVersion = (DWORD)ConfigInt("version", "minor", 0);
  info->dwBuildNumber = (DWORD)ConfigInt("version", "build", 1381);
  info->dwPlatformId = (DWORD)ConfigInt("version", "platform", VER_PLATFORM_WIN32_NT);
  std::string csd = ConfigString("version", "csd", "");
  memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  strncpy(info->szCSDVersion, csd.c_str(), sizeof info->szCSDVersion - 1);
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

LPSTR WINAPI GetCommandLineA(void) {
  if (!g_command_line_set) SetProcessArguments(0, nullptr);
  return &g_command_line[0];
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA info) {
  memset(info, 0, sizeof *info);
  info->cb = sizeof *info;
  const char *show = getenv("WINSIM_SHOW");
  if (show && *show) {
    info->dwFlags = STARTF_USESHOWWINDOW;
    info->wShowWindow = (WORD)atoi(show);
  }
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return MainModule();
}

void WINAPI ExitProcess(UINT code) {
  RunProcessExitActions();
  fflush(nullptr);
  _exit((int)code);
}

void WINAPI Sleep(DWORD milliseconds) { MachineSleep(milliseconds); }

DWORD WINAPI GetTickCount(void) { return MachineTickCount(); }

// The machine's ANSI code page is Windows-1252; its upper half maps to
// Unicode as that code page does.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int wide_length) {
  if (!text || (code_page != CP_ACP && code_page != 1252) || flags != 0 || wide_length < 0 ||
      (wide_length > 0 && !wide)) {
    SetLastError(code_page != CP_ACP && code_page != 1252 ? ERROR_INVALID_PARAMETER
                 : flags != 0                             ? ERROR_INVALID_FLAGS
                                                          : ERROR_INVALID_PARAMETER);
    return 0;
  }
  int count = length < 0 ? (int)strlen(text) + 1 : length;
  if (wide_length == 0) return count;
  if (count > wide_length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < count; i++) {
    unsigned char c = (unsigned char)text[i];
    wide[i] = AnsiToWide(c);
  }
  return count;
}
