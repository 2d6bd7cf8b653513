// Directories: creation and removal, the Windows, system and current
// directories, and the run-time library's _mkdir, _rmdir and _unlink.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/machine.h"
#include "files/files_internal.h"
#include "files/paths.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {

// The directory queries' rule: with room for the text and its terminator,
// copy it and return its length; else leave the buffer alone and return
// the room it needs, terminator included.
DWORD CopyDirectoryText(const std::string &text, char *buffer, DWORD size) {
  if (!buffer || size <= text.size()) return (DWORD)text.size() + 1;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return (DWORD)text.size();
}

std::string WindowsDirectory() {
  return ConfigString("system", "windows_directory", "C:\\WINNT");
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Whether HOST is the directory this process works in: Windows holds that
// directory open, so it cannot be removed.
bool IsCurrentDirectory(const std::string &host) {
  char cwd[PATH_MAX], resolved[PATH_MAX];
  return getcwd(cwd, sizeof cwd) && realpath(host.c_str(), resolved) && strcmp(cwd, resolved) == 0;
}

}  // namespace

int ErrnoFromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case kErrorBadNetPath:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case kErrorDiskFull:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      // The run-time library counts the errors from write-protection to
      // sharing-buffer overflow (19 to 36) as refused access; what it has no
      // entry for, ERROR_INVALID_NAME and ERROR_DIRECTORY among them, is
      // EINVAL.
      if (error >= kErrorWriteProtect && error <= 36) return EACCES;
      return EINVAL;
  }
}

}  // namespace winsim

using namespace winsim;

BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) {
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name, &path, &error)) return Fail(error);
  // The ANSI call leaves room for a file name of 8.3 characters under the
  // new directory: its full path must be shorter than MAX_PATH - 12.
  if (path.windows_length >= MAX_PATH - 12) return Fail(ERROR_FILENAME_EXCED_RANGE);
  if (path.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!path.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (mkdir(path.host.c_str(), 0777) != 0)
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR name) {
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name, &path, &error)) return Fail(error);
  if (!path.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (!path.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (!path.IsDirectory()) return Fail(ERROR_DIRECTORY);
  if (path.is_root) return Fail(ERROR_ACCESS_DENIED);
  if (IsCurrentDirectory(path.host)) return Fail(ERROR_SHARING_VIOLATION);
  if (AttributesOf(path.host, path.st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  if (rmdir(path.host.c_str()) != 0)
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  ForgetAttributes(path.host);
  return TRUE;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return (UINT)CopyDirectoryText(WindowsDirectory(), buffer, size);
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  std::string dir = WindowsDirectory();
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return (UINT)CopyDirectoryText(dir + "system32", buffer, size);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  std::string windows = HostToWindows(cwd);
  if (windows.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyDirectoryText(windows, buffer, size);
}

int _mkdir(const char *name) {
  if (CreateDirectoryA(name, nullptr)) return 0;
  errno = ErrnoFromError(GetLastError());
  return -1;
}

int _rmdir(const char *name) {
  if (RemoveDirectoryA(name)) return 0;
  errno = ErrnoFromError(GetLastError());
  return -1;
}

int _unlink(const char *name) {
  if (DeleteFileA(name)) return 0;
  errno = ErrnoFromError(GetLastError());
  return -1;
}
