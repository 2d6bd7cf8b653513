// Windows paths on the simulated machine: normalisation as Win32 does it,
// drive letters, the current directory, and the case-insensitive walk that
// finds a name on the host.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hot.h"
#include "core/machine.h"
#include "files/files_internal.h"
#include "files/followed.h"
#include "files/paths.h"

namespace winsim {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// What each character is to the parser of a name: its end, a separator,
// one that no Win32 name may hold (the controls and < > : " | ? *; a colon
// is refused too: the machine's drives have no alternate data streams), or
// a part of a name.
enum : unsigned char { kNamePart = 0, kNameEnd, kSeparator, kInvalid };
struct CharKinds {
  unsigned char of[256];
};
constexpr CharKinds MakeCharKinds() {
  CharKinds kinds{};
  for (int c = 1; c < 32; c++) kinds.of[c] = kInvalid;
  for (const char *p = "<>:\"|?*"; *p; p++) kinds.of[(unsigned char)*p] = kInvalid;
  kinds.of[(unsigned char)'\\'] = kSeparator;
  kinds.of[(unsigned char)'/'] = kSeparator;
  kinds.of[0] = kNameEnd;
  return kinds;
}
constexpr CharKinds kCharKinds = MakeCharKinds();
unsigned char KindOf(char c) { return kCharKinds.of[(unsigned char)c]; }

// Whether the LENGTH characters at TEXT are "." or "..".
bool IsDots(const char *text, size_t length) {
  return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

std::string JoinHost(const std::string &dir, const std::string &name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The length of ComposeWindowsPath(PARTS), without composing it.
WINSIM_HOT
size_t ComposedLength(const WindowsPathParts &parts) {
  size_t length = 3;  // "C:\"
  for (size_t i = 0; i < parts.components.size(); i++) length += (i > 0) + parts.components[i].size();
  if (parts.trailing_separator && !parts.components.empty()) length++;
  return length;
}

// *HOST becomes the host path of PARTS below ROOT, each component as
// written. ROOT ends in "/" only when it is the host's root.
WINSIM_HOT
void ExactJoin(const std::string &root, const WindowsPathParts &parts, std::string *host) {
  size_t length = root.size();
  for (const std::string &component : parts.components) length += 1 + component.size();
  host->clear();
  host->reserve(length);
  host->append(root);
  for (const std::string &component : parts.components) {
    if (host->empty() || host->back() != '/') host->push_back('/');
    host->append(component);
  }
}

// The host directory behind a drive letter: a letter listed in machine.ini
// [drives] maps to the host directory given there; C, and any other letter
// with a folder in DIR/drives, to that folder. No other letter exists. The
// machine directory and its settings are read once (until SetMachineDir),
// so what a letter maps to is too: each thread keeps what it found of a
// letter, with the machine's settings generation, and shares it with its
// callers, without a lock or a copy of its paths. A letter found missing is
// looked for again next time: another process may make its folder.
struct ThreadDrives {
  unsigned long long generation = 0;  // of the settings they came from
  std::shared_ptr<const Drive> drive[26];  // null: not known
};
thread_local ThreadDrives t_drives;

bool LookUpDrive(char drive, std::string *root, std::string *real) {
  char key[2] = {drive, 0};
  std::string configured = ConfigString("drives", key, "");
  const std::string &machine = MachineDir();
  std::string found;
  char resolved[PATH_MAX];
  if (!configured.empty()) {
    found = configured;
    while (found.size() > 1 && found.back() == '/') found.pop_back();
  } else {
    std::string inside;
    inside.reserve(machine.size() + 9);
    inside.append(machine).append("/drives/").push_back(drive);
    struct stat st;
    if (drive != 'C' && !(stat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return false;
    // A folder of DIR/drives that is a link out of the machine is no drive.
    char machine_real[PATH_MAX];
    if (realpath(inside.c_str(), resolved) && realpath(machine.c_str(), machine_real) &&
        !HostPathWithin(resolved, machine_real))
      return false;
    found = std::move(inside);
  }
  *real = realpath(found.c_str(), resolved) ? std::string(resolved) : found;
  *root = std::move(found);
  return true;
}

// The drive of LETTER, or null when the machine has none.
WINSIM_HOT
std::shared_ptr<const Drive> FindDrive(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  ThreadDrives &known = t_drives;
  // Taken before the look, so that a change of the settings meanwhile makes
  // the next look start afresh.
  unsigned long long generation = MachineSettingsGeneration();
  if (known.generation != generation) {
    for (auto &drive : known.drive) drive.reset();
    known.generation = generation;
  }
  std::shared_ptr<const Drive> &slot = known.drive[letter - 'A'];
  if (!slot) {
    auto found = std::make_shared<Drive>();
    if (!LookUpDrive(letter, &found->root, &found->real)) return nullptr;
    slot = std::move(found);
  }
  return slot;
}

// Splits an absolute Windows path that needs no checking (one made by
// HostToWindows) into its parts.
WindowsPathParts SplitAbsolute(const std::string &path) {
  WindowsPathParts parts;
  parts.drive = (char)toupper((unsigned char)path[0]);
  std::string current;
  for (size_t i = 2; i <= path.size(); i++) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!current.empty()) parts.components.push_back(current);
      current.clear();
    } else {
      current += path[i];
    }
  }
  return parts;
}

// The current directory is the host process's working directory, which
// CreateProcessA and the tool set to a directory of the machine. A working
// directory outside every drive has no Windows name: the process then has no
// current directory, and what is relative to it is not found.
bool CurrentDirectoryParts(WindowsPathParts *parts, DWORD *error) {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string windows = HostToWindows(buffer);
  if (windows.size() < 3) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  *parts = SplitAbsolute(windows);
  return true;
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

WINSIM_HOT
bool HostPathWithin(const std::string &path, const std::string &boundary) {
  if (boundary.size() == 1 && boundary[0] == '/') return !path.empty() && path[0] == '/';
  return path.size() >= boundary.size() &&
         memcmp(path.data(), boundary.data(), boundary.size()) == 0 &&
         (path.size() == boundary.size() || path[boundary.size()] == '/');
}

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (FoldCase((unsigned char)a[i]) != FoldCase((unsigned char)b[i])) return false;
  return true;
}

WINSIM_HOT
bool ParseWindowsPath(const char *name, WindowsPathParts *parts, DWORD *error) {
  if (!name) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  size_t length = strlen(name);
  // A name of MAX_PATH characters leaves no room for the terminator.
  if (length >= MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  if (length == 0) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (IsSeparator(name[0]) && IsSeparator(name[1])) {
    *error = kErrorBadNetPath;  // the machine has no network
    return false;
  }

  WindowsPathParts result;
  const char *rest = name;
  // A drive letter is one of the 26 (no locale's other letters).
  char letter = (char)(name[0] & ~0x20);
  bool has_drive = letter >= 'A' && letter <= 'Z' && name[1] == ':';
  if (has_drive) {
    result.drive = letter;
    rest = name + 2;
  }
  // Relative to the current directory, or for "X:name" to that of drive
  // X: the process keeps one only for the drive it is on; elsewhere the
  // root stands for it. "\name" is on the current directory's drive.
  if (!IsSeparator(rest[0]) || !has_drive) {
    WindowsPathParts current;
    if (!CurrentDirectoryParts(&current, error)) {
      // A character that no name may hold is the first fault told.
      for (const char *p = rest; *p; p++)
        if (KindOf(*p) == kInvalid) *error = ERROR_INVALID_NAME;
      return false;
    }
    if (IsSeparator(rest[0])) {
      result.drive = current.drive;
    } else if (!has_drive || current.drive == result.drive) {
      result.drive = current.drive;
      result.components = current.components;
    }
  }

  // Take the names between separators in turn; repeated separators count
  // as one. A name is the last when nothing follows it, not even a separator.
  result.trailing_separator = IsSeparator(name[length - 1]);
  result.components.reserve(result.components.size() + 8);
  // A character that no name may hold ends the parse; the only other fault
  // found on the way, "..." before a separator, is told by the same error.
  for (const char *p = rest;;) {
    unsigned char kind = KindOf(*p);
    if (kind == kNameEnd) break;
    if (kind == kSeparator) {
      p++;
      continue;
    }
    const char *start = p;
    while ((kind = KindOf(*p)) == kNamePart) p++;
    if (kind == kInvalid) {
      *error = ERROR_INVALID_NAME;
      return false;
    }
    size_t size = (size_t)(p - start);
    bool last = kind == kNameEnd;
    if (IsDots(start, size)) {
      if (size == 2 && !result.components.empty()) result.components.pop_back();
      if (last) result.trailing_separator = false;
      continue;
    }
    if (last) {
      // Win32 drops every trailing dot and blank of the last name ("a.txt. "
      // opens "a.txt"); a name of dots and blanks only leaves its directory.
      while (size > 0 && (start[size - 1] == '.' || start[size - 1] == ' ')) size--;
      if (size == 0) {
        result.trailing_separator = true;
        continue;
      }
    } else if (start[size - 1] == '.') {
      // Of a name followed by a separator, only one trailing dot goes.
      size--;
    }
    if (IsDots(start, size)) {
      // "...\x" would become "..\x", which Win32 takes as a name, not as the
      // parent; no file can carry that name.
      *error = ERROR_INVALID_NAME;
      return false;
    }
    result.components.emplace_back(start, size);
  }
  if (result.components.empty()) result.trailing_separator = false;
  if (ComposedLength(result) >= MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  *parts = std::move(result);
  return true;
}

std::string ComposeWindowsPath(const WindowsPathParts &parts) {
  std::string path;
  path.reserve(ComposedLength(parts));
  path += parts.drive;
  path += ":\\";
  for (size_t i = 0; i < parts.components.size(); i++) {
    if (i > 0) path += '\\';
    path += parts.components[i];
  }
  if (parts.trailing_separator && !parts.components.empty()) path += '\\';
  return path;
}

bool FullWindowsPath(const char *windows_path, std::string *full, DWORD *error) {
  WindowsPathParts parts;
  if (!ParseWindowsPath(windows_path, &parts, error)) return false;
  *full = ComposeWindowsPath(parts);
  return true;
}

WINSIM_HOT
bool ExactHostPath(const char *name, WindowsPathParts *parts, std::shared_ptr<const Drive> *drive,
                   std::string *host, DWORD *error) {
  if (!ParseWindowsPath(name, parts, error)) return false;
  *drive = FindDrive(parts->drive);
  if (!*drive) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  ExactJoin((*drive)->root, *parts, host);
  return true;
}

namespace {

// What is at a host path, for the last component of a name.
enum class Found { kNothing, kThere, kRefused };

// Looks at HOST without following a symbolic link there blindly: a link
// counts only when it leads to something within REAL_ROOT, and then HOST
// becomes where it leads. A link that leads out of the drive, or nowhere,
// is refused: the machine has no such file.
Found LookContained(std::string *host, const std::string &real_root, struct stat *st) {
  if (lstat(host->c_str(), st) != 0) return Found::kNothing;
  if (!S_ISLNK(st->st_mode)) return Found::kThere;
  char resolved[PATH_MAX];
  if (!realpath(host->c_str(), resolved) || !HostPathWithin(resolved, real_root) ||
      stat(resolved, st) != 0)
    return Found::kRefused;
  *host = resolved;
  return Found::kThere;
}

std::string HostParent(const std::string &host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return host;
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

}  // namespace

WINSIM_HOT
bool ResolvePath(const char *name, ResolvedPath *out, DWORD *error) {
  WindowsPathParts parts;
  std::shared_ptr<const Drive> drive;
  std::string exact;
  if (!ExactHostPath(name, &parts, &drive, &exact, error)) return false;
  const std::string &root = drive->root, &real_root = drive->real;
  ResolvedPath result;
  result.windows_length = ComposedLength(parts);
  result.trailing_separator = parts.trailing_separator;
  result.is_root = parts.components.empty();
  size_t count = parts.components.size();
  bool refused = false;

  // The machine is contained: whatever the host's links say, the directory
  // that holds the name lies within the drive, and so does the name. Each
  // way of finding the name tells FINISH whether that directory does: the
  // followed directories know it of theirs; else it is looked at.
  auto parent_within = [&] { return DirectoryWithin(HostParent(result.host), real_root); };
  auto finish = [&](bool within) {
    if (!within) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    if (refused) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    *out = std::move(result);
    return true;
  };

  std::string_view parent;  // within EXACT, which holds it as written
  if (count > 0) {
    parent = std::string_view(exact).substr(0, exact.size() - parts.components.back().size());
    if (parent.size() > 1) parent.remove_suffix(1);  // the separator, but for the host's root
  }

  // Where this process follows the directory and knows it holds no such
  // name, the name is new: the directory's names say so at once. Anything
  // else is looked at the usual way.
  bool within = false;
  if (count > 0 && KnownNewName(parent, parts.components.back(), real_root, &within)) {
    result.parent_exists = true;
    result.host = std::move(exact);
    return finish(within);
  }

  // The common case: the name exists as written.
  Found found = count > 0 ? LookContained(&exact, real_root, &result.st) : Found::kNothing;
  if (found != Found::kNothing) {
    result.host = std::move(exact);
    result.exists = found == Found::kThere;
    refused = found == Found::kRefused;
    result.parent_exists = true;
    return finish(parent_within());
  }

  // Next, a new name in a directory that exists as written: only the last
  // component needs looking for.
  if (count > 0) {
    std::string actual, parent_dir(parent);
    bool parent_is_directory = false;
    bool name_found = FindWithoutCase(parent_dir, parts.components.back(), &actual,
                                      &parent_is_directory, &real_root, &within);
    if (parent_is_directory) {
      result.parent_exists = true;
      result.host = exact;
      if (name_found) {
        result.host = JoinHost(parent_dir, actual);
        found = LookContained(&result.host, real_root, &result.st);
        result.exists = found == Found::kThere;
        refused = found == Found::kRefused;
      }
      return finish(within);
    }
  }

  // Walk from the root, matching each existing component without regard to
  // case; from the first missing one on, the rest is kept as written.
  std::string host = root;
  bool chain_ok = IsDirectory(root);
  for (size_t i = 0; i < count; i++) {
    const std::string &component = parts.components[i];
    bool last = i + 1 == count;
    if (last) result.parent_exists = chain_ok;
    if (!chain_ok) {
      host = JoinHost(host, component);
      continue;
    }
    std::string candidate = JoinHost(host, component);
    std::string actual;
    struct stat st;
    if (last) {
      found = LookContained(&candidate, real_root, &st);
      if (found == Found::kNothing && FindWithoutCase(host, component, &actual)) {
        candidate = JoinHost(host, actual);
        found = LookContained(&candidate, real_root, &st);
      }
      host = candidate;
      result.exists = found == Found::kThere;
      refused = found == Found::kRefused;
      if (result.exists) result.st = st;
      continue;
    }
    if (stat(candidate.c_str(), &st) == 0) {
      host = candidate;
    } else if (FindWithoutCase(host, component, &actual)) {
      host = JoinHost(host, actual);
      if (stat(host.c_str(), &st) != 0) chain_ok = false;  // a dangling link
    } else {
      host = candidate;
      chain_ok = false;
      continue;
    }
    if (chain_ok && !S_ISDIR(st.st_mode)) chain_ok = false;  // a file where a directory should be
  }
  if (count == 0) {
    result.parent_exists = true;
    result.exists = chain_ok && stat(root.c_str(), &result.st) == 0;
  }
  result.host = host;
  return finish(count == 0 || !result.parent_exists || parent_within());
}

bool WindowsToHost(const char *windows_path, std::string *host_path, DWORD *error) {
  ResolvedPath resolved;
  if (!ResolvePath(windows_path, &resolved, error)) return false;
  *host_path = resolved.host;
  return true;
}

std::string HostToWindows(const std::string &host_path) {
  char canonical[PATH_MAX];
  std::string path = realpath(host_path.c_str(), canonical) ? std::string(canonical) : host_path;

  // The drive whose root holds the path most closely.
  char best_drive = 0;
  std::string best_root;
  for (char drive = 'A'; drive <= 'Z'; drive++) {
    std::shared_ptr<const Drive> found = FindDrive(drive);
    if (!found || !HostPathWithin(path, found->real)) continue;
    const std::string &root = found->real;
    if (best_drive == 0 || (root != "/" && (best_root == "/" || root.size() > best_root.size()))) {
      best_drive = drive;
      best_root = root;
    }
  }
  if (best_drive == 0) return std::string();
  std::string rest = best_root == "/" ? path.substr(1) : path.substr(best_root.size());
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string windows;
  windows += best_drive;
  windows += ":\\";
  for (char c : rest) windows += c == '/' ? '\\' : c;
  while (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
  return windows;
}

DWORD HostFileAttributes(const std::string &host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return AttributesOf(host_path, st);
}

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EROFS: return kErrorWriteProtect;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return kErrorGenFailure;
  }
}

}  // namespace winsim
