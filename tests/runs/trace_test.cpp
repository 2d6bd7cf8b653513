// The call trace of a whole run (WINSIM_TRACE): the program's calls with
// their arguments and results, one a line, and nothing of winsim's own.
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>

#include "runs/run_support.h"

namespace {

using testsupport::InstallerRun;

class TraceTest : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutPackage();
    trace_ = dir_ + "/calls.trace";
  }
  // Runs the setup with the trace asked for; returns the trace's lines.
  std::vector<std::string> TracedRun(const std::string &answers) {
    setenv("WINSIM_TRACE", trace_.c_str(), 1);
    EXPECT_EQ(Run(answers), 0) << errors_;
    unsetenv("WINSIM_TRACE");
    std::ifstream in(trace_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The line of the call that starts with CALL ("dll.Function(..."), with
  // its number, thread and depth cut off; "" when there is none.
  static std::string Find(const std::vector<std::string> &lines, const std::string &call,
                          std::string *place = nullptr) {
    for (const auto &line : lines) {
      std::istringstream fields(line);
      std::string number, thread, depth;
      fields >> number >> thread >> depth;
      std::string rest = line.substr(number.size() + thread.size() + depth.size() + 3);
      if (rest.compare(0, call.size(), call) != 0) continue;
      if (place) *place = thread + " " + depth;
      return rest;
    }
    return "";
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

  EXPECT_EQ(Find(lines, "user32.MessageBoxA(00000000,\"Do you wish to install"),
            "user32.MessageBoxA(00000000,\"Do you wish to install The\\nCorvane Qiv Data Fax?\","
            "\"Install Modem?\",00000024) = 00000006");
  // A call that sets the last error shows it; one that leaves it does not.
  EXPECT_EQ(Find(lines, "kernel32.SetFileAttributesA(\"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv.sys\""),
            "kernel32.SetFileAttributesA(\"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv.sys\","
            "00000080) = 00000000 error 2");
  EXPECT_EQ(Find(lines, "user32.GetSystemMetrics(00000010)"),
            "user32.GetSystemMetrics(00000010) = 00000400");
  // The window procedure's calls during CreateWindowExA run one deeper.
  std::string place;
  EXPECT_EQ(Find(lines, "user32.DefWindowProcA(", &place).substr(31, 10), "00000024,0");
  EXPECT_EQ(place, "1 1");
  // The link object's methods, reached through its table, and the wide text.
  EXPECT_NE(Find(lines, "IShellLinkA.SetPath("), "");
  EXPECT_NE(Find(lines, "IPersistFile.Save(").find(",L\"C:\\\\WINNT\\\\Profiles\\\\All Users"),
            std::string::npos);
  EXPECT_NE(Find(lines, "msvcrt._mkdir(\"C:\\\\Program Files\\\\Corvane Technologies\")"), "");
  // winsim's own calls are not the program's: the window's creation asks
  // for the largest tracking size (metric 0x3b) inside winsim.
  EXPECT_EQ(Find(lines, "user32.GetSystemMetrics(0000003b)"), "");
  EXPECT_EQ(Find(lines, "kernel32.ExitProcess(00000000)"), "kernel32.ExitProcess(00000000)");
}

}  // namespace
