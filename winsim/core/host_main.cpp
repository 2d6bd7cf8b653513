// The host build's process entry: records the arguments as the Windows
// command line and runs the program's own start-up, as the Windows loader
// would run the executable's entry point.
#include "core/machine.h"

extern "C" void SetupStartup(void);

int main(int argc, char **argv) {
  winsim::SetProcessArguments(argc, argv);
  SetupStartup();
  winsim::RunProcessExitActions();
  return 0;
}
