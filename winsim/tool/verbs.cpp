// The tool's links to the services and process areas.
#include "tool/verbs.h"

namespace winsim {
namespace tool {

// Filled in when the service control manager and the process calls land.
std::string DescribeServices() { return "(services cannot be listed by this build)\n"; }
bool RunCommandLine(const char *, DWORD *, DWORD *error) {
  *error = ERROR_CALL_NOT_IMPLEMENTED;
  return false;
}
std::string Reboot() { return "reboot is not available in this build\n"; }

}  // namespace tool
}  // namespace winsim
