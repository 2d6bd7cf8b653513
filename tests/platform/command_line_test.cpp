// The command tail: the setup's own CutCommandTail on a table of command
// lines, and the command line a child process really gets when it is
// started by a quoted path with blanks followed by -u, as the uninstall
// entry starts the installed setup.
#include <string.h>

#include "setup/setup.h"
#include "support.h"

using namespace platform_test;

PLATFORM_TEST(command_tail) {
  struct TailRow {
    const char *command_line;
    const char *tail;
  } rows[] = {
      {"\"C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer.exe\" -u",
       "-u"},
      {"installer.exe -u", "-u"},
      {"installer.exe", ""},
      {"installer.exe    -u", "-u"},
      {"installer.exe\t-u", "-u"},
      {"installer.exe -u  ", "-u  "},
      {"\"C:\\pkg\\installer.exe\"-u", "-u"},
      {"\"\" -u", "-u"},
      {"\"C:\\no closing mark -u", ""},
      {"C:\\pkg\\installer.exe -U", "-U"},
      {"", ""},
  };
  for (const TailRow &row : rows) {
    ROW("%s", DescribeText(row.command_line).c_str());
    CHECK_STR(CutCommandTail(row.command_line), row.tail);
  }
}

PLATFORM_TEST(child_command_line) {
  const std::string folder = TestPath("Corvane Qiv Data Fax");
  const std::string program = folder + "\\installer copy.exe";
  const std::string record = TestPath("command line.txt");
  CHECK(CreateDirectoryA(folder.c_str(), nullptr));
  if (!CHECK(CopyFileA(OwnProgramPath().c_str(), program.c_str(), FALSE))) return;

  const std::string command = "\"" + program + "\" -u";
  struct ChildRow {
    const char *label;
    const char *application;
  } rows[] = {
      {"command line only", nullptr},
      {"application and command line", program.c_str()},
  };
  for (const ChildRow &row : rows) {
    ROW("%s", row.label);
    SetVariable(kChildVariable, record.c_str());
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    char line[MAX_PATH + 16];
    strcpy(line, command.c_str());
    BOOL created = CreateProcessA(row.application, line, nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    SetVariable(kChildVariable, "");
    if (!CHECK(created)) {
      printf("  CreateProcessA: error %lu\n", (unsigned long)GetLastError());
      continue;
    }
    CHECK_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exit_code = 0xdeadbeef;
    CHECK(GetExitCodeProcess(process.hProcess, &exit_code));
    CHECK_EQ(exit_code, 42);
    CHECK(CloseHandle(process.hThread));
    CHECK(CloseHandle(process.hProcess));

    std::string seen;
    CHECK(ReadWholeFile(record, &seen));
    CHECK_STR(seen.c_str(), command.c_str());
    CHECK_STR(CutCommandTail(seen.c_str()), "-u");
    DeleteFileA(record.c_str());
  }
  CHECK(DeleteFileA(program.c_str()));
  CHECK(RemoveDirectoryA(folder.c_str()));
}
