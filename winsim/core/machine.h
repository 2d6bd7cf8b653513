// The simulated machine behind every winsim call: its directory, the state
// file, the transcript, the table of kernel handles (handles.cpp), the end
// of a process or of the run, and the per-thread last error. Its settings
// (core/settings.h), its stores (core/store.h) and the answers a run is
// given (core/answers.h) come with it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/answers.h"
#include "core/settings.h"
#include "core/store.h"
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

// The state file (state.cpp): what the machine keeps outside the registry,
// as "key=value" lines. Each call locks, re-reads and (for updates)
// rewrites it. An update that cannot be written leaves the file as it was
// and returns the Windows error (WriteStore), else 0.
std::string StateGet(const std::string &key);
DWORD StateSet(const std::string &key, const std::string &value);  // "" erases
std::map<std::string, std::string> StateAll();
DWORD StateUpdate(const std::function<void(std::map<std::string, std::string> &)> &change);

// The transcript: one line per thing a person would see or a peer would
// notice, in UTF-8. Lines are appended whole, under the machine's lock.
void Transcript(const std::string &line);
// A text of the machine (Windows-1252) as the transcript and the messages
// to a person quote it: in UTF-8, in double quotes, with line breaks as
// \n, tabs as \t, and backslashes and quotes escaped.
std::string QuoteText(const char *text);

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

[[noreturn]] void Fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace winsim
