// Whole runs in which a call of the program fails: what the user is told,
// and what stays on the machine so that the step can be done again.
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runs/run_support.h"

namespace {

using namespace testsupport;

const char kUninstallNotice[] = "Modem uninstall";

class FailedCallRun : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutSamplePackage();
    ASSERT_EQ(Run("Yes,close,OK"), 0) << TranscriptText() << errors_;
    ASSERT_TRUE(KeyExists(kServiceKey));
    ASSERT_TRUE(Exists(HostPath(kLink)));
    WriteFile(dir_ + "/transcript.log", "");
  }
  // The uninstall entry's command, as the list of removable programs runs it.
  int UninstallThroughTheEntry(const std::string &answers) {
    return RunCommand(StringValue(kUninstallEntry, "UninstallString"), answers);
  }
  // Runs with the call FAIL failed (WINSIM_FAIL), traced into trace_.
  int RunFailing(const std::string &fail, const std::string &answers, bool entry) {
    trace_ = dir_ + "/.trace";
    setenv("WINSIM_FAIL", fail.c_str(), 1);
    setenv("WINSIM_TRACE", trace_.c_str(), 1);
    int code = entry ? UninstallThroughTheEntry(answers) : Run(answers);
    unsetenv("WINSIM_FAIL");
    unsetenv("WINSIM_TRACE");
    return code;
  }
  std::string Trace() const { return ReadFile(trace_); }
  void ExpectAllStays() {
    EXPECT_TRUE(KeyExists(kServiceKey));
    EXPECT_TRUE(KeyExists(kUninstallEntry));
    EXPECT_TRUE(Exists(HostPath(kLink)));
    EXPECT_TRUE(Lines("control panel opened").empty()) << "no notice, no panel";
  }
  void ExpectAllGone() {
    EXPECT_FALSE(KeyExists(kServiceKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    EXPECT_FALSE(Exists(HostPath(kLink)));
  }
  std::string trace_;
};

TEST_F(FailedCallRun, AnUninstallationWithoutRightsToTheServicesKeepsWhatItCouldNotTakeBack) {
  SetConfig("user", "administrator", "no");
  EXPECT_EQ(UninstallThroughTheEntry("Yes,OK,close"), 1) << TranscriptText();
  EXPECT_EQ(BoxCaptions(),
            (std::vector<std::string>{"Uninstall Modem?", "Modem service not removed"}));
  ExpectInOrder({"message box: caption \"Modem service not removed\" text \"The rights needed for "
                 "this operation are missing.\\r\\n\" type 0x00000010 owner none"});
  ExpectAllStays();

  // With the rights, the same entry takes everything back.
  SetConfig("user", "administrator", "yes");
  WriteFile(dir_ + "/transcript.log", "");
  EXPECT_EQ(UninstallThroughTheEntry("Yes,OK,close"), 1) << TranscriptText();
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Uninstall Modem?", kUninstallNotice}));
  ExpectAllGone();
}

// The ways the service can fail to go, each with the system's text for its
// error: the uninstallation stops there, keeps the entry and the shortcut,
// and the same command takes everything back once the call works.
struct ServiceStays {
  const char *fail;
  const char *text;
};

class ServiceStaysRun : public FailedCallRun, public ::testing::WithParamInterface<ServiceStays> {};

TEST_P(ServiceStaysRun, TheEntryAndTheShortcutStayAndTheBoxSaysWhy) {
  EXPECT_EQ(RunFailing(GetParam().fail, "Yes,OK,close", true), 1) << TranscriptText();
  EXPECT_NE(Trace().find(" failed"), std::string::npos) << "the call was failed";
  EXPECT_EQ(BoxCaptions(),
            (std::vector<std::string>{"Uninstall Modem?", "Modem service not removed"}));
  ExpectInOrder({std::string("message box: caption \"Modem service not removed\" text \"") +
                 GetParam().text + "\" type 0x00000010 owner none"});
  ExpectAllStays();

  WriteFile(dir_ + "/transcript.log", "");
  EXPECT_EQ(UninstallThroughTheEntry("Yes,OK,close"), 1) << TranscriptText();
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Uninstall Modem?", kUninstallNotice}));
  ExpectAllGone();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ServiceStaysRun,
    ::testing::Values(
        ServiceStays{"advapi32.OpenSCManagerA", "The rights needed for this operation are missing.\\r\\n"},
        ServiceStays{"advapi32.OpenServiceA:5", "The rights needed for this operation are missing.\\r\\n"},
        ServiceStays{"advapi32.DeleteService", "The rights needed for this operation are missing.\\r\\n"},
        // The eighth string of the table is the service's name.
        ServiceStays{"user32.LoadStringA#8", "The image file has no resource of that name.\\r\\n"}),
    [](const ::testing::TestParamInfo<ServiceStays> &info) {
      std::string name;
      for (const char *c = info.param.fail; *c && *c != ':'; c++)
        if (isalnum((unsigned char)*c)) name += *c;
      return name;
    });

TEST_F(FailedCallRun, AServiceTheSystemSaysIsNotThereCountsAsRemoved) {
  // ERROR_SERVICE_DOES_NOT_EXIST, the open's own error: as for a driver that
  // was never installed, the uninstallation goes on and says nothing.
  EXPECT_EQ(RunFailing("advapi32.OpenServiceA", "Yes,OK,close", true), 1) << TranscriptText();
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Uninstall Modem?", kUninstallNotice}));
  EXPECT_FALSE(KeyExists(kUninstallEntry));
  EXPECT_FALSE(Exists(HostPath(kLink)));
}

TEST_F(FailedCallRun, TheDialogsUninstallStopsAtAServiceThatStays) {
  EXPECT_EQ(RunFailing("advapi32.DeleteService", "Uninstall,Yes,OK,close", false), 0)
      << TranscriptText();
  EXPECT_EQ(BoxCaptions(),
            (std::vector<std::string>{"Uninstall Modem?", "Modem service not removed"}));
  ExpectAllStays();
}

class FailedCallInstall : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutSamplePackage();
  }
  int RunFailing(const std::string &fail) {
    trace_ = dir_ + "/.trace";
    setenv("WINSIM_FAIL", fail.c_str(), 1);
    setenv("WINSIM_TRACE", trace_.c_str(), 1);
    int code = Run("Yes,close,OK");
    unsetenv("WINSIM_FAIL");
    unsetenv("WINSIM_TRACE");
    return code;
  }
  // The names of the calls of the trace, in the order they began.
  std::vector<std::string> Calls() const {
    std::vector<std::pair<long, std::string>> numbered;
    std::istringstream in(ReadFile(trace_));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      long number = 0, thread = 0, depth = 0;
      std::string call;
      if (fields >> number >> thread >> depth >> call)
        numbered.push_back({number, call.substr(0, call.find('('))});
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> calls;
    for (const auto &entry : numbered) calls.push_back(entry.second);
    return calls;
  }
  std::string trace_;
};

TEST_F(FailedCallInstall, ALinkPathThatCannotBeConvertedIsNeverSavedAndFailsTheShortcutStep) {
  EXPECT_EQ(RunFailing("kernel32.MultiByteToWideChar"), 0) << TranscriptText();
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Install Modem?", "Modem Install Error",
                                                     "Modem Installed"}));
  ExpectInOrder({"message box: caption \"Modem Install Error\" text \"Failed to create modem "
                 "shortcuts\" type 0x00000010 owner none"});
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "IPersistFile.Save"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "IPersistFile.Release"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ole32.CoUninitialize"), 1);
  EXPECT_FALSE(Exists(HostPath(kLink)));
  EXPECT_TRUE(Lines("control panel opened").empty()) << "a failed shortcut step skips the panel";
  EXPECT_TRUE(KeyExists(kServiceKey));
}

TEST_F(FailedCallInstall, APaintWithoutItsClientRectangleFillsNothingAndTheRunGoesOn) {
  // The second GetClientRect is the first paint's (the first is the
  // window's creation).
  EXPECT_EQ(RunFailing("user32.GetClientRect#2"), 0) << TranscriptText();
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Install Modem?", "Modem Installed"}));
  std::vector<std::string> calls = Calls();
  auto client = std::find(calls.begin(), calls.end(), "user32.GetClientRect");
  ASSERT_NE(client, calls.end());
  client = std::find(client + 1, calls.end(), "user32.GetClientRect");
  ASSERT_NE(client, calls.end());
  auto end = std::find(client, calls.end(), "user32.EndPaint");
  ASSERT_NE(end, calls.end()) << "the paint is ended, so that it is not asked again at once";
  EXPECT_EQ(std::find(client, end, "user32.FillRect"), end);
  EXPECT_EQ(std::find(client, end, "gdi32.SetDIBitsToDevice"), end);
  EXPECT_EQ(std::find(client, end, "gdi32.ExtTextOutA"), end);
}

}  // namespace
