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
  // The control panel is started by its full path with a command line that
  // names it bare; the child sees the command line, not the path.
  const char panel_command[] = "rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems";
  // The setup's entry takes the show command from its start-up information.
  struct ChildRow {
    const char *label;
    const char *application;
    const char *command_line;
    const char *tail;
    DWORD flags;
    WORD show;
    const char *show_seen;
  } rows[] = {
      {"command line only", nullptr, command.c_str(), "-u", 0, 0, "show none"},
      {"application and command line", program.c_str(), command.c_str(), "-u", 0, 0,
       "show none"},
      {"a command line naming another program", program.c_str(), panel_command,
       "shell32.dll,Control_RunDLL modem.cpl,Modems", 0, 0, "show none"},
      {"with a show command", program.c_str(), command.c_str(), "-u", STARTF_USESHOWWINDOW,
       SW_SHOWMINNOACTIVE, "show 7"},
  };
  for (const ChildRow &row : rows) {
    ROW("%s", row.label);
    SetVariable(kChildVariable, record.c_str());
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = row.flags;
    startup.wShowWindow = row.show;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    char line[MAX_PATH + 16];
    strcpy(line, row.command_line);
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
    size_t line_end = seen.find('\n');
    std::string seen_line = seen.substr(0, line_end);
    std::string seen_show = line_end == std::string::npos ? "" : seen.substr(line_end + 1);
    CHECK_STR(seen_line.c_str(), row.command_line);
    CHECK_STR(CutCommandTail(seen_line.c_str()), row.tail);
    CHECK_STR(seen_show.c_str(), row.show_seen);
    DeleteFileA(record.c_str());
  }

  // The control panel's launcher returns at once when no process is made.
  const std::string not_image = folder + "\\text.exe";
  CHECK(WriteWholeFile(not_image, "This is not a program.\r\n"));
  struct FailureRow {
    const char *label;
    std::string application;
    DWORD error;
  } failures[] = {
      {"a missing program", folder + "\\missing.exe", ERROR_FILE_NOT_FOUND},
      {"a missing folder", folder + "\\no folder\\rundll32.exe", ERROR_PATH_NOT_FOUND},
      {"a file that is not a program", not_image, ERROR_BAD_EXE_FORMAT},
  };
  for (const FailureRow &row : failures) {
    ROW("%s", row.label);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    char line[] = "rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems";
    SetLastError(0xdeadbeef);
    BOOL created = CreateProcessA(row.application.c_str(), line, nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
    CHECK(!created);
    CHECK_EQ(GetLastError(), row.error);
    if (created) {
      WaitForSingleObject(process.hProcess, 30000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  CHECK(DeleteFileA(not_image.c_str()));
  CHECK(DeleteFileA(program.c_str()));
  CHECK(RemoveDirectoryA(folder.c_str()));
}
