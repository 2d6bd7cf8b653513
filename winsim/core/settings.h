// machine.ini: the settings of the machine, each checked against what the
// machine can simulate before the program sees any of it.
#pragma once

#include <map>
#include <string>

namespace winsim {

// "[section]" headers and "key=value" lines; keys are case-insensitive.
// Missing values give the default. A machine.ini that holds anything else,
// or a setting out of its range, ends the run with a message naming it
// (exit code 4). Read once for each machine (SetMachineDir reads it again).
std::string ConfigString(const char *section, const char *key, const char *default_value);
long ConfigInt(const char *section, const char *key, long default_value);
bool ConfigBool(const char *section, const char *key, bool default_value);
// Reads the text of a machine.ini into "section.key" (lower case) ->
// value, checking every line and every setting against what the machine
// can simulate. False with a message naming the line or the setting and
// its allowed range. The machine builder checks what it writes with it.
bool ParseMachineSettings(const std::string &content, std::map<std::string, std::string> *values,
                          std::string *error);

}  // namespace winsim
