// What the files area shares between its own sources: resolved paths, the
// attribute store, the table of open files and the mapping of host errors.
// What it asks of the host's directories is in files/followed.h.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "winsim/files.h"
#include "winsim/types.h"

namespace winsim {

// Error codes of winerror.h that only this area gives.
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorBadNetPath = 53;
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorNoAccess = 998;

// The attribute bits a file keeps; everything else in a request is ignored.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A Windows path taken apart, made absolute and normalised the way Win32
// normalises names before it opens them.
struct WindowsPathParts {
  char drive = 'C';
  std::vector<std::string> components;
  bool trailing_separator = false;  // "C:\dir\" names a directory
};

// A Windows name and where it lands on the host.
struct ResolvedPath {
  size_t windows_length = 0;         // the length of the full Windows path
  std::string host;                  // host path, existing components in their case on disk
  bool trailing_separator = false;
  bool is_root = false;              // the root directory of a drive
  bool parent_exists = false;        // the directory that would hold the last component exists
  bool exists = false;
  struct stat st {};                 // valid when exists
  bool IsDirectory() const { return exists && S_ISDIR(st.st_mode); }
};

bool ParseWindowsPath(const char *name, WindowsPathParts *parts, DWORD *error);
std::string ComposeWindowsPath(const WindowsPathParts &parts);
bool ResolvePath(const char *name, ResolvedPath *out, DWORD *error);
// A drive of the machine: its host directory, and where that is as the
// kernel resolves it (links followed).
struct Drive {
  std::string root, real;
};
// What ResolvePath starts from, without looking at the disk: NAME taken
// apart, its drive (the caller's to keep), and the host path that NAME
// names when every component exists as written.
bool ExactHostPath(const char *name, WindowsPathParts *parts, std::shared_ptr<const Drive> *drive,
                   std::string *host, DWORD *error);

// Whether the host path PATH is BOUNDARY or lies below it (both absolute,
// without "." or ".." components).
bool HostPathWithin(const std::string &path, const std::string &boundary);

// Names compared as Windows compares them: without regard to case in the
// machine's code page (Windows-1252). FoldCase is a table, here to be
// inlined: every name looked up or reported by the kernel is folded
// character by character.
struct FoldTable {
  unsigned char of[256];
};
constexpr FoldTable MakeFoldTable() {
  FoldTable table{};
  for (int c = 0; c < 256; c++) {
    int folded = c;
    if (c >= 'A' && c <= 'Z') folded = c + 32;
    // Windows-1252: the accented capitals and their small letters lie 32
    // apart (but for the multiplication sign); three pairs sit lower down.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) folded = c + 32;
    if (c == 0x8A || c == 0x8C || c == 0x8E) folded = c + 16;
    if (c == 0x9F) folded = 0xFF;
    table.of[c] = (unsigned char)folded;
  }
  return table;
}
inline constexpr FoldTable kFoldTable = MakeFoldTable();
inline unsigned char FoldCase(unsigned char c) { return kFoldTable.of[c]; }
bool EqualNoCase(const std::string &a, const std::string &b);

// The Win32 error for a failed host call (errno).
DWORD ErrorFromErrno(int err);

// Attribute store (attributes.cpp). Bits are FILE_ATTRIBUTE_* of
// kKeptAttributes; a file with none of them reports FILE_ATTRIBUTE_NORMAL.
DWORD AttributesOf(const std::string &host, const struct stat &st);
// The store as it is now, for a call that looks at several files.
struct AttributeStore;
typedef std::shared_ptr<const AttributeStore> AttributeSnapshot;
AttributeSnapshot CurrentAttributes();
DWORD AttributesIn(const AttributeSnapshot &snapshot, const std::string &host,
                   const struct stat &st);
// Whether the store holds a line for HOST, current or not.
bool RecordedIn(const AttributeSnapshot &snapshot, const std::string &host);
// Records BITS for the file at HOST (identified also by its inode, so a
// later file of the same name does not inherit them). Returns 0, or the
// Windows error when the store could not be written (ERROR_DISK_FULL).
DWORD RecordAttributes(const std::string &host, const struct stat &st, DWORD bits);
// Drops what is recorded for HOST (the file or directory is gone).
void ForgetAttributes(const std::string &host);

// The open files of this process and the sharing they allow (files.cpp).
// True when an open handle of the same file refuses the access asked, or
// holds an access that SHARE does not allow.
bool FileOpenConflicts(dev_t dev, ino_t ino, bool read, bool write, bool del, DWORD share);

// The run-time library's errno for a Win32 error, as its table maps them.
int ErrnoFromError(DWORD error);

}  // namespace winsim
