// The account of what a process left open (WINSIM_LEFT_OPEN): a line for
// every handle and object still held, by group, and none for what was
// closed or released.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/left_open.h"
#include "core/machine.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

class LeftOpenTest : public testsupport::MachineTest {
 protected:
  // The account as the process's end would write it now, line by line.
  std::vector<std::string> Account() {
    std::string file = dir_ + "/left-open.txt";
    setenv("WINSIM_LEFT_OPEN", file.c_str(), 1);
    winsim::TakeLeftOpenRequest();
    EXPECT_EQ(getenv("WINSIM_LEFT_OPEN"), nullptr) << "a program this one starts would write it";
    winsim::WriteLeftOpen();
    std::vector<std::string> lines;
    std::string text = ReadFile(file), line;
    for (char c : text) {
      if (c != '\n') {
        line += c;
      } else {
        lines.push_back(line);
        line.clear();
      }
    }
    return lines;
  }

  // The lines of AFTER that BEFORE does not hold.
  static std::vector<std::string> Added(const std::vector<std::string> &before,
                                        const std::vector<std::string> &after) {
    std::vector<std::string> added;
    for (const std::string &line : after)
      if (std::find(before.begin(), before.end(), line) == before.end()) added.push_back(line);
    return added;
  }
};

bool StartsWith(const std::string &text, const std::string &start) {
  return text.compare(0, start.size(), start) == 0;
}

TEST_F(LeftOpenTest, EveryGroupIsToldUntilItsHandleIsClosedOrItsObjectReleased) {
  WriteFile(HostPath("C:\\TEMP\\file.txt"), "x");
  std::vector<std::string> before = Account();

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", &key), ERROR_SUCCESS);
  HANDLE file = CreateFileA("C:\\TEMP\\file.txt", GENERIC_READ, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  HBRUSH brush = CreateSolidBrush(0x808000);
  ASSERT_NE(brush, nullptr);
  ASSERT_EQ(CoInitialize(NULL), S_OK);
  IShellLinkA *link = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                             (LPVOID *)&link),
            S_OK);
  IPersistFile *persist = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, (void **)&persist), S_OK);

  std::vector<std::string> added = Added(before, Account());
  std::vector<std::string> starts = {"key ", "file ", "sc ", "brush ", "coinit depth 1",
                                     "com ShellLink#"};
  ASSERT_EQ(added.size(), starts.size()) << ::testing::PrintToString(added);
  for (const std::string &start : starts)
    EXPECT_TRUE(std::any_of(added.begin(), added.end(),
                            [&](const std::string &l) { return StartsWith(l, start); }))
        << start << " in " << ::testing::PrintToString(added);
  for (const std::string &line : added) {
    if (StartsWith(line, "sc ")) EXPECT_NE(line.find(" manager"), std::string::npos) << line;
    if (StartsWith(line, "com ")) EXPECT_NE(line.find(" refs 2"), std::string::npos) << line;
  }

  persist->Release();
  added = Added(before, Account());
  ASSERT_EQ(added.size(), starts.size());
  EXPECT_TRUE(std::any_of(added.begin(), added.end(), [](const std::string &l) {
    return StartsWith(l, "com ") && l.find(" refs 1") != std::string::npos;
  })) << ::testing::PrintToString(added);

  link->Release();
  CoUninitialize();
  DeleteObject(brush);
  CloseServiceHandle(manager);
  CloseHandle(file);
  RegCloseKey(key);
  EXPECT_EQ(Added(before, Account()), std::vector<std::string>{});
}

}  // namespace
