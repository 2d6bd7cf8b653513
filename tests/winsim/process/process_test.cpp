// Child processes of the machine, the rundll32.exe stand-in, Windows command
// lines and threads.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/machine.h"
#include "process/process_internal.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

const char kChild[] = "C:\\WINNT\\system32\\child.exe";
const char kInstalled[] =
    "C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer.exe";

class ProcessTest : public testsupport::MachineTest {
 protected:
  // Puts the test child program at a Windows path of the machine.
  void InstallChild(const std::string &windows_path) {
    std::string host = HostPath(windows_path);
    std::string command = "mkdir -p \"" + host.substr(0, host.rfind('/')) + "\" && cp \"" +
                          WINSIM_TEST_CHILD + "\" \"" + host + "\"";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  // Starts APPLICATION with COMMAND_LINE; false with the error on failure.
  bool Start(const char *application, const char *command_line, PROCESS_INFORMATION *info,
             const char *directory = nullptr, STARTUPINFOA *given = nullptr) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    std::string line = command_line ? command_line : "";
    memset(info, 0, sizeof *info);
    return CreateProcessA(application, command_line ? &line[0] : nullptr, nullptr, nullptr, TRUE, 0,
                          nullptr, directory, given ? given : &startup, info) != FALSE;
  }

  DWORD WaitAndClose(PROCESS_INFORMATION *info) {
    EXPECT_EQ(WaitForSingleObject(info->hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0xdeadbeef;
    EXPECT_TRUE(GetExitCodeProcess(info->hProcess, &code));
    EXPECT_TRUE(CloseHandle(info->hThread));
    EXPECT_TRUE(CloseHandle(info->hProcess));
    return code;
  }

  // Position of LINE in the transcript, npos when it is not there.
  size_t Line(const std::string &line) { return TranscriptText().find(line + "\n"); }
};

TEST_F(ProcessTest, ChildGetsItsCommandLineAndEndsWithItsExitCode) {
  InstallChild(kChild);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = 3;
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start(kChild, "child.exe  exit 7", &info, nullptr, &startup)) << GetLastError();
  EXPECT_NE(info.dwProcessId, 0u);
  EXPECT_EQ(WaitAndClose(&info), 7u);

  size_t started = Line("process started: " + winsim::QuoteText(kChild) + " command line " +
                        winsim::QuoteText("child.exe  exit 7"));
  size_t child = TranscriptText().find("child: command line \"child.exe  exit 7\" tail \"exit 7\"");
  size_t ended = Line("process ended: " + winsim::QuoteText(kChild) + " exit code 7");
  ASSERT_NE(started, std::string::npos) << TranscriptText();
  ASSERT_NE(child, std::string::npos) << TranscriptText();
  ASSERT_NE(ended, std::string::npos) << TranscriptText();
  EXPECT_LT(started, child);
  EXPECT_LT(child, ended);
  EXPECT_NE(TranscriptText().find("show 3\n"), std::string::npos);
}

TEST_F(ProcessTest, WaitsWithTimeoutsOnProcessAndThread) {
  InstallChild(kChild);
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start(kChild, "child.exe sleep 300 5", &info)) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(Line("process ended: " + winsim::QuoteText(kChild) + " exit code 5"),
            std::string::npos);
  EXPECT_EQ(WaitForSingleObject(info.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitAndClose(&info), 5u);
  // The end is recorded once.
  std::string transcript = TranscriptText();
  size_t first = transcript.find("process ended:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(transcript.find("process ended:", first + 1), std::string::npos);

  SetLastError(0xdeadbeef);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetExitCodeProcess(info.hThread, &code));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, ProgramsThatCannotRun) {
  WriteFile(HostPath("C:\\WINNT\\notes.exe"), "just text\r\n");
  WriteFile(HostPath("C:\\WINNT\\windows.exe"), std::string("MZ\x90\0\3\0\0\0", 8) + "PE image");
  struct Case {
    const char *application;
    DWORD error;
  };
  const Case cases[] = {
      {"C:\\WINNT\\nothing.exe", ERROR_FILE_NOT_FOUND},
      {"C:\\NoSuchFolder\\x.exe", ERROR_PATH_NOT_FOUND},
      {"C:\\WINNT\\notes.exe", ERROR_BAD_EXE_FORMAT},
      {"C:\\WINNT\\windows.exe", ERROR_BAD_EXE_FORMAT},  // this machine runs host programs only
      {"C:\\WINNT", ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.application);
    PROCESS_INFORMATION info;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Start(c.application, "program", &info));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(TranscriptText().find("process started"), std::string::npos);
}

TEST_F(ProcessTest, WorkingDirectoryOfTheChild) {
  InstallChild(kChild);
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start(kChild, "child.exe", &info, "C:\\Program Files")) << GetLastError();
  EXPECT_EQ(WaitAndClose(&info), 0u);
  EXPECT_NE(TranscriptText().find("directory \"C:\\\\Program Files\""), std::string::npos)
      << TranscriptText();
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(Start(kChild, "child.exe", &info, "C:\\Nowhere"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);

  // Without one, the child works where its parent works; a parent that works
  // in a host directory outside the machine has no current directory, and
  // neither has its child: the host's never shows.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(HostPath("C:\\WINNT").c_str()), 0);
  ASSERT_TRUE(Start(kChild, "child.exe inherited", &info)) << GetLastError();
  EXPECT_EQ(WaitAndClose(&info), 0u);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_TRUE(Start(kChild, "child.exe outside", &info)) << GetLastError();
  EXPECT_EQ(WaitAndClose(&info), 0u);
  ASSERT_EQ(chdir(saved), 0);
  std::string transcript = TranscriptText();
  EXPECT_NE(transcript.find("tail \"inherited\" directory \"C:\\\\WINNT\""), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("tail \"outside\" directory \"none, error 3\""), std::string::npos)
      << transcript;
}

// The modem control panel's stand-in, started as the setup program starts
// it; input events are shared with the child and go on in the parent.
TEST_F(ProcessTest, ControlPanelStandInWaitsUntilClosed) {
  const char *rundll32 = "C:\\WINNT\\system32\\rundll32.exe";
  ASSERT_TRUE(Exists(HostPath(rundll32))) << "the machine has no rundll32.exe stand-in";
  SetAnswers("Maybe,close,after");
  const char *line = "rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems,noui add";
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start(rundll32, line, &info)) << GetLastError();
  EXPECT_EQ(WaitAndClose(&info), 0u);
  std::string event;
  ASSERT_TRUE(winsim::NextInputEvent("test", &event));
  EXPECT_EQ(event, "after");

  const std::string lines[] = {
      "process started: " + winsim::QuoteText(rundll32) + " command line " +
          winsim::QuoteText(line),
      "control panel opened: " + winsim::QuoteText(line),
      "control panel: input \"Maybe\" ignored, the panel stays open",
      "control panel closed",
      "process ended: " + winsim::QuoteText(rundll32) + " exit code 0",
  };
  size_t previous = 0;
  for (const std::string &expected : lines) {
    size_t at = Line(expected);
    ASSERT_NE(at, std::string::npos) << expected << "\n" << TranscriptText();
    EXPECT_GE(at, previous) << expected;
    previous = at;
  }
}

// Without input the stand-in closes (exit code 3) and its parent goes on.
TEST_F(ProcessTest, ControlPanelStandInWithoutInputCloses) {
  SetAnswers("Yes");
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start("C:\\WINNT\\system32\\rundll32.exe", "rundll32.exe shell32.dll,Control_RunDLL",
                    &info))
      << GetLastError();
  EXPECT_EQ(WaitAndClose(&info), 3u);
  EXPECT_NE(TranscriptText().find("no input event left for the control panel opened by "
                                  "rundll32.exe; the panel closes and the run goes on"),
            std::string::npos)
      << TranscriptText();
}

TEST_F(ProcessTest, WindowsCommandLines) {
  InstallChild(kInstalled);
  InstallChild("C:\\WINNT\\system32\\bynm.exe");
  struct Case {
    const char *line;
    bool runs;
    DWORD code_or_error;
    const char *tail;  // what the child finds after its program name
  };
  std::string quoted = std::string("\"") + kInstalled + "\" -u";
  std::string no_extension = std::string("\"") +
                             "C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer" +
                             "\" exit 4";
  std::string unquoted = std::string(kInstalled) + " exit 6";
  const Case cases[] = {
      {quoted.c_str(), true, 0, "-u"},
      {no_extension.c_str(), true, 4, "exit 4"},
      // Tried at each blank; the program then cuts its own tail at the first.
      {unquoted.c_str(), true, 0, "Files\\\\Corvane Technologies"},
      {"bynm exit 9", true, 9, "exit 9"},
      {"\"C:\\Program Files\\nothing.exe\" -u", false, ERROR_FILE_NOT_FOUND, nullptr},
      {"nothing at all", false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    DWORD code = 0xdeadbeef, error = 0xdeadbeef;
    bool ran = winsim::RunWindowsCommandLine(c.line, &code, &error);
    ASSERT_EQ(ran, c.runs) << error;
    if (!c.runs) {
      EXPECT_EQ(error, c.code_or_error);
      continue;
    }
    EXPECT_EQ(code, c.code_or_error);
    std::string recorded = "child: command line " + winsim::QuoteText(c.line) + " tail \"" + c.tail;
    EXPECT_NE(TranscriptText().find(recorded), std::string::npos) << recorded << "\n"
                                                                  << TranscriptText();
  }
}

std::atomic<int> g_thread_state{0};
void *g_thread_argument = nullptr;

void ThreadBody(void *argument) {
  g_thread_argument = argument;
  g_thread_state.store(1);
  _endthread();
  g_thread_state.store(2);  // never reached
}

TEST_F(ProcessTest, ThreadsStartEndAndTheFailureSwitch) {
  g_thread_state.store(0);
  int marker = 0;
  uintptr_t handle = _beginthread(ThreadBody, 0, &marker);
  ASSERT_NE(handle, (uintptr_t)-1);
  for (int i = 0; i < 500 && g_thread_state.load() == 0; i++) Sleep(2);
  Sleep(20);
  EXPECT_EQ(g_thread_state.load(), 1);
  EXPECT_EQ(g_thread_argument, &marker);

  SetConfig("faults", "thread_start_fails", "yes");
  g_thread_state.store(0);
  errno = 0;
  EXPECT_EQ(_beginthread(ThreadBody, 0, nullptr), (uintptr_t)-1);
  EXPECT_EQ(errno, EAGAIN);
  Sleep(20);
  EXPECT_EQ(g_thread_state.load(), 0);

  SetConfig("faults", "thread_start_fails", "no");
  errno = 0;
  EXPECT_EQ(_beginthread(nullptr, 0, nullptr), (uintptr_t)-1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
