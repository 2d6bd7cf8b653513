// Whole runs of build/host/installer on a fresh machine, with the sample
// package on drive C.
#pragma once
#include <string>
#include <vector>

#include "support/machine_fixture.h"

namespace testsupport {

// Where a first installation of the sample package leaves its service key,
// its entry in the list of removable programs (both under
// HKEY_LOCAL_MACHINE) and its Start-menu link.
inline constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\qiv";
inline constexpr char kUninstallEntry[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Technologies";
inline constexpr char kLink[] =
    "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies\\qivtool.lnk";

class InstallerRun : public MachineTest {
 protected:
  void SetUp() override;
  // Runs C:\PACKAGE\installer.exe (or COMMAND_LINE) with the answers, from
  // the host directory of C:\PACKAGE; returns the exit code.
  int Run(const std::string &answers, const std::string &command_line = "installer.exe");
  // Runs a Windows command line as Windows runs it (the uninstall entry's command).
  int RunCommand(const std::string &command_line, const std::string &answers);

  // The transcript lines that start with PREFIX, in order.
  std::vector<std::string> Lines(const std::string &prefix) const;
  // The captions of the message boxes shown, in order.
  std::vector<std::string> BoxCaptions() const;
  // Fails unless the transcript holds EXPECTED as lines, in this order
  // (other lines may come between).
  void ExpectInOrder(const std::vector<std::string> &expected) const;

  std::string package_;
  std::string errors_;
};

// Registry helpers over the machine's own calls.
bool KeyExists(const char *hklm_path);
std::string StringValue(const char *hklm_path, const char *name);

}  // namespace testsupport
