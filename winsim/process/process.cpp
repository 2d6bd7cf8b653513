// CreateProcessA and the waits on processes: a program of the machine is a
// host executable kept at its Windows path; it is started with the machine's
// environment and gets its Windows command line through WINSIM_CMDLINE.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/machine.h"
#include "files/paths.h"
#include "process/process_internal.h"
#include "winsim/kernel.h"

extern char **environ;

#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998L
#endif

namespace winsim {
namespace {

// Creation flags that change nothing on this machine (consoles, priority,
// error modes); the others (debugging, suspended start, ...) are not
// modelled and are refused.
const DWORD kHarmlessFlags = DETACHED_PROCESS | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS |
                             IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS |
                             CREATE_NEW_PROCESS_GROUP | CREATE_SEPARATE_WOW_VDM |
                             CREATE_DEFAULT_ERROR_MODE | CREATE_NO_WINDOW;

std::string WindowsDirectory() { return ConfigString("system", "windows_directory", "C:\\WINNT"); }

bool HostIsDirectory(const std::string &host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a program of the machine can run from WINDOWS_PATH: 0 with its host
// path, or the error CreateProcessA gives. Host programs (ELF images and
// scripts) are what this machine runs; anything else, a Windows PE image
// included, is not an image it can load.
DWORD CheckProgram(const std::string &windows_path, std::string *host) {
  DWORD error = 0;
  if (!WindowsToHost(windows_path.c_str(), host, &error)) return error;
  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    size_t slash = host->rfind('/');
    if (slash != std::string::npos && slash > 0 && !HostIsDirectory(host->substr(0, slash)))
      return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  int fd = open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  unsigned char magic[4] = {0, 0, 0, 0};
  ssize_t n = read(fd, magic, sizeof magic);
  close(fd);
  bool elf = n == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
  bool script = n >= 2 && magic[0] == '#' && magic[1] == '!';
  if (!elf && !script) return ERROR_BAD_EXE_FORMAT;
  // Windows has no execute permission: whatever holds an image runs. A
  // copied program may have lost the host's execute bit, so give it back.
  if ((st.st_mode & S_IXUSR) == 0) {
    mode_t mode = st.st_mode | S_IXUSR;
    if (st.st_mode & S_IRGRP) mode |= S_IXGRP;
    if (st.st_mode & S_IROTH) mode |= S_IXOTH;
    if (chmod(host->c_str(), mode & 07777) != 0) return ERROR_ACCESS_DENIED;
  }
  return 0;
}

bool HasPath(const std::string &name) { return name.find_first_of("\\/:") != std::string::npos; }

bool HasExtension(const std::string &name) {
  size_t slash = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string ThisProgramDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, (size_t)n);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : HostToWindows(slash == 0 ? "/" : path.substr(0, slash));
}

std::string Join(const std::string &dir, const std::string &name) {
  if (!dir.empty() && dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

// Looks for one candidate name as Windows does: a name with a path as it
// is, a bare name in the program's own folder, the current folder, the
// system folders and the Windows folder. Returns true when something that
// is a file was found, with the outcome of CheckProgram in *error.
bool FindCandidate(const std::string &candidate, std::string *windows_path, std::string *host,
                   DWORD *error) {
  std::string name = HasExtension(candidate) ? candidate : candidate + ".exe";
  std::vector<std::string> places;
  if (HasPath(name)) {
    std::string full;
    DWORD path_error = 0;
    if (!FullWindowsPath(name.c_str(), &full, &path_error)) {
      *error = path_error;
      return false;
    }
    places.push_back(full);
  } else {
    std::string own = ThisProgramDirectory();
    char cwd[4096];
    if (!own.empty()) places.push_back(Join(own, name));
    // The current folder, when the process has one on the machine.
    std::string current = getcwd(cwd, sizeof cwd) ? HostToWindows(cwd) : std::string();
    if (!current.empty()) places.push_back(Join(current, name));
    places.push_back(Join(WindowsDirectory() + "\\system32", name));
    places.push_back(Join(WindowsDirectory() + "\\system", name));
    places.push_back(Join(WindowsDirectory(), name));
  }
  for (const std::string &place : places) {
    std::string found_host;
    DWORD found_error = 0;
    if (!WindowsToHost(place.c_str(), &found_host, &found_error)) {
      *error = found_error;
      continue;
    }
    struct stat st;
    if (stat(found_host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      *error = CheckProgram(place, &found_host);
      continue;
    }
    *windows_path = place;
    *error = CheckProgram(place, host);
    return true;
  }
  return false;
}

// The program of a command line given without an application name.
DWORD ProgramOfCommandLine(const std::string &command_line, std::string *windows_path,
                           std::string *host) {
  DWORD error = ERROR_FILE_NOT_FOUND;
  if (!command_line.empty() && command_line[0] == '"') {
    size_t close = command_line.find('"', 1);
    std::string name =
        command_line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (!name.empty()) FindCandidate(name, windows_path, host, &error);
    return error;
  }
  // An unquoted name may hold blanks: each blank in turn is tried as its
  // end, the shortest first, then the whole line.
  std::vector<std::string> candidates;
  for (size_t i = 0; i < command_line.size(); i++) {
    if ((command_line[i] == ' ' || command_line[i] == '\t') && i > 0 &&
        command_line[i - 1] != ' ' && command_line[i - 1] != '\t')
      candidates.push_back(command_line.substr(0, i));
  }
  size_t end = command_line.find_last_not_of(" \t");
  if (end != std::string::npos) candidates.push_back(command_line.substr(0, end + 1));
  for (const std::string &candidate : candidates) {
    if (FindCandidate(candidate, windows_path, host, &error)) return error;
  }
  return error;
}

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return (DWORD)WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS: return 0xC0000005u;   // access violation
      case SIGILL: return 0xC000001Du;   // illegal instruction
      case SIGFPE: return 0xC0000094u;   // integer division by zero
      case SIGABRT: return 3;            // what abort() gives on Windows
      case SIGINT: return 0xC000013Au;   // ended by Ctrl+C
      default: return 1;
    }
  }
  return 1;
}

void ReportEnded(const std::shared_ptr<ChildProcess> &child) {
  {
    std::lock_guard<std::mutex> lock(child->mutex);
    if (!child->signaled || child->reported) return;
    child->reported = true;
  }
  Transcript("process ended: " + QuoteText(child->program.c_str()) + " exit code " +
             std::to_string(child->exit_code));
}

bool IsMachineVariable(const std::string &entry) {
  static const char *const kNames[] = {"WINSIM_MACHINE=", "WINSIM_CMDLINE=", "WINSIM_SHOW=",
                                       "WINSIM_ANSWERS=", "WINSIM_INPUT_CURSOR="};
  for (const char *name : kNames)
    if (entry.compare(0, strlen(name), name) == 0) return true;
  return false;
}

}  // namespace

DWORD FindProgramOfCommandLine(const char *command_line, std::string *windows_path) {
  std::string host;
  return ProgramOfCommandLine(command_line ? command_line : "", windows_path, &host);
}

bool RunWindowsCommandLine(const char *command_line, DWORD *exit_code, DWORD *error) {
  std::string line = command_line ? command_line : "";
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    *error = GetLastError();
    return false;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  *exit_code = code;
  *error = 0;
  return true;
}

}  // namespace winsim

using namespace winsim;

BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                           LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information) {
  if ((!application && !command_line) || !startup_info || !process_information ||
      (creation_flags & ~kHarmlessFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string windows_path, host;
  DWORD error;
  if (application) {
    DWORD path_error = 0;
    if (!FullWindowsPath(application, &windows_path, &path_error)) {
      SetLastError(path_error);
      return FALSE;
    }
    error = CheckProgram(windows_path, &host);
  } else {
    error = ProgramOfCommandLine(command_line, &windows_path, &host);
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  std::string host_directory;
  if (current_directory) {
    DWORD dir_error = 0;
    if (!WindowsToHost(current_directory, &host_directory, &dir_error) ||
        !HostIsDirectory(host_directory)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }
  std::string line = command_line ? command_line : application;

  // The child's environment: the block given (or ours), then the machine's
  // own variables from this process.
  ShareInputWithChildren();
  std::vector<std::string> variables;
  if (environment) {
    for (const char *p = (const char *)environment; *p; p += strlen(p) + 1) variables.push_back(p);
  } else {
    for (char **p = environ; *p; p++) variables.push_back(*p);
  }
  std::vector<std::string> kept;
  for (std::string &v : variables)
    if (!IsMachineVariable(v)) kept.push_back(v);
  kept.push_back("WINSIM_MACHINE=" + MachineDir());
  kept.push_back("WINSIM_CMDLINE=" + line);
  if (startup_info->dwFlags & STARTF_USESHOWWINDOW)
    kept.push_back("WINSIM_SHOW=" + std::to_string(startup_info->wShowWindow));
  for (const char *name : {"WINSIM_ANSWERS", "WINSIM_INPUT_CURSOR"}) {
    const char *value = getenv(name);
    if (value) kept.push_back(std::string(name) + "=" + value);
  }
  std::vector<char *> envp;
  for (std::string &v : kept) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  std::vector<char> program(host.begin(), host.end());
  program.push_back('\0');
  char *argv[] = {program.data(), nullptr};
  const char *chdir_to = current_directory ? host_directory.c_str() : nullptr;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  Transcript("process started: " + QuoteText(windows_path.c_str()) + " command line " +
             QuoteText(line.c_str()));
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    Transcript("process not started: " + QuoteText(windows_path.c_str()));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (pid == 0) {
    // Only calls that are safe after fork() in a threaded process.
    close(report[0]);
    int failure = 0;
    if (chdir_to && chdir(chdir_to) != 0) {
      failure = -1;
    } else {
      execve(argv[0], argv, envp.data());
      failure = errno;
    }
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int failure = 0;
  ssize_t n;
  do {
    n = read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == (ssize_t)sizeof failure) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Transcript("process not started: " + QuoteText(windows_path.c_str()));
    SetLastError(failure == -1        ? ERROR_DIRECTORY
                 : failure == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                 : failure == EACCES  ? ERROR_ACCESS_DENIED
                 : failure == ENOENT  ? ERROR_FILE_NOT_FOUND
                                      : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  auto child = std::make_shared<ChildProcess>();
  child->pid = pid;
  child->program = windows_path;
  std::thread([child]() {
    int status = 0;
    pid_t done;
    while ((done = waitpid(child->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(child->mutex);
      child->exit_code = done == child->pid ? ExitCodeOf(status) : 0;
    }
    child->Signal();
  }).detach();

  auto process = std::make_shared<ProcessObject>();
  process->child = child;
  auto thread = std::make_shared<ThreadObject>();
  thread->done = child;
  thread->process = child;
  process_information->hProcess = AddHandle(process);
  process_information->hThread = AddHandle(thread);
  process_information->dwProcessId = (DWORD)pid;
  process_information->dwThreadId = (DWORD)pid;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<Waitable> waitable;
  std::shared_ptr<ChildProcess> child;
  if (auto object = LookupHandle(handle, ObjectKind::Process)) {
    child = static_cast<ProcessObject *>(object.get())->child;
    waitable = child;
  } else if (auto object = LookupHandle(handle, ObjectKind::Thread)) {
    auto *thread = static_cast<ThreadObject *>(object.get());
    waitable = thread->done;
    child = thread->process;
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  {
    std::unique_lock<std::mutex> lock(waitable->mutex);
    auto ended = [&]() { return waitable->signaled; };
    if (milliseconds == INFINITE) {
      waitable->changed.wait(lock, ended);
    } else if (!waitable->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
      return WAIT_TIMEOUT;
    }
  }
  if (child) ReportEnded(child);
  return WAIT_OBJECT_0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  auto object = LookupHandle(process, ObjectKind::Process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exit_code) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  auto child = static_cast<ProcessObject *>(object.get())->child;
  bool ended;
  {
    std::lock_guard<std::mutex> lock(child->mutex);
    ended = child->signaled;
    *exit_code = ended ? child->exit_code : STILL_ACTIVE;
  }
  if (ended) ReportEnded(child);
  return TRUE;
}
