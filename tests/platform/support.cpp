// The shared helpers and the set-up around each test. On winsim every test
// runs on a fresh machine of its own; under Wine the wrapper gives every
// test a fresh prefix of its own.
#include "support.h"

#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <unistd.h>

#include "core/builder.h"
#include "core/machine.h"
#include "files/paths.h"
#endif

namespace platform_test {

const char kChildVariable[] = "PLATFORM_TEST_CHILD_OUT";

namespace {

std::string g_dir;
#ifndef _WIN32
std::string g_machine;
#endif

}  // namespace

Implementation Running() {
#ifdef _WIN32
  static Implementation known = (Implementation)0;
  if (!known) {
    // Wine's ntdll exports its version; Windows' has no such entry.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    known = ntdll && GetProcAddress(ntdll, "wine_get_version") ? kWine : kWindows;
  }
  return known;
#else
  return kWinsim;
#endif
}

// The wrapper that runs the tests under Wine says who runs them.
int WineRunByRoot() {
  const char *root = getenv("PLATFORM_TEST_UNIX_ROOT");
  return Running() == kWine && root && strcmp(root, "1") == 0 ? kWine : 0;
}

const char *ImplementationName(Implementation implementation) {
  switch (implementation) {
    case kWinsim: return "winsim";
    case kWine: return "Wine";
    case kWindows: return "Windows";
  }
  return "?";
}

void StartProgram(int argc, char **argv) {
#ifndef _WIN32
  winsim::SetProcessArguments(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  setvbuf(stdout, nullptr, _IOLBF, 0);
}

void BeginTest(const char *name) {
  (void)name;
#ifndef _WIN32
  char pattern[] = "/tmp/winsim-platform-XXXXXX";
  if (!mkdtemp(pattern)) {
    Check(false, __FILE__, __LINE__, "no temporary folder for the machine");
    return;
  }
  g_machine = pattern;
  winsim::MachineOptions options;
  std::string error;
  if (!winsim::CreateMachine(g_machine, options, &error)) {
    Check(false, __FILE__, __LINE__, "the machine was not made: " + error);
    return;
  }
  // A Wine prefix maps drive Z to the host's "/", and the tests reach their
  // build folder through it: this machine maps Z the same way.
  FILE *ini = fopen((g_machine + "/machine.ini").c_str(), "a");
  if (!ini || fputs("[drives]\nZ=/\n", ini) < 0 || fclose(ini) != 0) {
    Check(false, __FILE__, __LINE__, "drive Z was not mapped");
    return;
  }
  setenv("WINSIM_MACHINE", g_machine.c_str(), 1);
  unsetenv("WINSIM_ANSWERS");
  unsetenv("WINSIM_INPUT_CURSOR");
  winsim::SetMachineDir(g_machine);
  winsim::ResetInput();
#endif
}

void EndTest(bool passed) {
  if (!g_dir.empty()) {
    // A test removes what it made; a failed one may have left things behind.
    BOOL removed = RemoveDirectoryA(g_dir.c_str());
    if (passed) Check(removed != FALSE, __FILE__, __LINE__, "the test left files in " + g_dir);
    g_dir.clear();
  }
#ifndef _WIN32
  winsim::SetMachineDir("");
  if (!g_machine.empty()) {
    if (passed || !getenv("WINSIM_KEEP_MACHINES")) {
      std::string command = "rm -rf '" + g_machine + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_machine.c_str());
    } else {
      printf("machine kept in %s\n", g_machine.c_str());
    }
    g_machine.clear();
  }
#endif
}

const std::string &TestDir() {
  if (g_dir.empty()) {
    g_dir = std::string("C:\\ptest-") + CurrentTestName();
    if (!CreateDirectoryA(g_dir.c_str(), nullptr))
      Check(false, __FILE__, __LINE__, "the test's folder " + g_dir + " was not made");
  }
  return g_dir;
}

std::string TestPath(const char *name) { return TestDir() + "\\" + name; }

bool WriteWholeFile(const std::string &path, const std::string &content) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), (DWORD)content.size(), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

bool ReadWholeFile(const std::string &path, std::string *content) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content->clear();
  char buffer[4096];
  DWORD read = 0;
  BOOL ok;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read > 0)
    content->append(buffer, read);
  CloseHandle(file);
  return ok != FALSE;
}

bool Exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string OwnProgramPath() {
#ifdef _WIN32
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
#else
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? winsim::HostToWindows(std::string(path, (size_t)length)) : std::string();
#endif
}

// The package is a folder of the build; both implementations reach the host's
// "/" as drive Z:.
std::string PackageFile(const char *name) {
  std::string path = std::string("Z:") + PLATFORM_PACKAGE_DIR + "/" + name;
  for (char &c : path) c = c == '/' ? '\\' : c;
  return path;
}

void SetVariable(const char *name, const char *value) {
#ifdef _WIN32
  // Both the run-time library's copy and the process's block, which
  // CreateProcessA hands on.
  SetEnvironmentVariableA(name, *value ? value : nullptr);
  std::string entry = std::string(name) + "=" + value;
  _putenv(entry.c_str());
#else
  if (*value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

std::basic_string<WCHAR> WideText(const char *text) {
  WCHAR wide[MAX_PATH * 2];
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH * 2);
  return length > 0 ? std::basic_string<WCHAR>(wide, (size_t)length - 1)
                    : std::basic_string<WCHAR>();
}

// A child started by the command-line test: it records the command line it
// was given and the show command of its start-up information ("show none"
// without STARTF_USESHOWWINDOW), and ends with a code of its own, so that
// the parent sees all three.
int RunAsChild() {
  const char *out = getenv(kChildVariable);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  std::string record = std::string(GetCommandLineA()) + "\n";
  if (startup.dwFlags & STARTF_USESHOWWINDOW)
    record += "show " + std::to_string(startup.wShowWindow);
  else
    record += "show none";
  return WriteWholeFile(out, record) ? 42 : 3;
}

}  // namespace platform_test
