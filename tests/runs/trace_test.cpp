// The call trace of a whole run (WINSIM_TRACE) and the failure switch
// (WINSIM_FAIL): the program's calls with their arguments, results, last
// errors and what they handed back, one a line, and nothing of winsim's
// own; the call the switch names failed with the table's value and error.
#include <regex.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>

#include "runs/run_support.h"
#include "winsim.h"
// The layer's wrappers under their own names (the program's sources see
// them under the platform's).
#define WINSIM_TRACE_DEFINITIONS
#include "calls_layer.h"

namespace {

using testsupport::InstallerRun;

class TraceTest : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutSamplePackage();
    trace_ = dir_ + "/calls.trace";
  }
  void TearDown() override {
    unsetenv("WINSIM_TRACE");
    unsetenv("WINSIM_FAIL");
    InstallerRun::TearDown();
  }
  // Runs the setup with the trace (and the failure FAIL, when given) asked
  // for; returns the trace's lines.
  std::vector<std::string> TracedRun(const std::string &answers, const char *fail = nullptr,
                                     int exit_code = 0) {
    setenv("WINSIM_TRACE", trace_.c_str(), 1);
    if (fail) setenv("WINSIM_FAIL", fail, 1);
    EXPECT_EQ(Run(answers), exit_code) << errors_;
    unsetenv("WINSIM_TRACE");
    unsetenv("WINSIM_FAIL");
    return ReadTrace();
  }
  std::vector<std::string> ReadTrace() const {
    std::ifstream in(trace_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The line's call and what follows, with its number, thread and depth cut off.
  static std::string Rest(const std::string &line, std::string *place = nullptr) {
    std::istringstream fields(line);
    std::string number, thread, depth;
    fields >> number >> thread >> depth;
    if (place) *place = thread + " " + depth;
    return line.substr(number.size() + thread.size() + depth.size() + 3);
  }
  // The lines of the calls that start with CALL ("dll.Function(..."), in order.
  static std::vector<std::string> FindAll(const std::vector<std::string> &lines,
                                          const std::string &call) {
    std::vector<std::string> found;
    for (const auto &line : lines) {
      std::string rest = Rest(line);
      if (rest.compare(0, call.size(), call) == 0) found.push_back(rest);
    }
    return found;
  }
  // The first of them; "" when there is none.
  static std::string Find(const std::vector<std::string> &lines, const std::string &call,
                          std::string *place = nullptr) {
    for (const auto &line : lines) {
      std::string rest = Rest(line, place);
      if (rest.compare(0, call.size(), call) == 0) return rest;
    }
    return "";
  }
  static bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  std::string trace_;
};

TEST_F(TraceTest, AnInstallationShowsTheProgramsCallsWithTextsResultsAndErrors) {
  std::vector<std::string> lines = TracedRun("Yes,close,OK");
  ASSERT_GT(lines.size(), 100u);
  // Every call once, numbered in the order the calls began: one process
  // wrote the file (the control panel it started wrote nothing into it).
  std::set<unsigned long> numbers;
  for (const auto &line : lines) numbers.insert(strtoul(line.c_str(), nullptr, 10));
  EXPECT_EQ(numbers.size(), lines.size());
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), lines.size());
  // Every line has its result (or "-") and the last error after the call.
  regex_t form;
  ASSERT_EQ(regcomp(&form,
                    "^[0-9]+ [0-9]+ [0-9]+ [A-Za-z0-9_]+\\.[A-Za-z0-9_]+\\(.*\\) = "
                    "(-|[0-9a-f]{8,}) error [0-9]+( -> [a-z_]+=.*)?$",
                    REG_EXTENDED | REG_NOSUB),
            0);
  for (const auto &line : lines) EXPECT_EQ(regexec(&form, line.c_str(), 0, nullptr, 0), 0) << line;
  regfree(&form);

  EXPECT_EQ(Find(lines, "user32.MessageBoxA(00000000,\"Do you wish to install"),
            "user32.MessageBoxA(00000000,\"Do you wish to install The\\nCorvane Qiv Data Fax?\","
            "\"Install Modem?\",00000024) = 00000006 error 0");
  EXPECT_EQ(Find(lines, "kernel32.SetFileAttributesA(\"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv.sys\""),
            "kernel32.SetFileAttributesA(\"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv.sys\","
            "00000080) = 00000000 error 2");
  EXPECT_EQ(Find(lines, "user32.GetSystemMetrics(00000010)"),
            "user32.GetSystemMetrics(00000010) = 00000400 error 0");
  // The window procedure's calls during CreateWindowExA run one deeper.
  std::string place;
  EXPECT_EQ(Find(lines, "user32.DefWindowProcA(", &place).substr(31, 10), "00000024,0");
  EXPECT_EQ(place, "1 1");
  // The link object's methods, reached through its table, and the wide text.
  EXPECT_TRUE(EndsWith(Find(lines, "IShellLinkA.SetDescription("),
                       ",\"qivtool.exe\") = 00000000 error 0"));
  EXPECT_NE(Find(lines, "IPersistFile.Save(").find(",L\"C:\\\\WINNT\\\\Profiles\\\\All Users"),
            std::string::npos);
  EXPECT_NE(Find(lines, "msvcrt._mkdir(\"C:\\\\Program Files\\\\Corvane Technologies\")"), "");
  // winsim's own calls are not the program's: the window's creation asks
  // for the largest tracking size (metric 0x3b) inside winsim.
  EXPECT_EQ(Find(lines, "user32.GetSystemMetrics(0000003b)"), "");
  EXPECT_EQ(Find(lines, "kernel32.ExitProcess(00000000)"),
            "kernel32.ExitProcess(00000000) = - error 0");
}

TEST_F(TraceTest, EachLineGivesWhatTheCallHandedBack) {
  std::vector<std::string> lines = TracedRun("Yes,close,OK");
  auto handed_back = [&](const std::string &call) {
    std::string line = Find(lines, call);
    size_t arrow = line.find(" -> ");
    return arrow == std::string::npos ? std::string("(nothing)") : line.substr(arrow + 4);
  };
  // Filled structures by their fields, texts as far as the call filled them.
  EXPECT_EQ(handed_back("kernel32.GetVersionExA("),
            "info={dwMajorVersion=00000004,dwMinorVersion=00000000,dwBuildNumber=00000565,"
            "dwPlatformId=00000002,szCSDVersion=\"\"}");
  EXPECT_EQ(handed_back("kernel32.GetWindowsDirectoryA("), "buffer=\"C:\\\\WINNT\"");
  EXPECT_EQ(handed_back("user32.LoadStringA(00400000,00000075,"), "buffer=\"Corvane Qiv Data Fax\"");
  EXPECT_EQ(handed_back("kernel32.GetPrivateProfileStringA(\"Strings\",\"ServiceName\""),
            "destination=\"qiv\"");
  EXPECT_EQ(handed_back("user32.GetClientRect("),
            "rect={left=00000000,top=00000000,right=000003f8,bottom=000002f1}");
  EXPECT_EQ(handed_back("user32.BeginPaint(").find("paint={hdc="), 0u);
  EXPECT_NE(handed_back("user32.BeginPaint(").find(",fErase=00000001,rcPaint={left="),
            std::string::npos);
  EXPECT_EQ(handed_back("kernel32.GetExitCodeProcess("), "exit_code=00000000");
  EXPECT_EQ(handed_back("kernel32.CreateProcessA(").find("process_information={hProcess="), 0u);
  EXPECT_EQ(handed_back("kernel32.GetFileSize("), "size_high=00000000");
  // The wide text the conversion made, its terminator included (the length
  // the call gave back counts it).
  EXPECT_TRUE(EndsWith(handed_back("kernel32.MultiByteToWideChar("), "qivtool.lnk\\x00\""));
  // An out handle, and the shell link as the program holds it.
  EXPECT_EQ(handed_back("advapi32.RegCreateKeyA(").find("result_key="), 0u);
  std::string object = handed_back("ole32.CoCreateInstance(");
  ASSERT_EQ(object.find("object="), 0u);
  EXPECT_EQ(Find(lines, "IShellLinkA.SetPath(").find("IShellLinkA.SetPath(" + object.substr(7) + ","),
            0u);
  // Bytes passed in: exactly as many as the size says, the terminator shown.
  EXPECT_NE(Find(lines, "advapi32.RegSetValueExA(").find(",\"Corvane Qiv Data Fax\\x00\",00000015)"),
            std::string::npos);
  // A byte from 0x80 up is escaped (the bitmap's header holds 0xa6), and no
  // line holds a raw one.
  EXPECT_EQ(handed_back("kernel32.ReadFile(").substr(0, 14), "buffer=\"BM\\xa6");
  for (const auto &line : lines)
    for (unsigned char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << line;
  // The picture's 30 KB do not fit a line of 4 KiB: it ends, cut, in "...".
  EXPECT_TRUE(EndsWith(Find(lines, "kernel32.ReadFile("), "..."));
  for (const auto &line : lines) EXPECT_LT(line.size(), 4096u);
  // A call that failed or reports nothing handed back nothing.
  EXPECT_EQ(handed_back("advapi32.RegOpenKeyA("), "(nothing)");
  EXPECT_EQ(handed_back("kernel32.SetFileAttributesA("), "(nothing)");
}

// WINSIM_FAIL fails exactly the K-th occurrence of the function named (on
// the thread named), with the table's value and error or the one given;
// its line ends in " failed". Each case on a fresh machine.
struct FailCase {
  const char *fail;
  const char *call;
  size_t occurrence;  // 1-based; 0: no call fails
  const char *ending;
};
class FailTest : public TraceTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailTest, FailsTheKthOccurrenceWithTheTablesValueAndError) {
  const FailCase &c = GetParam();
  std::vector<std::string> lines = TracedRun("Yes,close,OK", c.fail);
  std::vector<std::string> calls = FindAll(lines, c.call);
  ASSERT_GE(calls.size(), c.occurrence > 0 ? c.occurrence : 1);
  size_t failed = 0;
  for (const auto &line : lines)
    if (EndsWith(line, " failed")) failed++;
  EXPECT_EQ(failed, c.occurrence ? 1u : 0u);
  for (size_t i = 0; i < calls.size(); i++)
    EXPECT_EQ(EndsWith(calls[i], c.ending) && *c.ending, i + 1 == c.occurrence) << calls[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailTest,
    ::testing::Values(
        FailCase{"kernel32.SetFileAttributesA#2", "kernel32.SetFileAttributesA(", 2,
                 ") = 00000000 error 2 failed"},
        FailCase{"kernel32.SetFileAttributesA#3:5", "kernel32.SetFileAttributesA(", 3,
                 ") = 00000000 error 5 failed"},
        // A call that returns its error returns the switch's; the last error stays.
        FailCase{"advapi32.RegOpenKeyA:0x13", "advapi32.RegOpenKeyA(", 1,
                 ") = 00000013 error 0 failed"},
        FailCase{"user32.GetSystemMetrics#2@1", "user32.GetSystemMetrics(", 2,
                 ") = 00000000 error 0 failed"},
        // No second thread: nothing fails.
        FailCase{"user32.GetSystemMetrics@2", "user32.GetSystemMetrics(", 0, ""}));

// A list fails each of its calls, each counted on its own: a call reached
// only after the first failure (the error box, its text) fails as well.
TEST_F(TraceTest, AListFailsEachOfItsCalls) {
  std::vector<std::string> lines = TracedRun(
      "Yes,OK,OK", "advapi32.CreateServiceA,kernel32.FormatMessageA,kernel32.SetFileAttributesA#3:5");
  std::vector<std::string> failed;
  for (const auto &line : lines)
    if (EndsWith(line, " failed")) failed.push_back(line);
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_NE(failed[0].find("kernel32.SetFileAttributesA(\"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv50.sys\""),
            std::string::npos) << failed[0];
  EXPECT_TRUE(EndsWith(failed[0], ") = 00000000 error 5 failed"));
  EXPECT_NE(failed[1].find("advapi32.CreateServiceA("), std::string::npos);
  EXPECT_NE(failed[2].find("kernel32.FormatMessageA("), std::string::npos);
  // With no system text the box names the error by its number.
  EXPECT_NE(Find(lines, "user32.MessageBoxA(00000000,\"System error 5.\",\"Modem service not created\""),
            "");
}

// A method of the shell link fails like a call: its HRESULT, its mark; the
// run goes on to its end.
TEST_F(TraceTest, AMethodOfTheShellLinkFailsLikeACall) {
  std::vector<std::string> lines = TracedRun("Yes,close,OK", "IShellLinkA.SetDescription");
  EXPECT_TRUE(EndsWith(Find(lines, "IShellLinkA.SetDescription("), ") = 80004005 error 0 failed"));
  EXPECT_TRUE(EndsWith(Find(lines, "IPersistFile.Save("), ") = 00000000 error 0"));
}

// The switch without a trace: the failed call does not reach the machine
// (the driver is not copied) and nothing is written.
TEST_F(TraceTest, TheSwitchWorksWithoutATraceAndTheFailedCallDoesNotReachTheMachine) {
  setenv("WINSIM_FAIL", "kernel32.CopyFileA", 1);
  Run("Yes,close,OK,OK,OK");
  unsetenv("WINSIM_FAIL");
  EXPECT_FALSE(Exists(HostPath("C:\\WINNT\\system32\\drivers\\qiv.sys")));
  EXPECT_TRUE(Exists(HostPath("C:\\PACKAGE\\qiv.sys")));
  EXPECT_FALSE(Exists(trace_));
}

TEST_F(TraceTest, TheFailureSwitchRefusesWhatItCannotFail) {
  const char *refused[][2] = {
      {"kernel32.Sleep", "cannot fail"},
      {"kernel32.GetLastError#2", "cannot fail"},
      {"kernel32.NoSuchCall", "not a call of the table"},
      {"kernel32.CreateFileA#0", "occurrences count from 1"},
      {"kernel32.CreateFileA#2x", "cannot read it"},
      {"advapi32.RegOpenKeyA:0", "a returned error of 0 is success"},
      {"kernel32.CopyFileA,", "ends in a comma"},
      {"kernel32.CopyFileA,,kernel32.Sleep", "not a call of the table"},
      {"kernel32.CopyFileA,kernel32.Sleep", "cannot fail"},
      {"kernel32.CopyFileA#1,kernel32.CopyFileA#2,kernel32.CopyFileA#3,kernel32.CopyFileA#4,"
       "kernel32.CopyFileA#5",
       "at most 4"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r[0]);
    setenv("WINSIM_FAIL", r[0], 1);
    EXPECT_EQ(Run("Yes,close,OK"), 2);
    unsetenv("WINSIM_FAIL");
    EXPECT_EQ(errors_.find(std::string("WINSIM_FAIL=") + r[0] + ": "), 0u) << errors_;
    EXPECT_NE(errors_.find(r[1]), std::string::npos) << errors_;
    EXPECT_EQ(Lines("message box:").size(), 0u);
  }
}

// In this process, through the layer itself: the thread's last error is the
// call's, before and after the line is written, whatever the writer does.
TEST_F(TraceTest, TheLayerLeavesTheLastErrorAsTheCallLeftIt) {
  setenv("WINSIM_TRACE", trace_.c_str(), 1);
  setenv("WINSIM_FAIL", "kernel32.GetFileAttributesA#2", 1);
  SetLastError(1234);
  EXPECT_EQ(TracedGetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(TracedGetFileAttributesA("C:\\no such file"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), 2u);
  SetLastError(77);
  EXPECT_EQ(TracedGetFileAttributesA("C:\\"), INVALID_FILE_ATTRIBUTES);  // failed by the switch
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_NE(TracedGetFileAttributesA("C:\\"), INVALID_FILE_ATTRIBUTES);
  std::vector<std::string> lines = ReadTrace();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Rest(lines[0]), "user32.GetSystemMetrics(00000000) = 00000400 error 1234");
  EXPECT_EQ(Rest(lines[1]), "kernel32.GetFileAttributesA(\"C:\\\\no such file\") = ffffffff error 2");
  EXPECT_EQ(Rest(lines[2]), "kernel32.GetFileAttributesA(\"C:\\\\\") = ffffffff error 2 failed");
  EXPECT_EQ(Rest(lines[3]).find("kernel32.GetFileAttributesA(\"C:\\\\\") = 000000"), 0u);
}

}  // namespace
