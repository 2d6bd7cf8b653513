// The tool's links to the services, process and files areas.
#include "tool/verbs.h"

#include <unistd.h>

#include "files/paths.h"
#include "process/process_internal.h"
#include "services/services_internal.h"
#include "winsim.h"

namespace winsim {
namespace tool {

std::string DescribeServices() {
  std::string text = winsim::DescribeServices();
  return text.empty() ? "(none)\n" : text;
}

bool RunCommandLine(const char *command_line, DWORD *exit_code, DWORD *error) {
  return winsim::RunWindowsCommandLine(command_line, exit_code, error);
}

std::string Reboot() {
  RebootReport report = RebootMachine();
  std::string text = "rebooted\n";
  for (auto &name : report.removed) text += "  removed service " + name + "\n";
  for (auto &name : report.started) text += "  started driver " + name + "\n";
  for (auto &failed : report.failed)
    text += "  driver " + failed.first + " did not start: error " + std::to_string(failed.second) + "\n";
  return text;
}

namespace {

// Makes WINDOWS_DIR, a directory of the machine, this process's directory.
bool Enter(const std::string &windows_dir) {
  std::string host;
  DWORD error = 0;
  return WindowsToHost(windows_dir.c_str(), &host, &error) && chdir(host.c_str()) == 0;
}

}  // namespace

bool EnterStartDirectory(const char *command_line, const char *given_directory,
                         std::string *message) {
  if (given_directory) {
    if (Enter(given_directory)) return true;
    *message = std::string("no directory ") + given_directory + " on the machine";
    return false;
  }
  char system[MAX_PATH];
  UINT length = GetSystemDirectoryA(system, sizeof system);
  if (length == 0 || length >= sizeof system || !Enter(system)) {
    *message = "the machine has no system directory";
    return false;
  }
  std::string program;
  if (FindProgramOfCommandLine(command_line, &program) != 0) return true;  // the start reports it
  size_t slash = program.rfind('\\');
  std::string directory = program.substr(0, slash == 2 ? 3 : slash);
  if (!Enter(directory)) {
    *message = "no directory " + directory + " on the machine";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace winsim
