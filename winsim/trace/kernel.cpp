// Traced kernel calls: errors, handles, start-up, processes and threads.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include "core/hot.h"
#include "trace/log.h"

using namespace winsim;

DWORD WINAPI TracedGetLastError(void) {
  if (!TraceOn()) return GetLastError();
  TraceCall call;
  TraceBegin(&call, "kernel32.GetLastError");
  DWORD result = GetLastError();
  TraceResult(&call, result);
  return result;
}

void WINAPI TracedSetLastError(DWORD code) {
  if (!TraceOn()) return SetLastError(code);
  TraceCall call;
  TraceBegin(&call, "kernel32.SetLastError");
  TraceNumber(&call, code);
  SetLastError(code);
  TraceNoResult(&call);
}

BOOL WINAPI TracedCloseHandle(HANDLE handle) {
  if (!TraceOn()) return CloseHandle(handle);
  TraceCall call;
  TraceBegin(&call, "kernel32.CloseHandle");
  TracePointer(&call, handle);
  BOOL result = CloseHandle(handle);
  TraceResult(&call, (uint32_t)result);
  return result;
}

BOOL WINAPI TracedGetVersionExA(LPOSVERSIONINFOA info) {
  if (!TraceOn()) return GetVersionExA(info);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetVersionExA");
  TracePointer(&call, info);
  BOOL result = GetVersionExA(info);
  TraceResult(&call, (uint32_t)result);
  return result;
}

LPSTR WINAPI TracedGetCommandLineA(void) {
  if (!TraceOn()) return GetCommandLineA();
  TraceCall call;
  TraceBegin(&call, "kernel32.GetCommandLineA");
  LPSTR result = GetCommandLineA();
  TracePointerResult(&call, result);
  return result;
}

void WINAPI TracedGetStartupInfoA(LPSTARTUPINFOA info) {
  if (!TraceOn()) return GetStartupInfoA(info);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetStartupInfoA");
  TracePointer(&call, info);
  GetStartupInfoA(info);
  TraceNoResult(&call);
}

HMODULE WINAPI TracedGetModuleHandleA(LPCSTR name) {
  if (!TraceOn()) return GetModuleHandleA(name);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetModuleHandleA");
  TraceText(&call, name);
  HMODULE result = GetModuleHandleA(name);
  TracePointerResult(&call, result);
  return result;
}

void WINAPI TracedExitProcess(UINT code) {
  if (!TraceOn()) ExitProcess(code);
  TraceCall call;
  TraceBegin(&call, "kernel32.ExitProcess");
  TraceNumber(&call, code);
  TraceFinal(&call);
  ExitProcess(code);
}

WINSIM_HOT
void WINAPI TracedSleep(DWORD milliseconds) {
  if (!TraceOn()) return Sleep(milliseconds);
  TraceCall call;
  TraceBegin(&call, "kernel32.Sleep");
  TraceNumber(&call, milliseconds);
  Sleep(milliseconds);
  TraceNoResult(&call);
}

DWORD WINAPI TracedFormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                                  DWORD language_id, LPSTR buffer, DWORD size,
                                  va_list *arguments) {
  if (!TraceOn())
    return FormatMessageA(flags, source, message_id, language_id, buffer, size, arguments);
  TraceCall call;
  TraceBegin(&call, "kernel32.FormatMessageA");
  TraceNumber(&call, flags);
  if (flags & FORMAT_MESSAGE_FROM_STRING)
    TraceText(&call, (const char *)source);
  else
    TracePointer(&call, source);
  TraceNumber(&call, message_id);
  TraceNumber(&call, language_id);
  TracePointer(&call, buffer);
  TraceNumber(&call, size);
  TracePointer(&call, arguments);
  DWORD result = FormatMessageA(flags, source, message_id, language_id, buffer, size, arguments);
  TraceResult(&call, result);
  return result;
}

int WINAPI TracedMultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length,
                                     LPWSTR wide, int wide_length) {
  if (!TraceOn()) return MultiByteToWideChar(code_page, flags, text, length, wide, wide_length);
  TraceCall call;
  TraceBegin(&call, "kernel32.MultiByteToWideChar");
  TraceNumber(&call, code_page);
  TraceNumber(&call, flags);
  if (length < 0)
    TraceText(&call, text);
  else
    TraceTextLength(&call, text, (size_t)length);
  TraceNumber(&call, (uint32_t)length);
  TracePointer(&call, wide);
  TraceNumber(&call, (uint32_t)wide_length);
  int result = MultiByteToWideChar(code_page, flags, text, length, wide, wide_length);
  TraceResult(&call, (uint32_t)result);
  return result;
}

BOOL WINAPI TracedCreateProcessA(LPCSTR application, LPSTR command_line,
                                 LPSECURITY_ATTRIBUTES process_attributes,
                                 LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                 DWORD creation_flags, LPVOID environment,
                                 LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                                 LPPROCESS_INFORMATION process_information) {
  if (!TraceOn())
    return CreateProcessA(application, command_line, process_attributes, thread_attributes,
                          inherit_handles, creation_flags, environment, current_directory,
                          startup_info, process_information);
  TraceCall call;
  TraceBegin(&call, "kernel32.CreateProcessA");
  TraceText(&call, application);
  TraceText(&call, command_line);
  TracePointer(&call, process_attributes);
  TracePointer(&call, thread_attributes);
  TraceNumber(&call, (uint32_t)inherit_handles);
  TraceNumber(&call, creation_flags);
  TracePointer(&call, environment);
  TraceText(&call, current_directory);
  TracePointer(&call, startup_info);
  TracePointer(&call, process_information);
  BOOL result = CreateProcessA(application, command_line, process_attributes, thread_attributes,
                               inherit_handles, creation_flags, environment, current_directory,
                               startup_info, process_information);
  TraceResult(&call, (uint32_t)result);
  return result;
}

DWORD WINAPI TracedWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (!TraceOn()) return WaitForSingleObject(handle, milliseconds);
  TraceCall call;
  TraceBegin(&call, "kernel32.WaitForSingleObject");
  TracePointer(&call, handle);
  TraceNumber(&call, milliseconds);
  DWORD result = WaitForSingleObject(handle, milliseconds);
  TraceResult(&call, result);
  return result;
}

BOOL WINAPI TracedGetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!TraceOn()) return GetExitCodeProcess(process, exit_code);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetExitCodeProcess");
  TracePointer(&call, process);
  TracePointer(&call, exit_code);
  BOOL result = GetExitCodeProcess(process, exit_code);
  TraceResult(&call, (uint32_t)result);
  return result;
}

uintptr_t Traced_beginthread(void(__cdecl *start)(void *), unsigned stack_size, void *argument) {
  if (!TraceOn()) return _beginthread(start, stack_size, argument);
  TraceCall call;
  TraceBegin(&call, "msvcrt._beginthread");
  TracePointer(&call, (const void *)start);
  TraceNumber(&call, stack_size);
  TracePointer(&call, argument);
  uintptr_t result = _beginthread(start, stack_size, argument);
  TracePointerResult(&call, (const void *)result);
  return result;
}

void Traced_endthread(void) {
  if (!TraceOn()) _endthread();
  TraceCall call;
  TraceBegin(&call, "msvcrt._endthread");
  TraceFinal(&call);
  _endthread();
}
