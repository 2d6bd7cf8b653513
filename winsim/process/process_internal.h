// Processes and threads of the machine: the kernel objects behind their
// handles, and running a Windows command line for the winsim tool.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/machine.h"
#include "winsim/types.h"

namespace winsim {

// Something a thread can wait for: set once, never cleared.
struct Waitable {
  std::mutex mutex;
  std::condition_variable changed;
  bool signaled = false;
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      signaled = true;
    }
    changed.notify_all();
  }
};

// A child process: a host process running a program of the machine.
struct ChildProcess : Waitable {
  pid_t pid = 0;
  std::string program;   // its Windows path, as the transcript names it
  DWORD exit_code = 0;   // valid once signaled
  bool reported = false;  // "process ended" written
};

struct ProcessObject : KernelObject {
  ProcessObject() : KernelObject(ObjectKind::Process) {}
  std::shared_ptr<ChildProcess> child;
};

// A thread: the main thread of a child process (it ends with the process),
// or a thread of this process started by _beginthread.
struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::Thread) {}
  std::shared_ptr<Waitable> done;
  std::shared_ptr<ChildProcess> process;  // for a child's main thread
};

// Runs COMMAND_LINE the way Windows runs a command line given without an
// application name (the program is the quoted first token, or the shortest
// blank-separated prefix that names a program, ".exe" added when the name
// has no extension), waits for it to end and gives its exit code. On failure
// returns false with the Windows error code in *error.
bool RunWindowsCommandLine(const char *command_line, DWORD *exit_code, DWORD *error);

// The program that COMMAND_LINE names, found as RunWindowsCommandLine finds
// it: 0 with its full Windows path, or the error that starting it gives.
DWORD FindProgramOfCommandLine(const char *command_line, std::string *windows_path);

}  // namespace winsim
