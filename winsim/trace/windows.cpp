// The call layer's system services in installer-traced.exe, from kernel32
// alone: the environment, a file written under a critical section, a slot
// of thread-local storage, the thread's last error. Built only into the
// traced Windows program; the host uses host.cpp.
#ifdef _WIN32
#include "writer.h"

namespace layer {
namespace system {

namespace {
HANDLE g_file = INVALID_HANDLE_VALUE;
CRITICAL_SECTION g_writing;
DWORD g_slot = TLS_OUT_OF_INDEXES;

void Say(const char *text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD length = 0, written;
  while (text[length]) length++;
  if (error && error != INVALID_HANDLE_VALUE) WriteFile(error, text, length, &written, NULL);
}
}  // namespace

bool Start(char *fail, size_t fail_room) {
  g_slot = TlsAlloc();
  if (g_slot == TLS_OUT_OF_INDEXES) Refuse("the call layer: no slot of thread-local storage");
  InitializeCriticalSection(&g_writing);
  DWORD length = GetEnvironmentVariableA("WINSIM_FAIL", fail, (DWORD)fail_room);
  if (length >= fail_room) Refuse("WINSIM_FAIL is too long");
  fail[length] = 0;
  SetEnvironmentVariableA("WINSIM_FAIL", NULL);
  char name[MAX_PATH];
  length = GetEnvironmentVariableA("WINSIM_TRACE", name, sizeof name);
  if (length > 0 && length < sizeof name) {
    g_file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (g_file == INVALID_HANDLE_VALUE) Say("the call layer: cannot write the call trace\r\n");
  }
  SetEnvironmentVariableA("WINSIM_TRACE", NULL);
  return g_file != INVALID_HANDLE_VALUE;
}

void Write(const char *text, size_t length) {
  DWORD written;
  EnterCriticalSection(&g_writing);
  WriteFile(g_file, text, (DWORD)length, &written, NULL);
  LeaveCriticalSection(&g_writing);
}

uintptr_t ThreadWord() { return (uintptr_t)TlsGetValue(g_slot); }
void SetThreadWord(uintptr_t word) { TlsSetValue(g_slot, (LPVOID)word); }

uint32_t GetError() { return GetLastError(); }
void SetError(uint32_t error) { SetLastError(error); }

void Pause() { Sleep(0); }

void Refuse(const char *message) {
  Say(message);
  Say("\r\n");
  ExitProcess(2);
}

}  // namespace system
}  // namespace layer
#endif
