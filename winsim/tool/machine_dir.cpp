/*
 * Decides whether a path may receive a new machine, and deletes an old machine there only when
 * asked. KindOfDir looks at the path, its entries, then machine.ini, registry.reg and drives/C,
 * and stops at the first thing that does not fit. ReadyForNewMachine turns that verdict into a
 * go-ahead or an error text. Deletion is reached only from the Machine verdict with replace set,
 * so each test in KindOfDir keeps other data from being removed.
 */
#include "tool/machine_dir.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/machine.h"

namespace winsim {
namespace tool {

namespace {

std::string Lower(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

std::string Trim(const std::string &text) {
  // The carriage return is stripped too, so a file with CRLF line ends yields the same keys as one
  // with LF.
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The "section.key" names that an ini text sets, in lower case.
std::set<std::string> IniKeys(const std::string &text) {
  std::set<std::string> keys;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    // For a last line without a newline this puts pos past the end, which stops the loop.
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // Only the names count: "[Screen]" followed by "Width = 1024" gives "screen.width".
    size_t equals = line.find('=');
    if (equals != std::string::npos)
      keys.insert(section + "." + Lower(Trim(line.substr(0, equals))));
  }
  return keys;
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A machine is a directory with the settings that the machine builder
// writes (machine.ini with the version, the screen and the Windows
// directory), a REGEDIT4 registry and a drive C.
DirKind KindOfDir(const std::string &dir, std::string *why) {
  struct stat st;
  // lstat does not follow a link, so a path that ends in a symbolic link comes out as Other, even
  // when the link leads to a machine.
  if (lstat(dir.c_str(), &st) != 0) return DirKind::Missing;
  if (!S_ISDIR(st.st_mode)) {
    *why = "it is not a directory";
    return DirKind::Other;
  }
  DIR *handle = opendir(dir.c_str());
  if (!handle) {
    *why = std::string("it cannot be read (") + strerror(errno) + ")";
    return DirKind::Other;
  }
  bool empty = true;
  while (struct dirent *entry = readdir(handle)) {
    if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
      empty = false;
      break;
    }
  }
  closedir(handle);
  if (empty) return DirKind::Empty;

  std::string ini, registry;
  if (!ReadWholeFile(dir + "/machine.ini", &ini)) {
    *why = "it has no machine.ini";
    return DirKind::Other;
  }
  std::set<std::string> keys = IniKeys(ini);
  for (const char *key : {"version.major", "version.minor", "screen.width", "screen.height",
                          "system.windows_directory"}) {
    if (!keys.count(key)) {
      *why = std::string("its machine.ini has no ") + key + " (not one that winsim wrote)";
      return DirKind::Other;
    }
  }
  // A registry text shorter than eight characters compares unequal here and is refused as well.
  if (!ReadWholeFile(dir + "/registry.reg", &registry) || registry.compare(0, 8, "REGEDIT4") != 0) {
    *why = "it has no REGEDIT4 registry.reg";
    return DirKind::Other;
  }
  if (!IsDirectory(dir + "/drives/C")) {
    *why = "it has no drives/C";
    return DirKind::Other;
  }
  return DirKind::Machine;
}

bool ReadyForNewMachine(const std::string &dir, bool replace, std::string *error) {
  std::string why;
  switch (KindOfDir(dir, &why)) {
    case DirKind::Missing:
    case DirKind::Empty:
      return true;
    case DirKind::Other:
      *error = dir + " is not a winsim machine (" + why +
               ") and not empty; it is left as it is: name a new or an empty directory";
      return false;
    case DirKind::Machine:
      break;
  }
  if (!replace) {
    *error = dir + " holds a machine already; --replace deletes it and makes a fresh one";
    return false;
  }
  std::error_code code;
  // The error_code form reports failure without throwing. A failure can come after part of the
  // tree has gone, and success removes dir itself too.
  std::filesystem::remove_all(dir, code);
  if (code) {
    *error = "cannot delete the machine in " + dir + ": " + code.message();
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace winsim
