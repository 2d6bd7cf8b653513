// What a step or a run changed on the machine: the files and folders of its
// drives and the registry's keys with their values, compared before and
// after, and which of the changes lie outside the places a package owns.
#pragma once
#include <ctype.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Windows names in lower case ("c:\winnt\inf\mdmqiv40.inf",
// "hklm\system\currentcontrolset\services\qiv"), each with what it holds: a
// file's content, "<folder>", or a key's value lines.
typedef std::map<std::string, std::string> MachineState;

inline std::string LowerCase(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

inline MachineState TakeMachineState(const std::string &machine_dir) {
  namespace fs = std::filesystem;
  MachineState state;
  const fs::path drives = fs::path(machine_dir) / "drives";
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(drives)) {
    std::string relative = fs::relative(entry.path(), drives).string();  // "C/WINNT/inf"
    std::string name = relative.substr(0, 1) + ":";
    if (relative.size() > 1) name += "\\" + relative.substr(2);
    for (char &c : name)
      if (c == '/') c = '\\';
    std::string content = "<folder>";
    if (entry.is_regular_file() && entry.file_size() > 65536) {
      // A large file (a program of the machine): its size and time will do.
      content = std::to_string(entry.file_size()) + " bytes, written " +
                std::to_string(entry.last_write_time().time_since_epoch().count());
    } else if (!entry.is_directory()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      content = bytes.str();
    }
    state[LowerCase(name)] = content;
  }
  std::ifstream registry(machine_dir + "/registry.reg");
  std::string line, key;
  while (std::getline(registry, line)) {
    if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
      key = LowerCase(line.substr(1, line.size() - 2));
      if (key.compare(0, 18, "hkey_local_machine") == 0) key = "hklm" + key.substr(18);
      state[key];
    } else if (!key.empty() && !line.empty()) {
      state[key] += line + "\n";
    }
  }
  return state;
}

// The names that were added, removed or changed between BEFORE and AFTER
// and are not one of PLACES or below one of them.
inline std::vector<std::string> ChangesOutside(const MachineState &before,
                                               const MachineState &after,
                                               const std::vector<std::string> &places) {
  auto inside = [&places](const std::string &name) {
    for (const std::string &place : places) {
      std::string p = LowerCase(place);
      if (name == p || name.compare(0, p.size() + 1, p + "\\") == 0) return true;
    }
    return false;
  };
  std::vector<std::string> changes;
  for (const auto &entry : before) {
    auto now = after.find(entry.first);
    if (now == after.end())
      changes.push_back("removed " + entry.first);
    else if (now->second != entry.second)
      changes.push_back("changed " + entry.first);
  }
  for (const auto &entry : after)
    if (!before.count(entry.first)) changes.push_back("added " + entry.first);
  std::vector<std::string> outside;
  for (const std::string &change : changes)
    if (!inside(change.substr(change.find(' ') + 1))) outside.push_back(change);
  return outside;
}

// The places the sample package's names give: its five files in the
// system's directories, its program directory's folder and shortcut folder,
// its service's key and its uninstall entry.
inline std::vector<std::string> SamplePackagePlaces() {
  return {"C:\\WINNT\\system32\\drivers\\qiv.sys",
          "C:\\WINNT\\system32\\drivers\\qiv50.sys",
          "C:\\WINNT\\system32\\drivers\\corvaneq.cat",
          "C:\\WINNT\\inf\\Mdmqiv40.inf",
          "C:\\WINNT\\inf\\mdmqiv50.inf",
          "C:\\Program Files\\Corvane Technologies",
          "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies",
          "HKLM\\SYSTEM\\CurrentControlSet\\Services\\qiv",
          "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Technologies"};
}

}  // namespace testsupport
