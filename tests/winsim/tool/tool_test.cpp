// The winsim tool as a person calls it: its command line, the directories
// it will make a machine in, the answers typed at a terminal, and the
// control panel stand-in in a whole run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/codepage.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

const std::string kTool = std::string(WINSIM_BUILD_DIR) + "/winsim";

std::string Slurp(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
  return text;
}

// Runs ARGV with PROGRAM as its first word (the tool unless given);
// returns the exit code, with standard output and error in *out and *err.
// ANSWERS, unless null, is set as WINSIM_ANSWERS.
int Call(const std::vector<std::string> &args, std::string *out, std::string *err,
         const char *answers = nullptr, const std::string &program = kTool) {
  char out_name[] = "/tmp/winsim-tool-out-XXXXXX", err_name[] = "/tmp/winsim-tool-err-XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setsid();  // no terminal: the answers come from WINSIM_ANSWERS or nowhere
    unsetenv("WINSIM_INPUT_CURSOR");
    if (answers)
      setenv("WINSIM_ANSWERS", answers, 1);
    else
      unsetenv("WINSIM_ANSWERS");
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  *out = Slurp(out_fd);
  *err = Slurp(err_fd);
  close(out_fd);
  close(err_fd);
  unlink(out_name);
  unlink(err_name);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ToolTest : public testsupport::MachineTest {
 protected:
  // The transcript holds EXPECTED as lines, in this order.
  void ExpectInOrder(const std::vector<std::string> &expected) {
    std::string text = TranscriptText();
    size_t at = 0;
    for (const std::string &line : expected) {
      size_t found = text.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << text;
      at = found + line.size();
    }
  }
};

// Each call: what the tool answers (exit code, the stream and the words in
// it). "M" stands for the test's machine, "NEW" for a directory not made yet.
TEST_F(ToolTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool to_stdout;
    std::vector<std::string> words;
  };
  const std::string fresh = dir_ + "/fresh";
  const Case cases[] = {
      {{},
       2,
       false,
       {"name a command: new, put, show, changes, run, uninstall, reboot, screenshot"}},
      {{"frob", "M"}, 2, false, {"unknown command 'frob'", "the commands are new, put, show"}},
      {{"--frob"}, 2, false, {"winsim: unknown option --frob"}},
      {{"new"}, 2, false, {"winsim new: DIR is required", "winsim new --help"}},
      {{"new", "NEW", "--screen", "wide"},
       2,
       false,
       {"winsim new: --screen: 'wide'", "WIDTHxHEIGHT"}},
      {{"new", "NEW", "--screen", "800x600x2"}, 2, false, {"--screen: '800x600x2'"}},
      {{"new", "NEW", "--screen"}, 2, false, {"winsim new: --screen"}},
      {{"new", "NEW", "--version", "four"}, 2, false, {"--version: 'four'", "MAJOR.MINOR"}},
      {{"new", "NEW", "--frob"}, 2, false, {"winsim new: unknown option --frob"}},
      {{"new", "NEW", "more"}, 2, false, {"winsim new: extra argument 'more'"}},
      {{"show", "M", "regs"}, 2, false, {"winsim show: WHAT: 'regs' is not one of registry"}},
      {{"show", "M", "run"}, 2, false, {"WHAT: 'run'"}},  // a command's name is an argument here
      {{"run", "M"}, 2, false, {"winsim run: COMMAND_LINE is required"}},
      {{"run", "M", "x.exe", "--cwd"}, 2, false, {"winsim run: --cwd"}},
      {{"uninstall", "M", "A", "B"}, 2, false, {"winsim uninstall: extra argument 'B'"}},
      {{"reboot", "M", "now"}, 2, false, {"winsim reboot: extra argument 'now'"}},
      {{"put", "M", "/tmp"}, 2, false, {"winsim put: WINDOWSPATH is required"}},
      {{"put", "M", "/nowhere", "C:\\X"}, 1, false, {"cannot read /nowhere", "nothing was put"}},
      {{"screenshot"}, 2, false, {"winsim screenshot: DIR is required"}},
      {{"--help"}, 0, true, {"Usage: winsim", "new", "uninstall", "screenshot", "WINSIM_ANSWERS"}},
      {{"-h"}, 0, true, {"Usage: winsim"}},
      {{"new", "--help"}, 0, true, {"Usage: winsim new [OPTIONS] DIR", "--screen", "--replace"}},
      {{"run", "--help"}, 0, true, {"Usage: winsim run [OPTIONS] DIR COMMAND_LINE", "--cwd"}},
      {{"put", "--help"}, 0, true, {"Usage: winsim put [OPTIONS] DIR HOSTPATH WINDOWSPATH"}},
      {{"show", "M", "-h"}, 0, true, {"Usage: winsim show", "transcript"}},
      {{"show", "M", "services"}, 0, true, {"== services\n(none)"}},
      {{"run", "M", "C:\\nothing.exe"},
       1,
       false,
       {"winsim run: cannot run C:\\nothing.exe: error 2"}},
      {{"run", "M", "x.exe", "--cwd", "C:\\Nowhere"}, 1, false, {"no directory C:\\Nowhere"}},
      {{"uninstall", "M"}, 1, false, {"the machine has no uninstall entry"}},
      {{"screenshot", "M"}, 1, false, {"nothing has been shown"}},
      {{"show", "NEW"}, 1, false, {"there is no " + fresh}},
      {{"reboot", "/tmp"}, 1, false, {"/tmp holds no machine"}},
      {{"new", "NEW", "--version", "5.0", "--screen", "800x600", "--no-admin"},
       0,
       true,
       {"made a Windows NT 5.0 machine", "screen 800x600, no administrator rights"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args;
    std::string label = "winsim";
    for (const std::string &arg : c.args) {
      args.push_back(arg == "M" ? dir_ : arg == "NEW" ? fresh : arg);
      label += " " + arg;
    }
    std::string out, err;
    int code = Call(args, &out, &err);
    EXPECT_EQ(code, c.code) << label << "\n" << out << err;
    const std::string &said = c.to_stdout ? out : err;
    for (const std::string &word : c.words)
      EXPECT_NE(said.find(word), std::string::npos) << label << ": no '" << word << "' in\n"
                                                    << said;
    if (c.to_stdout) EXPECT_EQ(err, "") << label;
    if (c.code == 2) EXPECT_EQ(out, "") << label;
    if (c.code == 2) EXPECT_FALSE(Exists(fresh)) << label << ": a wrong call made a machine";
  }
  EXPECT_NE(ReadFile(fresh + "/machine.ini").find("width=800"), std::string::npos);
}

// A Windows executable copied into the machine is no program winsim runs:
// the system's text names it, and the tool says what to run instead.
TEST_F(ToolTest, RunOfAWindowsExecutableNamesItAndTheHostBuild) {
  WriteFile(HostPath("C:\\setup.exe"), std::string("MZ\x90\0", 4) + std::string(60, '\0'));
  std::string out, err;
  EXPECT_EQ(Call({"run", dir_, "C:\\setup.exe"}, &out, &err), 1);
  EXPECT_NE(err.find("error 193 C:\\setup.exe is not a program image"), std::string::npos) << err;
  EXPECT_EQ(err.find("%1"), std::string::npos) << err;
  EXPECT_NE(err.find("the host build"), std::string::npos) << err;
}

// winsim new makes a machine only in a missing or empty directory, and
// deletes one (with --replace) only when it is a winsim machine.
TEST_F(ToolTest, NewLeavesADirectoryThatIsNotAMachine) {
  struct Case {
    const char *label;
    std::string ini;  // machine.ini to put in the directory ("" none)
    bool other_file;  // a file of someone else's in it
    bool replace;
    int code;
    const char *words;
  };
  const std::string winsim_ini =
      "[version]\nmajor=4\nminor=0\n[screen]\nwidth=1024\nheight=768\n[system]\n"
      "windows_directory=C:\\WINNT\n";
  const Case cases[] = {
      {"missing", "", false, false, 0, "made a Windows NT 4.0 machine"},
      {"empty", "", false, false, 0, "made a Windows NT 4.0 machine"},
      {"a file in it", "", true, false, 1, "is not a winsim machine (it has no machine.ini)"},
      {"a file in it, --replace", "", true, true, 1, "it is left as it is"},
      {"a machine.ini of another program", "[settings]\nmajor=4\n", true, true, 1,
       "its machine.ini has no version.major"},
      {"winsim's machine.ini, no registry", winsim_ini, true, true, 1, "no REGEDIT4 registry.reg"},
  };
  for (const Case &c : cases) {
    std::string dir = dir_ + "/case";
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    if (strcmp(c.label, "missing") != 0) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (!c.ini.empty()) WriteFile(dir + "/machine.ini", c.ini);
    if (c.other_file) WriteFile(dir + "/keep.txt", "someone's file");
    std::vector<std::string> args = {"new", dir};
    if (c.replace) args.push_back("--replace");
    std::string out, err;
    EXPECT_EQ(Call(args, &out, &err), c.code) << c.label << "\n" << out << err;
    EXPECT_NE((out + err).find(c.words), std::string::npos) << c.label << "\n" << out << err;
    if (c.other_file) {
      EXPECT_EQ(ReadFile(dir + "/keep.txt"), "someone's file") << c.label;
      EXPECT_FALSE(Exists(dir + "/registry.reg")) << c.label << ": a machine was made over it";
      EXPECT_EQ(ReadFile(dir + "/machine.ini"), c.ini) << c.label;
    }
  }
  // A file where the directory would be.
  std::string out, err;
  WriteFile(dir_ + "/plain", "x");
  EXPECT_EQ(Call({"new", dir_ + "/plain", "--replace"}, &out, &err), 1);
  EXPECT_NE(err.find("it is not a directory"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_ + "/plain"), "x");

  // The test's own machine: kept without --replace, made anew with it.
  WriteFile(dir_ + "/transcript.log", "earlier run\n");
  EXPECT_EQ(Call({"new", dir_}, &out, &err), 1);
  EXPECT_NE(err.find("holds a machine already; --replace"), std::string::npos) << err;
  EXPECT_EQ(TranscriptText(), "earlier run\n");
  EXPECT_EQ(Call({"new", dir_, "--replace"}, &out, &err), 0) << err;
  EXPECT_EQ(TranscriptText(), "");
  EXPECT_FALSE(Exists(dir_ + "/plain")) << "the old machine is deleted whole";
}

// The demo refuses a directory that is not a machine before it builds.
TEST_F(ToolTest, DemoLeavesADirectoryThatIsNotAMachine) {
  std::string dir = dir_ + "/notes";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/keep.txt", "someone's file");
  std::string out, err;
  int code = Call({std::string(WINSIM_SOURCE_DIR) + "/scripts/demo.sh", dir, "--answers", "Yes"},
                  &out, &err, nullptr, "/bin/bash");
  EXPECT_EQ(code, 2) << out << err;
  EXPECT_NE(err.find("is not a winsim machine"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir + "/keep.txt"), "someone's file");
}

// A person at a terminal: the tool runs in a pseudo-terminal of its own and
// each answer is typed once its prompt is shown.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string> &args) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      unsetenv("WINSIM_ANSWERS");
      unsetenv("WINSIM_INPUT_CURSOR");
      std::vector<char *> argv = {const_cast<char *>(kTool.c_str())};
      for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      execv(kTool.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Reads until the next prompt ("\n> ") or the end; false on the end or
  // after 20 s without one. The text read since the last answer is Said().
  bool WaitForPrompt() {
    said_.clear();
    time_t limit = time(nullptr) + 20;
    while (time(nullptr) < limit) {
      if (said_.size() >= 3 && said_.compare(said_.size() - 3, 3, "\n> ") == 0) return true;
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[1024];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; i++)
        if (buffer[i] != '\r') said_ += buffer[i];
    }
    return false;
  }
  void Type(const std::string &line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(master_, text.data(), text.size()), (ssize_t)text.size());
  }
  int Wait() {
    while (WaitForPrompt()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string &Said() const { return said_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string said_;
};

// A first installation answered at the terminal: a wrong word is explained,
// an empty line is Enter, and screenshots are taken at a box and while the
// control panel waits, which shows the screen without the answered box.
TEST_F(ToolTest, AnswersAtTheTerminal) {
  PutSamplePackage();
  TerminalRun run({"run", dir_, "C:\\PACKAGE\\installer.exe", "--cwd", "C:\\PACKAGE"});
  struct Step {
    const char *shown;  // what the terminal shows before the answer is typed
    const char *typed;
  };
  const Step steps[] = {
      {"message box \"Install Modem?\"\n  Do you wish to install The\n  Corvane Qiv Data Fax?\n"
       "  [Yes*] [No]\n(a button's text, Enter or an empty line,",
       "Maybe"},
      {"\"Maybe\" does nothing here: there is no button \"Maybe\" here.\n"
       "What fits: Yes, No, Enter or an empty line (Yes), Tab, close:installer, screenshot[:NAME]\n"
       "message box \"Install Modem?\"",
       "Escape"},
      {"\"Escape\" does nothing here: this box has no Cancel button", "close"},
      {"\"close\" does nothing here: the close box of this box is disabled", "screenshot:question"},
      {"wrote ", ""},
      {"control panel opened by rundll32.exe: \"rundll32.exe shell32.dll,Control_RunDLL", "Yes"},
      {"\"Yes\" does nothing here: the control panel takes close, OK or Enter.\n"
       "What fits: close, OK, Enter or an empty line, screenshot[:NAME]",
       "screenshot:panel"},
      {"wrote ", ""},
      {"message box \"Modem Installed\"\n  Modem installed\n  [OK*]", ""},
  };
  for (const Step &step : steps) {
    ASSERT_TRUE(run.WaitForPrompt()) << "no prompt before '" << step.typed << "':\n" << run.Said();
    EXPECT_NE(run.Said().find(step.shown), std::string::npos) << "before '" << step.typed << "':\n"
                                                              << run.Said();
    run.Type(step.typed);
  }
  EXPECT_EQ(run.Wait(), 0) << run.Said();
  ExpectInOrder({"input: \"Maybe\"", "input ignored: \"Maybe\"", "input: \"Enter\"",
                 "message box answered: caption \"Install Modem?\" result IDYES",
                 "control panel: input \"Yes\" ignored, the panel stays open",
                 "screenshot: \"screenshots/panel.png\"", "control panel closed",
                 "message box answered: caption \"Modem Installed\" result IDOK"});
  std::string question = ReadFile(dir_ + "/screenshots/question.png");
  std::string panel = ReadFile(dir_ + "/screenshots/panel.png");
  EXPECT_EQ(panel.compare(0, 4, "\x89PNG"), 0);
  EXPECT_NE(panel, question) << "the screen under the control panel still shows the answered box";
}

// When the answers run out while the control panel waits, the panel closes
// and the run goes on to the next box, whose wait ends the run.
TEST_F(ToolTest, ThePanelsInputRunningOut) {
  PutSamplePackage();
  std::string out, err;
  int code =
      Call({"run", dir_, "C:\\PACKAGE\\installer.exe", "--cwd", "C:\\PACKAGE"}, &out, &err, "Yes");
  EXPECT_EQ(code, 3) << out << err;
  const char panel[] =
      "error: no input event left for the control panel opened by rundll32.exe; "
      "the panel closes and the run goes on";
  EXPECT_NE(err.find(panel), std::string::npos) << err;
  ExpectInOrder(
      {"message box answered: caption \"Install Modem?\" result IDYES", panel,
       "process ended: \"C:\\\\WINNT\\\\system32\\\\rundll32.exe\" exit code 3",
       "message box: caption \"Modem Installed\" text \"Modem installed\" type 0x00000000 "
       "owner none",
       "error: no input event left for message box \"Modem Installed\"; the run ends"});
}

}  // namespace

// 'show --json' gives the machine's registry, services and transcript as
// one JSON object in UTF-8: each text converted from the machine's code
// page, each value by its type, one part alone when one is named.
TEST_F(ToolTest, ShowAsJsonConvertsTheCodePage) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Z\xe9phyr & Fils T\xe9l\xe9" "com", &key),
            ERROR_SUCCESS);
  const char name[] = "Modem \x96 \"56K\"";
  const DWORD country = 44;
  const char path[] = "%SystemRoot%\\z.sys";
  const char list[] = "a\0b\0";
  const BYTE raw[] = {0x01, 0xff};
  RegSetValueExA(key, "DisplayName", 0, REG_SZ, (const BYTE *)name, sizeof name);
  RegSetValueExA(key, "Country", 0, REG_DWORD, (const BYTE *)&country, sizeof country);
  RegSetValueExA(key, "Image", 0, REG_EXPAND_SZ, (const BYTE *)path, sizeof path);
  RegSetValueExA(key, "List", 0, REG_MULTI_SZ, (const BYTE *)list, sizeof list);
  RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, sizeof raw);
  RegCloseKey(key);
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceA(manager, "zephyr", "Z\xe9phyr", SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, "C:\\WINNT\\system32\\drivers\\z.sys",
                                     NULL, NULL, NULL, NULL, NULL);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  WriteFile(dir_ + "/transcript.log", "window created: title \"Z\xe9phyr\"\n");

  std::string out, err;
  ASSERT_EQ(Call({"show", dir_, "--json"}, &out, &err), 0) << err;
  const char *expected[] = {
      "{\"key\": \"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Z\u00e9phyr & Fils T\u00e9l\u00e9com\", "
      "\"values\": [{\"name\": \"DisplayName\", \"type\": \"REG_SZ\", "
      "\"data\": \"Modem \u2013 \\\"56K\\\"\"}",
      "{\"name\": \"Country\", \"type\": \"REG_DWORD\", \"data\": 44}",
      "{\"name\": \"Image\", \"type\": \"REG_EXPAND_SZ\", \"data\": \"%SystemRoot%\\\\z.sys\"}",
      "{\"name\": \"List\", \"type\": \"REG_MULTI_SZ\", \"data\": [\"a\", \"b\"]}",
      "{\"name\": \"Raw\", \"type\": \"REG_BINARY\", \"data\": \"01ff\"}",
      "{\"name\": \"zephyr\", \"display_name\": \"Z\u00e9phyr\", \"type\": 1, \"start\": 3, "
      "\"error_control\": 1, \"group\": null",
      "\"running\": false, \"marked_for_deletion\": false",
      "\"transcript\": [\n  \"window created: title \\\"Z\u00e9phyr\\\"\"\n ]",
      "{\"path\": \"C:\\\\WINNT\\\\system32\", \"directory\": true, \"size\": 0, "
      "\"attributes\": \"----\"}",
  };
  for (const char *text : expected)
    EXPECT_NE(out.find(text), std::string::npos) << "no " << text << " in\n" << out;
  // A JSON reader takes it whole.
  std::string file = dir_ + "/show.json";
  WriteFile(file, out);
  std::string check = "python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' '" +
                      file + "'";
  EXPECT_EQ(system(check.c_str()), 0) << out;

  ASSERT_EQ(Call({"show", dir_, "services", "--json"}, &out, &err), 0) << err;
  EXPECT_EQ(out.find("\"registry\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"services\": ["), std::string::npos) << out;
}

// 'changes' sets two saved states side by side: each part's added, removed
// and changed items in name order, a file of the same size whose bytes
// changed, and nothing for what stayed, for the transcript, or for the bytes
// of a shell link that stayed the same link.
TEST_F(ToolTest, ChangesBetweenTwoStates) {
  const std::string before =
      "{\"registry\": [{\"key\": \"HKEY_LOCAL_MACHINE\\\\A\", \"values\": ["
      "{\"name\": \"\", \"type\": \"REG_SZ\", \"data\": \"x\"},"
      "{\"name\": \"N\", \"type\": \"REG_DWORD\", \"data\": 1}]},"
      "{\"key\": \"HKEY_LOCAL_MACHINE\\\\Gone\", \"values\": []}],"
      " \"services\": [{\"name\": \"s\", \"display_name\": \"S\", \"type\": 1, \"start\": 2,"
      " \"group\": null, \"image_path\": \"C:\\\\s.sys\", \"running\": false,"
      " \"marked_for_deletion\": false}],"
      " \"links\": [{\"path\": \"C:\\\\y.lnk\", \"target\": \"C:\\\\t.exe\", \"description\": \"d\","
      " \"arguments\": \"-u\", \"working_dir\": \"\"}],"
      " \"files\": [{\"path\": \"C:\\\\same.txt\", \"directory\": false, \"size\": 3,"
      " \"crc32\": \"00000001\"}, {\"path\": \"C:\\\\kept.txt\", \"directory\": false,"
      " \"size\": 3, \"crc32\": \"00000002\"}, {\"path\": \"C:\\\\y.lnk\", \"directory\": false,"
      " \"size\": 80, \"crc32\": \"00000003\"}],"
      " \"transcript\": [\"one\"]}";
  const std::string after =
      "{\"registry\": [{\"key\": \"HKEY_LOCAL_MACHINE\\\\A\", \"values\": ["
      "{\"name\": \"\", \"type\": \"REG_SZ\", \"data\": \"x\"},"
      "{\"name\": \"N\", \"type\": \"REG_DWORD\", \"data\": 2},"
      "{\"name\": \"L\", \"type\": \"REG_MULTI_SZ\", \"data\": [\"a\", \"b\\\"\"]}]}],"
      " \"services\": [{\"name\": \"s\", \"display_name\": \"S\", \"type\": 1, \"start\": 2,"
      " \"group\": \"G\", \"image_path\": \"C:\\\\s.sys\", \"running\": true,"
      " \"marked_for_deletion\": true}],"
      " \"links\": [{\"path\": \"C:\\\\x.lnk\", \"error\": \"not a readable shell link\"},"
      " {\"path\": \"C:\\\\y.lnk\", \"target\": \"C:\\\\t.exe\", \"description\": \"d\","
      " \"arguments\": \"-u\", \"working_dir\": \"\"}],"
      " \"files\": [{\"path\": \"C:\\\\same.txt\", \"directory\": false, \"size\": 3,"
      " \"crc32\": \"00000009\"}, {\"path\": \"C:\\\\kept.txt\", \"directory\": false,"
      " \"size\": 3, \"crc32\": \"00000002\"}, {\"path\": \"C:\\\\y.lnk\", \"directory\": false,"
      " \"size\": 80, \"crc32\": \"00000004\"}, {\"path\": \"C:\\\\D\", \"directory\": true,"
      " \"size\": 0}],"
      " \"transcript\": [\"one\", \"two\"]}";
  WriteFile(dir_ + "/before.json", before);
  WriteFile(dir_ + "/after.json", after);
  std::string out, err;
  ASSERT_EQ(Call({"changes", dir_ + "/before.json", dir_ + "/after.json"}, &out, &err), 0) << err;
  EXPECT_EQ(out,
            "{\"registry\": ["
            "\"+ HKEY_LOCAL_MACHINE\\\\A  \\\"L\\\" = REG_MULTI_SZ [\\\"a\\\", \\\"b\\\\\\\"\\\"]\","
            "\"~ HKEY_LOCAL_MACHINE\\\\A  \\\"N\\\": REG_DWORD 1 -> REG_DWORD 2\","
            "\"- HKEY_LOCAL_MACHINE\\\\Gone\"],\n"
            " \"services\": [\"~ s: display name \\\"S\\\", type 1, start 2, group null, image "
            "C:\\\\s.sys, stopped -> display name \\\"S\\\", type 1, start 2, group \\\"G\\\", "
            "image C:\\\\s.sys, running, marked for deletion\"],\n"
            " \"shell links\": [\"+ C:\\\\x.lnk = not readable: not a readable shell link\"],\n"
            " \"files\": [\"+ C:\\\\D = folder\","
            "\"~ C:\\\\same.txt: 3 bytes -> 3 bytes, other content\"]}\n");

  // The same state twice: nothing changed.
  ASSERT_EQ(Call({"changes", dir_ + "/after.json", dir_ + "/after.json"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "{}\n");

  // A state read from a prefix's files knows no run state or mark.
  std::string unknown = before;
  unknown.replace(unknown.find("\"running\": false"), 16, "\"running\": null");
  unknown.replace(unknown.find("\"marked_for_deletion\": false"), 28,
                  "\"marked_for_deletion\": null");
  WriteFile(dir_ + "/unknown.json", unknown);
  ASSERT_EQ(Call({"changes", dir_ + "/before.json", dir_ + "/unknown.json"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("stopped -> display name \\\"S\\\", type 1, start 2, group null, image "
                     "C:\\\\s.sys, run state unknown\""),
            std::string::npos)
      << out;

  WriteFile(dir_ + "/broken.json", "{\"registry\": [{\"values\": []}]}");
  EXPECT_EQ(Call({"changes", dir_ + "/before.json", dir_ + "/broken.json"}, &out, &err), 1);
  EXPECT_NE(err.find("winsim changes: not a machine's state"), std::string::npos) << err;
  EXPECT_EQ(Call({"changes", dir_ + "/before.json", dir_ + "/none.json"}, &out, &err), 1);
  EXPECT_NE(err.find("winsim changes: cannot read"), std::string::npos) << err;
}

// Every text the tool prints for a person, and the transcript, is UTF-8:
// the machine's Windows-1252 texts converted, and what a person gives
// (paths, an entry's name, answers) taken from UTF-8.
TEST_F(ToolTest, PrintsEveryTextInUtf8) {
  std::string src = dir_ + "/src";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  WriteFile(src + "/Zéphyr-Meßgerät™.exe", "not a program");
  HKEY key;
  const char entry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Z\xe9phyr & Fils";
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, entry, &key), ERROR_SUCCESS);
  const char command[] = "\"C:\\Z\xe9phyr\\Me\xdf.exe\" -u";
  RegSetValueExA(key, "UninstallString", 0, REG_SZ, (const BYTE *)command, sizeof command);
  RegCloseKey(key);
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceA(manager, "zephyr", "Z\xe9phyr \x96 Modem", SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, "C:\\Z\xe9phyr\\z.sys", NULL, NULL, NULL,
                                     NULL, NULL);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // A box of the machine, answered in UTF-8 first with a word that fits nothing.
  SetAnswers("Zéphyr,OK");
  MessageBoxA(NULL, "\334berall \x84gut\x93", "Z\xe9phyr", MB_OK);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> words;
  } cases[] = {
      {{"put", "M", src, "C:\\Zéphyr"}, 0, {"put 1 file and 1 new folder into C:\\Zéphyr"}},
      {{"show", "M"},
       0,
       {"Uninstall\\Zéphyr & Fils]", "C:\\\\Zéphyr\\\\Meß.exe\\\" -u", "Zéphyr – Modem",
        "C:\\Zéphyr\\z.sys", "C:\\Zéphyr\\Zéphyr-Meßgerät™.exe"}},
      {{"show", "M", "transcript"},
       0,
       {"message box: caption \"Zéphyr\" text \"Überall „gut“\"", "input: \"Zéphyr\"",
        "input ignored: \"Zéphyr\""}},
      {{"show", "M", "--json"}, 0, {"Zéphyr-Meßgerät™.exe", "Überall „gut“", "Zéphyr – Modem"}},
      {{"uninstall", "M"},
       1,
       {"running \"C:\\Zéphyr\\Meß.exe\" -u",
        "cannot run \"C:\\Zéphyr\\Meß.exe\" -u: error 2"}},
      {{"uninstall", "M", "Zéphyr & Fils"}, 1, {"running \"C:\\Zéphyr\\Meß.exe\" -u"}},
      {{"uninstall", "M", "Łódź"}, 1, {"the entry Łódź holds the character 'Ł' (U+0141)"}},
      {{"run", "M", "C:\\Zéphyr\\Zéphyr-Meßgerät™.exe"},
       1,
       {"error 193 C:\\Zéphyr\\Zéphyr-Meßgerät™.exe is not a program image"}},
      {{"run", "M", "x.exe", "--cwd", "C:\\Überall"},
       1,
       {"no directory C:\\Überall on the machine"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args;
    std::string label = "winsim";
    for (const std::string &arg : c.args) {
      args.push_back(arg == "M" ? dir_ : arg);
      label += " " + arg;
    }
    std::string out, err;
    EXPECT_EQ(Call(args, &out, &err), c.code) << label << "\n" << out << err;
    EXPECT_TRUE(winsim::IsUtf8(out + err)) << label << "\n" << out << err;
    for (const std::string &word : c.words)
      EXPECT_NE((out + err).find(word), std::string::npos) << label << ": no '" << word << "' in\n"
                                                           << out << err;
  }
  std::string transcript = TranscriptText();
  EXPECT_TRUE(winsim::IsUtf8(transcript)) << transcript;
  EXPECT_NE(transcript.find("caption \"Zéphyr\" text \"Überall „gut“\""), std::string::npos)
      << transcript;
}
