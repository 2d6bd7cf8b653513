// The tool's links to the services and process areas.
#pragma once
#include <string>

#include "winsim/types.h"

namespace winsim {
namespace tool {

std::string DescribeServices();
bool RunCommandLine(const char *command_line, DWORD *exit_code, DWORD *error);
std::string Reboot();

}  // namespace tool
}  // namespace winsim
