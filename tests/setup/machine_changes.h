// What a step or a run changed on the machine, in the account that the
// rehearsal's report gives (winsim/tool/changes.h): the files and folders of
// its drives with their sizes and checksums, the registry's keys and values,
// the services and the shell links, before and after; and which of the
// changes lie outside the places a package owns.
#pragma once
#include <ctype.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine.h"
#include "tool/changes.h"
#include "tool/show_json.h"

namespace testsupport {

// The machine's state as 'winsim show DIR --json' gives it.
typedef std::string MachineState;

inline std::string LowerCase(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

// The state of MACHINE_DIR, the machine this process points at.
inline MachineState TakeMachineState(const std::string &machine_dir) {
  EXPECT_EQ(winsim::MachineDir(), machine_dir) << "the state is read of the process's machine";
  std::string state, error;
  EXPECT_TRUE(winsim::tool::ShowJson("all", &state, &error)) << error;
  return state;
}

// The changes between BEFORE and AFTER ("registry: + KEY", "files: - PATH"
// and the like) that do not belong to one of PLACES or to something below
// one of them. A place is a Windows path or a registry key, HKLM for
// HKEY_LOCAL_MACHINE; a service belongs to its key under Services.
inline std::vector<std::string> ChangesOutside(const MachineState &before,
                                               const MachineState &after,
                                               const std::vector<std::string> &places) {
  auto inside = [&places](std::string name) {
    name = LowerCase(name);
    for (const std::string &place : places) {
      std::string p = LowerCase(place);
      if (p.compare(0, 5, "hklm\\") == 0) p = "hkey_local_machine" + p.substr(4);
      if (name == p || name.compare(0, p.size() + 1, p + "\\") == 0) return true;
    }
    return false;
  };
  std::vector<winsim::tool::Change> changes;
  std::string error;
  EXPECT_TRUE(winsim::tool::MachineChanges(before, after, &changes, &error)) << error;
  std::vector<std::string> outside;
  for (const winsim::tool::Change &change : changes) {
    std::string where = change.where;
    if (change.part == "services")
      where = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + where;
    if (!inside(where)) outside.push_back(change.part + ": " + change.line);
  }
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
