// The tool's links to the services and process areas.
#include "tool/verbs.h"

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

}  // namespace tool
}  // namespace winsim
