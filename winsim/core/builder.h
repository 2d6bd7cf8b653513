// Makes a fresh simulated NT 4.0 machine in a directory.
#pragma once
#include <string>

namespace winsim {

struct MachineOptions {
  int major = 4, minor = 0, build = 1381;
  int screen_width = 1024, screen_height = 768;
  bool administrator = true;
  // Sleep and the tick count on the machine's own clock ([clock] virtual).
  bool virtual_clock = false;
  // Host program installed as C:\WINNT\system32\rundll32.exe, the stand-in
  // for the modem control panel; "" installs none.
  std::string rundll32;
};

// Creates DIR (which may exist but must hold no machine yet) with
// machine.ini, registry.reg, state, an empty transcript and drive C with the
// folders of an NT 4.0 installation. Returns false with a message in *error.
bool CreateMachine(const std::string &dir, const MachineOptions &options, std::string *error);

// The host path of the stand-in control panel built beside PROGRAM (the
// running tool's own path, for example), or "" when there is none.
std::string DefaultRundll32Beside(const std::string &program);

}  // namespace winsim
