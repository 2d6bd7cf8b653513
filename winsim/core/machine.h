// The simulated machine behind every winsim call: its directory, its
// settings (machine.ini), the state file, the transcript, the input events,
// the per-thread last error and the table of kernel handles.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "winsim/types.h"

namespace winsim {

// The machine directory named by WINSIM_MACHINE. A program that runs without
// one stops with a clear message: there is no machine to act on.
const std::string &MachineDir();
std::string MachineFile(const std::string &relative);
// For tests and the tool: use this directory from now on, re-reading its
// settings. Passing "" forgets the current machine.
void SetMachineDir(const std::string &dir);

// machine.ini: "[section]" headers and "key=value" lines; keys are
// case-insensitive. Missing values give the default.
std::string ConfigString(const char *section, const char *key, const char *default_value);
long ConfigInt(const char *section, const char *key, long default_value);
bool ConfigBool(const char *section, const char *key, bool default_value);

// An exclusive lock on one named resource of the machine, held across
// processes (flock on DIR/.lock-NAME) and threads.
class MachineLock {
 public:
  explicit MachineLock(const char *name);
  ~MachineLock();
  MachineLock(const MachineLock &) = delete;
  MachineLock &operator=(const MachineLock &) = delete;

 private:
  int fd_;
};

bool ReadWholeFile(const std::string &path, std::string *content);
// Writes a temporary file beside PATH, flushes it and renames it over PATH.
bool WriteFileAtomic(const std::string &path, const std::string &content);

// The state file: what the machine keeps outside the registry, as
// "key=value" lines. Each call locks, re-reads and (for updates) rewrites it.
std::string StateGet(const std::string &key);
void StateSet(const std::string &key, const std::string &value);  // "" erases
std::map<std::string, std::string> StateAll();
void StateUpdate(const std::function<void(std::map<std::string, std::string> &)> &change);

// The transcript: one line per thing a person would see or a peer would
// notice. Lines are appended whole, under the machine's lock.
void Transcript(const std::string &line);
// A text as the transcript quotes it: in double quotes, with line breaks as
// \n, tabs as \t, and backslashes and quotes escaped.
std::string QuoteText(const char *text);

// Input events for whatever box or dialog is open: taken in order from
// WINSIM_ANSWERS (comma-separated), shared with child processes; without
// WINSIM_ANSWERS they are read from the terminal, one per line, after
// PROMPT is shown. Returns false when no event is left.
bool NextInputEvent(const std::string &prompt, std::string *event);
// Starts the events again from the first (tests that set WINSIM_ANSWERS anew).
void ResetInput();
// Ends the run because a box waits for an answer that will never come.
[[noreturn]] void InputExhausted(const std::string &waiting_for);

// Kernel objects behind HANDLE values: files, processes, threads.
enum class ObjectKind { File, Process, Thread };
struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  ObjectKind kind;
};
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind);
bool RemoveHandle(HANDLE handle);

// Things to do when the process ends through ExitProcess or a normal return
// from main (closing service handles, for example). Run once, in order.
void AtProcessExit(std::function<void()> action);
void RunProcessExitActions();

// Host-side start-up data: the Windows command line of this process (from
// WINSIM_CMDLINE, else formed from argv) and the show command it was given
// (WINSIM_SHOW, absent for "no STARTF_USESHOWWINDOW").
void SetProcessArguments(int argc, char **argv);

// How many times this thread's last error has been set so far.
unsigned long LastErrorSets();

[[noreturn]] void Fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace winsim
