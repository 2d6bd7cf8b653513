// Traced file, directory and profile calls, and the run-time library's
// directory and file calls under their Windows names.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include "trace/log.h"

using namespace winsim;

HANDLE WINAPI TracedCreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE template_file) {
  if (!TraceOn())
    return CreateFileA(name, access, share_mode, security, disposition, flags, template_file);
  TraceCall call;
  TraceBegin(&call, "kernel32.CreateFileA");
  TraceText(&call, name);
  TraceNumber(&call, access);
  TraceNumber(&call, share_mode);
  TracePointer(&call, security);
  TraceNumber(&call, disposition);
  TraceNumber(&call, flags);
  TracePointer(&call, template_file);
  HANDLE result =
      CreateFileA(name, access, share_mode, security, disposition, flags, template_file);
  TracePointerResult(&call, result);
  return result;
}

BOOL WINAPI TracedReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read,
                           LPOVERLAPPED overlapped) {
  if (!TraceOn()) return ReadFile(file, buffer, to_read, read, overlapped);
  TraceCall call;
  TraceBegin(&call, "kernel32.ReadFile");
  TracePointer(&call, file);
  TracePointer(&call, buffer);
  TraceNumber(&call, to_read);
  TracePointer(&call, read);
  TracePointer(&call, overlapped);
  BOOL result = ReadFile(file, buffer, to_read, read, overlapped);
  TraceResult(&call, (uint32_t)result);
  return result;
}

DWORD WINAPI TracedGetFileSize(HANDLE file, LPDWORD size_high) {
  if (!TraceOn()) return GetFileSize(file, size_high);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetFileSize");
  TracePointer(&call, file);
  TracePointer(&call, size_high);
  DWORD result = GetFileSize(file, size_high);
  TraceResult(&call, result);
  return result;
}

DWORD WINAPI TracedGetFileAttributesA(LPCSTR name) {
  if (!TraceOn()) return GetFileAttributesA(name);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetFileAttributesA");
  TraceText(&call, name);
  DWORD result = GetFileAttributesA(name);
  TraceResult(&call, result);
  return result;
}

BOOL WINAPI TracedSetFileAttributesA(LPCSTR name, DWORD attributes) {
  if (!TraceOn()) return SetFileAttributesA(name, attributes);
  TraceCall call;
  TraceBegin(&call, "kernel32.SetFileAttributesA");
  TraceText(&call, name);
  TraceNumber(&call, attributes);
  BOOL result = SetFileAttributesA(name, attributes);
  TraceResult(&call, (uint32_t)result);
  return result;
}

BOOL WINAPI TracedCopyFileA(LPCSTR existing, LPCSTR destination, BOOL fail_if_exists) {
  if (!TraceOn()) return CopyFileA(existing, destination, fail_if_exists);
  TraceCall call;
  TraceBegin(&call, "kernel32.CopyFileA");
  TraceText(&call, existing);
  TraceText(&call, destination);
  TraceNumber(&call, (uint32_t)fail_if_exists);
  BOOL result = CopyFileA(existing, destination, fail_if_exists);
  TraceResult(&call, (uint32_t)result);
  return result;
}

BOOL WINAPI TracedDeleteFileA(LPCSTR name) {
  if (!TraceOn()) return DeleteFileA(name);
  TraceCall call;
  TraceBegin(&call, "kernel32.DeleteFileA");
  TraceText(&call, name);
  BOOL result = DeleteFileA(name);
  TraceResult(&call, (uint32_t)result);
  return result;
}

BOOL WINAPI TracedCreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) {
  if (!TraceOn()) return CreateDirectoryA(name, security);
  TraceCall call;
  TraceBegin(&call, "kernel32.CreateDirectoryA");
  TraceText(&call, name);
  TracePointer(&call, security);
  BOOL result = CreateDirectoryA(name, security);
  TraceResult(&call, (uint32_t)result);
  return result;
}

BOOL WINAPI TracedRemoveDirectoryA(LPCSTR name) {
  if (!TraceOn()) return RemoveDirectoryA(name);
  TraceCall call;
  TraceBegin(&call, "kernel32.RemoveDirectoryA");
  TraceText(&call, name);
  BOOL result = RemoveDirectoryA(name);
  TraceResult(&call, (uint32_t)result);
  return result;
}

UINT WINAPI TracedGetWindowsDirectoryA(LPSTR buffer, UINT size) {
  if (!TraceOn()) return GetWindowsDirectoryA(buffer, size);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetWindowsDirectoryA");
  TracePointer(&call, buffer);
  TraceNumber(&call, size);
  UINT result = GetWindowsDirectoryA(buffer, size);
  TraceResult(&call, result);
  return result;
}

UINT WINAPI TracedGetSystemDirectoryA(LPSTR buffer, UINT size) {
  if (!TraceOn()) return GetSystemDirectoryA(buffer, size);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetSystemDirectoryA");
  TracePointer(&call, buffer);
  TraceNumber(&call, size);
  UINT result = GetSystemDirectoryA(buffer, size);
  TraceResult(&call, result);
  return result;
}

DWORD WINAPI TracedGetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  if (!TraceOn()) return GetCurrentDirectoryA(size, buffer);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetCurrentDirectoryA");
  TraceNumber(&call, size);
  TracePointer(&call, buffer);
  DWORD result = GetCurrentDirectoryA(size, buffer);
  TraceResult(&call, result);
  return result;
}

DWORD WINAPI TracedGetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                            LPSTR destination, DWORD size, LPCSTR file_name) {
  if (!TraceOn())
    return GetPrivateProfileStringA(section, key, default_value, destination, size, file_name);
  TraceCall call;
  TraceBegin(&call, "kernel32.GetPrivateProfileStringA");
  TraceText(&call, section);
  TraceText(&call, key);
  TraceText(&call, default_value);
  TracePointer(&call, destination);
  TraceNumber(&call, size);
  TraceText(&call, file_name);
  DWORD result =
      GetPrivateProfileStringA(section, key, default_value, destination, size, file_name);
  TraceResult(&call, result);
  return result;
}

// The run-time library reports its errors through errno, not the last
// error; the trace shows its result only.
int Traced_mkdir(const char *name) {
  if (!TraceOn()) return _mkdir(name);
  TraceCall call;
  TraceBegin(&call, "msvcrt._mkdir");
  TraceText(&call, name);
  int result = _mkdir(name);
  TraceResult(&call, (uint32_t)result);
  return result;
}

int Traced_rmdir(const char *name) {
  if (!TraceOn()) return _rmdir(name);
  TraceCall call;
  TraceBegin(&call, "msvcrt._rmdir");
  TraceText(&call, name);
  int result = _rmdir(name);
  TraceResult(&call, (uint32_t)result);
  return result;
}

int Traced_unlink(const char *name) {
  if (!TraceOn()) return _unlink(name);
  TraceCall call;
  TraceBegin(&call, "msvcrt._unlink");
  TraceText(&call, name);
  int result = _unlink(name);
  TraceResult(&call, (uint32_t)result);
  return result;
}
