// What the platform tests share: the platform's declarations (the
// program's own platform header), a folder of the test's own, whole-file
// helpers written with the Win32 calls themselves, and the few things that
// differ between the two builds (the program's own path, the package).
#pragma once

#include "platform.h"

#include <string>

#include "check.h"

namespace platform_test {

// A folder of this test's own on drive C, made on first use and removed when
// the test ends (the test removes what it put there).
const std::string &TestDir();
// TestDir() + "\\" + name.
std::string TestPath(const char *name);

// Writes or reads a whole file through CreateFileA, WriteFile and ReadFile.
bool WriteWholeFile(const std::string &path, const std::string &content);
bool ReadWholeFile(const std::string &path, std::string *content);
bool Exists(const std::string &path);

// The Windows path of this test program and of a file of the sample package.
std::string OwnProgramPath();
std::string PackageFile(const char *name);

// Sets a variable of this process's environment, which child processes
// inherit ("" removes it).
void SetVariable(const char *name, const char *value);

// A text in the ANSI code page as UTF-16, for the wide calls.
std::basic_string<WCHAR> WideText(const char *text);

// kWine when the tests run under Wine as the host's root user, who may write
// to every file whatever its permissions; else 0. For KNOWN_DIFFERENCE.
int WineRunByRoot();

// The variable that makes this program a child that records its command
// line in the file it names.
extern const char kChildVariable[];

// Waits up to MILLISECONDS for CONDITION, polling every 50 ms; services of
// Wine settle asynchronously.
template <typename Condition>
bool WaitFor(Condition condition, DWORD milliseconds) {
  for (DWORD waited = 0;; waited += 50) {
    if (condition()) return true;
    if (waited >= milliseconds) return false;
    Sleep(50);
  }
}

}  // namespace platform_test
