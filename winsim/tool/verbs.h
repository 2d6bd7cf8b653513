// The tool's links to the services, process and files areas.
#pragma once
#include <string>

#include "winsim/types.h"

namespace winsim {
namespace tool {

std::string DescribeServices();
bool RunCommandLine(const char *command_line, DWORD *exit_code, DWORD *error);
std::string Reboot();

// Makes this process work in the machine directory that a program started by
// the tool with COMMAND_LINE begins in, so that the program never sees the
// host's: GIVEN_DIRECTORY (a Windows path) when one is given; otherwise the
// directory of the program that the command line names, as the Explorer
// starts a program and as the list of removable programs runs an entry's
// command here. The program is looked for from the system directory, never
// from the host's. False, with a message, when GIVEN_DIRECTORY is no
// directory of the machine or nothing of the machine can be entered.
bool EnterStartDirectory(const char *command_line, const char *given_directory,
                         std::string *message);

}  // namespace tool
}  // namespace winsim
