// Host files put into a machine: every name checked and converted first,
// then the folders made and the files copied, each at the host path the
// machine's own path resolution gives, so that nothing lands outside the
// drive named.
#include "files/put.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/codepage.h"
#include "files/files_internal.h"
#include "files/paths.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {

// One thing to put: the host file or folder and its Windows path (in the
// code page).
struct Item {
  std::string host, windows;
  bool folder;
  struct stat st;
};

std::string Shown(const std::string &windows) { return AnsiToUtf8(windows); }

std::string Joined(const std::string &windows, const std::string &name) {
  return windows + (windows.back() == '\\' ? "" : "\\") + name;
}

// NAME, one host name (UTF-8) of the file HOST, in the code page; false
// with the reason when the machine cannot hold it.
bool MachineName(const std::string &host, const std::string &name, std::string *ansi,
                 std::string *error) {
  unsigned missing = 0;
  if (!Utf8ToAnsi(name, ansi, &missing)) {
    *error = host + ": its name holds " + MissingCharacter(missing);
    return false;
  }
  for (unsigned char c : *ansi) {
    if (c < 0x20) {
      *error = host + ": its name holds a control character (code " + std::to_string(c) +
               "), which Windows forbids in a name";
      return false;
    }
    if (strchr("<>:\"|?*\\", c)) {
      *error = host + ": its name holds '" + std::string(1, (char)c) +
               "', which Windows forbids in a name";
      return false;
    }
  }
  if (ansi->back() == '.' || ansi->back() == ' ') {
    *error = host + ": its name ends in a dot or a blank, which Windows drops from a name";
    return false;
  }
  return true;
}

bool CheckLength(const std::string &host, const std::string &windows, std::string *error) {
  if (windows.size() < MAX_PATH) return true;
  *error = host + " would be " + Shown(windows) + ", " + std::to_string(windows.size()) +
           " characters; Windows takes a path of at most " + std::to_string(MAX_PATH - 1);
  return false;
}

bool Kind(const std::string &host, struct stat *st, std::string *error) {
  if (stat(host.c_str(), st) != 0) {
    *error = "cannot read " + host + ": " + strerror(errno);
    return false;
  }
  if (S_ISDIR(st->st_mode) || S_ISREG(st->st_mode)) return true;
  *error = host + " is neither a file nor a folder";
  return false;
}

// Adds what the host folder HOST holds, below the Windows folder WINDOWS,
// parents before their contents.
bool PlanFolder(const std::string &host, const std::string &windows, std::vector<Item> *items,
                std::string *error) {
  DIR *dir = opendir(host.c_str());
  if (!dir) {
    *error = "cannot read the folder " + host + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent *entry = readdir(dir))
    if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::string>> taken;  // (code page name, host name)
  for (const std::string &name : names) {
    Item item;
    item.host = host + "/" + name;
    std::string ansi;
    if (!MachineName(item.host, name, &ansi, error) || !Kind(item.host, &item.st, error))
      return false;
    for (const auto &other : taken) {
      if (EqualNoCase(other.first, ansi)) {
        *error = host + "/" + other.second + " and " + item.host +
                 " are one name on the machine, which does not tell case apart";
        return false;
      }
    }
    taken.push_back({ansi, name});
    item.windows = Joined(windows, ansi);
    item.folder = S_ISDIR(item.st.st_mode);
    if (!CheckLength(item.host, item.windows, error)) return false;
    items->push_back(item);
    if (item.folder && !PlanFolder(item.host, item.windows, items, error)) return false;
  }
  return true;
}

bool Resolve(const std::string &windows, ResolvedPath *path, std::string *error) {
  DWORD code = 0;
  if (ResolvePath(windows.c_str(), path, &code)) return true;
  *error =
      Shown(windows) + " cannot be reached on the machine (error " + std::to_string(code) + ")";
  return false;
}

// Makes the folder WINDOWS and those on its way, as far as they are missing.
bool MakeFolder(const std::string &windows, PutCount *count, std::string *error) {
  ResolvedPath path;
  if (!Resolve(windows, &path, error)) return false;
  if (path.exists) {
    if (S_ISDIR(path.st.st_mode)) return true;
    *error = Shown(windows) + " is a file on the machine, not a folder";
    return false;
  }
  if (!path.parent_exists) {
    size_t slash = windows.rfind('\\');
    if (!MakeFolder(windows.substr(0, slash == 2 ? 3 : slash), count, error) ||
        !Resolve(windows, &path, error))
      return false;
  }
  if (mkdir(path.host.c_str(), 0755) != 0) {
    *error = "cannot make the folder " + Shown(windows) + ": " + strerror(errno);
    return false;
  }
  count->folders++;
  return true;
}

bool CopyBytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, (size_t)(n - done));
      if (w < 0 && errno != EINTR) return false;
      if (w > 0) done += w;
    }
  }
}

bool PutFile(const Item &item, PutCount *count, std::string *error) {
  size_t slash = item.windows.rfind('\\');
  if (!MakeFolder(item.windows.substr(0, slash == 2 ? 3 : slash), count, error)) return false;
  ResolvedPath path;
  if (!Resolve(item.windows, &path, error)) return false;
  if (path.exists && S_ISDIR(path.st.st_mode)) {
    *error = Shown(item.windows) + " is a folder on the machine; the file " + item.host +
             " cannot replace it";
    return false;
  }
  if (path.exists) {
    if (unlink(path.host.c_str()) != 0) {
      *error = "cannot replace " + Shown(item.windows) + ": " + strerror(errno);
      return false;
    }
    // The new file may get the old one's inode: its attributes go with it.
    ForgetAttributes(path.host);
  }
  int in = open(item.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "cannot read " + item.host + ": " + strerror(errno);
    return false;
  }
  mode_t mode = 0644 | (item.st.st_mode & 0111);
  int out = open(path.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  bool ok = out >= 0 && CopyBytes(in, out) && fchmod(out, mode) == 0;
  int err = errno;
  if (ok) {
    struct timespec times[2] = {item.st.st_atim, item.st.st_mtim};
    futimens(out, times);
  }
  close(in);
  if (out >= 0 && close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (out >= 0) unlink(path.host.c_str());  // no half copy is left behind
    *error = "cannot write " + Shown(item.windows) + ": " + strerror(err);
    return false;
  }
  count->files++;
  return true;
}

}  // namespace

bool PutHostPath(const std::string &host, const std::string &windows_path, PutCount *count,
                 std::string *error) {
  *count = PutCount();
  const std::string shown = Shown(windows_path);
  char letter = (char)(windows_path.c_str()[0] & ~0x20);
  if (windows_path.size() < 3 || letter < 'A' || letter > 'Z' || windows_path[1] != ':' ||
      (windows_path[2] != '\\' && windows_path[2] != '/')) {
    *error = shown + " is not a full Windows path with its drive, such as C:\\PACKAGE";
    return false;
  }
  std::string target;
  DWORD code = 0;
  if (!FullWindowsPath(windows_path.c_str(), &target, &code)) {
    *error = shown + (code == ERROR_FILENAME_EXCED_RANGE
                          ? " is too long: Windows takes a path of at most " +
                                std::to_string(MAX_PATH - 1) + " characters"
                          : " is no name Windows takes (error " + std::to_string(code) + ")");
    return false;
  }
  if (target.size() > 3 && target.back() == '\\') target.pop_back();

  Item top;
  top.host = host;
  if (!Kind(host, &top.st, error)) return false;
  top.folder = S_ISDIR(top.st.st_mode);
  std::vector<Item> items;
  if (top.folder) {
    if (!PlanFolder(host, target, &items, error)) return false;
  } else {
    ResolvedPath path;
    if (!Resolve(target, &path, error)) return false;
    bool into = target.size() == 3 || windows_path.back() == '\\' || windows_path.back() == '/' ||
                (path.exists && S_ISDIR(path.st.st_mode));
    top.windows = target;
    if (into) {
      size_t slash = host.find_last_of('/');
      std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
      std::string ansi;
      if (!MachineName(host, name, &ansi, error)) return false;
      top.windows = Joined(target, ansi);
    }
    if (!CheckLength(host, top.windows, error)) return false;
    items.push_back(top);
  }

  count->target = top.folder ? target : top.windows;
  if (top.folder && !MakeFolder(target, count, error)) return false;
  for (const Item &item : items) {
    bool ok = item.folder ? MakeFolder(item.windows, count, error) : PutFile(item, count, error);
    if (!ok) return false;
  }
  return true;
}

}  // namespace winsim
