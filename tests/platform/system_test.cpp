// What the setup's start-up asks of the system: the version it gates on, the
// directories it builds paths from, its own string table, the conversion
// for the link's path, and a thread of the run-time library.
#include <ctype.h>
#include <string.h>

#include <atomic>

#include "support.h"

using namespace platform_test;

namespace {

bool SameNoCase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
  return *a == *b;
}

// A full path of a drive: "X:\" and more, without a backslash at the end
// except for a root directory.
bool IsDrivePath(const char *path) {
  size_t length = strlen(path);
  return length >= 3 && isalpha((unsigned char)path[0]) && path[1] == ':' && path[2] == '\\' &&
         (length == 3 || path[length - 1] != '\\');
}

std::atomic<int> g_worker_ran(0);

void __cdecl Worker(void *) {
  g_worker_ran = 1;
  _endthread();
}

}  // namespace

PLATFORM_TEST(system_queries) {
  {
    // The setup runs only on major version 4.
    ROW("version");
    OSVERSIONINFOA version;
    memset(&version, 0xA5, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    CHECK(GetVersionExA(&version));
    CHECK_EQ(version.dwMajorVersion, 4);
    CHECK_EQ(version.dwMinorVersion, 0);
    CHECK_EQ(version.dwBuildNumber & 0xFFFF, 1381);
    CHECK_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
    CHECK(memchr(version.szCSDVersion, 0, sizeof version.szCSDVersion) != nullptr);
  }
  {
    ROW("directories");
    char windows[MAX_PATH], system[MAX_PATH], current[MAX_PATH];
    UINT windows_length = GetWindowsDirectoryA(windows, sizeof windows);
    CHECK_EQ(windows_length, strlen(windows));
    CHECK(IsDrivePath(windows));
    UINT system_length = GetSystemDirectoryA(system, sizeof system);
    CHECK_EQ(system_length, strlen(system));
    CHECK(SameNoCase(system, (std::string(windows) + "\\system32").c_str()));
    DWORD current_length = GetCurrentDirectoryA(sizeof current, current);
    CHECK_EQ(current_length, strlen(current));
    CHECK(IsDrivePath(current));
  }

  struct StringRow {
    UINT id;
    int room;
    const char *text;
  } rows[] = {
      {117, 100, "Corvane Qiv Data Fax"},
      {117, 21, "Corvane Qiv Data Fax"},
      {117, 8, "Corvane"},
      {115, 100, "qiv"},
      {121, 100, "qivtool.lnk"},
  };
  HINSTANCE instance = GetModuleHandleA(nullptr);
  for (const StringRow &row : rows) {
    ROW("string %u in room %d", row.id, row.room);
    char text[120];
    memset(text, 0x5A, sizeof text);
    CHECK_EQ(LoadStringA(instance, row.id, text, row.room), (int)strlen(row.text));
    CHECK_STR(text, row.text);
    CHECK_EQ(text[row.room], 0x5A);
  }
  {
    ROW("a string the table does not have");
    char text[100];
    CHECK_EQ(LoadStringA(instance, 999, text, sizeof text), 0);
  }
  {
    ROW("the link path as wide characters");
    WCHAR wide[MAX_PATH];
    const char path[] = "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\qivtool.lnk";
    CHECK_EQ(MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH), (int)sizeof path);
    bool same = true;
    for (size_t i = 0; i < sizeof path; i++) same = same && wide[i] == (WCHAR)path[i];
    CHECK(same);
  }
  {
    // The uninstall notice runs on a thread of its own and ends itself.
    ROW("a thread of the run-time library");
    g_worker_ran = 0;
    CHECK(_beginthread(Worker, 0, nullptr) != (uintptr_t)-1);
    CHECK(WaitFor([] { return g_worker_ran == 1; }, 5000));
  }
}

// The background window's class, named from the string table: a name is
// registered once, in any case; an empty name (the string table's entry
// missing) is refused, the last error left as it was, and no window is made
// of it. (What NT 4.0 does with an empty name is not known; winsim follows
// Wine, docs/winsim.md.)
PLATFORM_TEST(window_class_names) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  struct ClassRow {
    const char *label;
    const char *name;
    DWORD error;  // 0: registered
  } rows[] = {
      {"a name", "PlatformTestBackground", 0},
      {"the same name in other case", "platformtestbackground", ERROR_CLASS_ALREADY_EXISTS},
      {"an empty name", "", 0xdeadbeef},
  };
  for (const ClassRow &row : rows) {
    ROW("%s", row.label);
    window_class.lpszClassName = row.name;
    SetLastError(0xdeadbeef);
    ATOM atom = RegisterClassExA(&window_class);
    CHECK_EQ(atom != 0, row.error == 0);
    if (row.error) CHECK_EQ(GetLastError(), row.error);
  }
  {
    ROW("a window of the empty name");
    SetLastError(0xdeadbeef);
    HWND window = CreateWindowExA(0, "", "title", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, instance, nullptr);
    DWORD error = GetLastError();
    CHECK(window == nullptr);
    if (window) DestroyWindow(window);
    KNOWN_DIFFERENCE(kWine, "Wine says ERROR_CLASS_DOES_NOT_EXIST for a class it does not have") {
      CHECK_EQ(error, ERROR_CANNOT_FIND_WND_CLASS);
    }
  }
}
