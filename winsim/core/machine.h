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
// Changes whenever SetMachineDir does (the directory and its settings are
// read only once otherwise): what is derived from them may be kept while
// this number stays the same.
unsigned long long MachineSettingsGeneration();

// machine.ini: "[section]" headers and "key=value" lines; keys are
// case-insensitive. Missing values give the default. A machine.ini that
// holds anything else, or a setting out of its range, ends the run with a
// message naming it (exit code 4), before the program sees any of it.
std::string ConfigString(const char *section, const char *key, const char *default_value);
long ConfigInt(const char *section, const char *key, long default_value);
bool ConfigBool(const char *section, const char *key, bool default_value);
// Reads the text of a machine.ini into "section.key" (lower case) ->
// value, checking every line and every setting against what the machine
// can simulate. False with a message naming the line or the setting and
// its allowed range. The machine builder checks what it writes with it.
bool ParseMachineSettings(const std::string &content, std::map<std::string, std::string> *values,
                          std::string *error);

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
// On failure PATH is as it was, no temporary file is left and errno tells
// why.
bool WriteFileAtomic(const std::string &path, const std::string &content);
// Removes the temporary files that writes of PATH left when their process
// was killed. Only for a caller that holds the lock every writer of PATH
// takes, so no live writer's file is removed.
void RemoveLeftoverTemporaries(const std::string &path);
// The Windows error for a store of the machine that could not be written
// (errno of the failed write): ERROR_DISK_FULL when there was no room.
DWORD StoreWriteError(int err);

// The state file: what the machine keeps outside the registry, as
// "key=value" lines. Each call locks, re-reads and (for updates) rewrites it.
// An update that cannot be written leaves the file as it was and returns
// the Windows error (StoreWriteError), else 0.
std::string StateGet(const std::string &key);
DWORD StateSet(const std::string &key, const std::string &value);  // "" erases
std::map<std::string, std::string> StateAll();
DWORD StateUpdate(const std::function<void(std::map<std::string, std::string> &)> &change);

// The transcript: one line per thing a person would see or a peer would
// notice. Lines are appended whole, under the machine's lock.
void Transcript(const std::string &line);
// A text as the transcript quotes it: in double quotes, with line breaks as
// \n, tabs as \t, and backslashes and quotes escaped.
std::string QuoteText(const char *text);

// Input events for whatever box or dialog is open: taken in order from
// WINSIM_ANSWERS (comma-separated), shared with child processes; without
// WINSIM_ANSWERS they are read from the terminal, one per line, after
// PROMPT is shown (core/terminal.h). Returns false when no event is left. The position is
// the run's own: the first process of a run keeps it in a file of its own
// and hands it to the programs it starts (ShareInputWithChildren), so runs
// at once on one machine never take each other's events. A position that
// cannot be kept ends the run (exit code 4): no event is given twice.
bool NextInputEvent(const std::string &prompt, std::string *event);
// Before a child process starts: makes sure the run's position exists and
// WINSIM_INPUT_CURSOR names it, so that parent and child go on together.
void ShareInputWithChildren();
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

// Ends the run for a fault of the machine itself (a machine.ini it cannot
// simulate, an answer position it cannot keep): the message on standard
// error and in the transcript, exit code 4.
[[noreturn]] void EndRun(const std::string &message);

// How many times this thread's last error has been set so far.
unsigned long LastErrorSets();

[[noreturn]] void Fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace winsim
