// Whole runs of the setup program on fresh machines: every path from the
// entry to the exit code, with the texts, captions and types the user sees.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runs/run_support.h"
#include "setup/machine_changes.h"

namespace {

using namespace testsupport;

const char kInstallQuestion[] =
    "message box: caption \"Install Modem?\" text \"Do you wish to install The\\nCorvane Qiv Data "
    "Fax?\" type 0x00000024 owner none";
const char kUninstallQuestion[] =
    "message box: caption \"Uninstall Modem?\" text \"Do you wish to Uninstall The\\nCorvane Qiv "
    "Data Fax?\" type 0x00000124 owner none";
const char kReinstallQuestion[] =
    "message box: caption \"Reinstall Modem?\" text \"Do you wish to Reinstall The\\nCorvane Qiv "
    "Data Fax?\" type 0x00000124 owner none";
const char kInstalledNotice[] =
    "message box: caption \"Modem Installed\" text \"Modem installed\" type 0x00000000 owner none";
const char kNotInstalledNotice[] =
    "message box: caption \"Modem not installed\" text \"Modem not succesfully installed\" type "
    "0x00000000 owner none";
const char kUninstallNotice[] =
    "message box: caption \"Modem uninstall\" text \"You may remove the\\nCorvane Qiv Data "
    "Fax\\nmodem from the modem control panel\\nif it is there.\" type 0x00040040 owner none";
const char kDialog[] = "dialog: 130 caption \"Modem Already Installed\" owner window \"installer\"";
const char kAddModemPanel[] =
    "control panel opened: \"rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems,noui add\"";
const char kRemoveModemPanel[] =
    "control panel opened: \"rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems\"";
const char kProgramDir[] = "C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax";

// Answers of a complete first installation: the question, the add-modem
// panel closed, the closing notice.
const char kInstallAnswers[] = "Yes,close,OK";

class FlowTest : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutSamplePackage();
  }
  void Install() {
    ASSERT_EQ(Run(kInstallAnswers), 0) << TranscriptText() << errors_;
    ASSERT_TRUE(KeyExists(kServiceKey));
    WriteFile(dir_ + "/transcript.log", "");  // the test looks at what follows
  }
};

TEST_F(FlowTest, Path1_AnotherMajorVersionIsRefusedBeforeAnythingElse) {
  SetConfig("version", "major", "5");
  EXPECT_EQ(Run("OK"), 0);
  EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"Application Error"});
  ExpectInOrder({"message box: caption \"Application Error\" text \"This application is for "
                 "Windows NT4 only\" type 0x00000010 owner none"});
  EXPECT_FALSE(Exists(HostPath("C:\\Program Files\\Corvane Technologies")));
  EXPECT_TRUE(Lines("window created").empty());
}

TEST_F(FlowTest, Path2And3_UninstallModeAsksWithoutAWindowAndEndsWithOne) {
  EXPECT_EQ(Run("No", "installer.exe -u"), 1);
  EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"Uninstall Modem?"});
  ExpectInOrder({kUninstallQuestion, "message box answered: caption \"Uninstall Modem?\" result IDNO"});
  EXPECT_TRUE(Lines("window created").empty());
  EXPECT_TRUE(Exists(HostPath(kProgramDir))) << "created at every start";

  WriteFile(dir_ + "/transcript.log", "");
  EXPECT_EQ(Run("Yes,OK,close", "installer.exe -u"), 1);
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Uninstall Modem?", "Modem uninstall"}));
  ExpectInOrder({kUninstallQuestion, kUninstallNotice, kRemoveModemPanel, "control panel closed"});
  EXPECT_TRUE(Lines("window created").empty());
}

TEST_F(FlowTest, Path3_EnterAtTheUninstallQuestionAnswersNo) {
  EXPECT_EQ(Run("Enter", "installer.exe -u"), 1);
  ExpectInOrder({kUninstallQuestion, "message box answered: caption \"Uninstall Modem?\" result IDNO"});
}

TEST_F(FlowTest, Path4_AWindowThatCannotBeCreatedEndsTheRunSilently) {
  SetConfig("faults", "window_creation_fails", "yes");
  EXPECT_EQ(Run(""), 0) << errors_;
  EXPECT_TRUE(BoxCaptions().empty()) << TranscriptText();
  EXPECT_TRUE(Lines("error:").empty()) << "no box waited for an answer";
  EXPECT_TRUE(Exists(HostPath(kProgramDir))) << "the program directory comes first";
}

TEST_F(FlowTest, Path5_DecliningTheInstallLeavesOnlyTheProgramDirectory) {
  EXPECT_EQ(Run("No"), 0);
  EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"Install Modem?"});
  ExpectInOrder({"window created: class \"INSTALLER\" title \"installer\" size 1024x780 client 1016x753",
                 kInstallQuestion});
  EXPECT_TRUE(Exists(HostPath(kProgramDir)));
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(Exists(HostPath("C:\\WINNT\\system32\\drivers\\qiv.sys")));
}

TEST_F(FlowTest, OnlyTheExactTailDashUStartsUninstallMode) {
  const char *tails[] = {"installer.exe -u ", "installer.exe -U", "installer.exe /u",
                         "installer.exe -u extra", "installer.exe"};
  for (const char *command_line : tails) {
    SCOPED_TRACE(command_line);
    WriteFile(dir_ + "/transcript.log", "");
    EXPECT_EQ(Run("No", command_line), 0);
    EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"Install Modem?"});
  }
  WriteFile(dir_ + "/transcript.log", "");
  EXPECT_EQ(Run("No", "\"C:\\PACKAGE\\installer.exe\"-u"), 1);
  EXPECT_EQ(BoxCaptions(), std::vector<std::string>{"Uninstall Modem?"});
}

TEST_F(FlowTest, Path6_AFirstInstallationDeploysEverythingAndSaysSo) {
  EXPECT_EQ(Run(kInstallAnswers), 0) << errors_;
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Install Modem?", "Modem Installed"}));
  ExpectInOrder({kInstallQuestion, "cursor: IDC_WAIT", "cursor count: 1", kAddModemPanel,
                 "control panel closed", "cursor count: 0", "cursor: IDC_ARROW", kInstalledNotice});
  const char *files[] = {"C:\\WINNT\\system32\\drivers\\qiv.sys", "C:\\WINNT\\inf\\Mdmqiv40.inf",
                         "C:\\WINNT\\system32\\drivers\\qiv50.sys", "C:\\WINNT\\inf\\mdmqiv50.inf",
                         "C:\\WINNT\\system32\\drivers\\corvaneq.cat"};
  for (const char *file : files) EXPECT_TRUE(Exists(HostPath(file))) << file;
  EXPECT_TRUE(Exists(HostPath(std::string(kProgramDir) + "\\installer.exe")));
  EXPECT_TRUE(Exists(HostPath(std::string(kProgramDir) + "\\qivtool.exe")));
  EXPECT_TRUE(Exists(HostPath(kLink)));
  EXPECT_EQ(StringValue("SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters", "DeviceDesc"),
            "Corvane Qiv Data Fax");
  EXPECT_EQ(StringValue(kUninstallEntry, "UninstallString"),
            "\"C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer.exe\" -u");
}

TEST_F(FlowTest, Path6_AFailedShortcutIsReportedAndStillCountsAsInstalled) {
  ASSERT_EQ(system(("rm -rf '" + HostPath("C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs") + "'").c_str()), 0);
  EXPECT_EQ(Run("Yes,OK,OK"), 0) << errors_;
  EXPECT_EQ(BoxCaptions(),
            (std::vector<std::string>{"Install Modem?", "Modem Install Error", "Modem Installed"}));
  ExpectInOrder({"message box: caption \"Modem Install Error\" text \"Failed to create modem "
                 "shortcuts\" type 0x00000010 owner none",
                 kInstalledNotice});
  EXPECT_TRUE(Lines("control panel opened").empty());
}

TEST_F(FlowTest, Path7_AFailedCopyIsReportedTwice) {
  ASSERT_EQ(unlink((package_ + "/qiv50.sys").c_str()), 0);
  EXPECT_EQ(Run("Yes,OK,OK"), 0) << errors_;
  ExpectInOrder({kInstallQuestion,
                 "message box: caption \"Modem Install Error\" text \"Failed to copy modem system "
                 "files\" type 0x00000010 owner none",
                 kNotInstalledNotice});
  EXPECT_TRUE(Exists(HostPath("C:\\WINNT\\inf\\Mdmqiv40.inf"))) << "earlier copies stay";
  EXPECT_FALSE(KeyExists(kServiceKey));
}

TEST_F(FlowTest, Path7_AFailedServiceShowsTheSystemsText) {
  WriteFile(package_ + "/qiv.sys", "this is not a driver image");
  EXPECT_EQ(Run("Yes,OK,OK"), 0) << errors_;
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Install Modem?", "INFO", "Modem not installed"}));
  EXPECT_TRUE(KeyExists(kServiceKey)) << "the service stays registered";
}

TEST_F(FlowTest, Path8And13_TheDialogAndItsEndsThatChangeNothing) {
  Install();
  const struct {
    const char *answers;
    std::vector<std::string> boxes;
  } rows[] = {
      {"Uninstall,No", {"Uninstall Modem?"}},
      {"Reinstall,No", {"Reinstall Modem?"}},
      {"Cancel", {}},
      {"Escape", {}},
      {"close", {}},
      {"Enter", {}},  // the focus starts on Cancel
      {"Tab,Tab,Tab,Enter", {}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.answers);
    WriteFile(dir_ + "/transcript.log", "");
    EXPECT_EQ(Run(row.answers), 0) << errors_;
    ExpectInOrder({kDialog});
    EXPECT_EQ(BoxCaptions(), row.boxes);
    EXPECT_TRUE(KeyExists(kServiceKey));
    EXPECT_TRUE(KeyExists(kUninstallEntry));
  }
}

TEST_F(FlowTest, Path9_UninstallFromTheDialogRemovesServiceEntryAndShortcut) {
  Install();
  EXPECT_EQ(Run("Uninstall,Yes,OK,close"), 0) << errors_;
  ExpectInOrder({kDialog, "dialog ended: 130 result 1000", kUninstallQuestion, kUninstallNotice,
                 kRemoveModemPanel, "control panel closed"});
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Uninstall Modem?", "Modem uninstall"}));
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(KeyExists(kUninstallEntry));
  EXPECT_FALSE(Exists(HostPath(kLink)));
  EXPECT_FALSE(Exists(HostPath("C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies")));
  EXPECT_TRUE(Exists(HostPath("C:\\WINNT\\system32\\drivers\\qiv.sys"))) << "copied files stay";
  EXPECT_TRUE(Exists(HostPath(std::string(kProgramDir) + "\\installer.exe")));
}

TEST_F(FlowTest, Path11_ReinstallUninstallsWholeBeforeItInstalls) {
  Install();
  EXPECT_EQ(Run("Tab,Tab,Enter,Yes,OK,close,close,OK"), 0) << errors_;
  ExpectInOrder({kDialog, "dialog ended: 130 result 1001", kReinstallQuestion, kUninstallNotice,
                 kRemoveModemPanel, "control panel closed", kAddModemPanel, "control panel closed",
                 kInstalledNotice});
  EXPECT_TRUE(KeyExists(kServiceKey));
  EXPECT_TRUE(KeyExists(kUninstallEntry));
  EXPECT_TRUE(Exists(HostPath(kLink)));
}

TEST_F(FlowTest, Path12_ADriverThatWillNotStopBlocksTheNewService) {
  Install();
  SetConfig("faults", "driver_refuses_stop", "qiv");
  EXPECT_EQ(Run("Reinstall,Yes,OK,close,OK,OK"), 0) << errors_;
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Reinstall Modem?", "Modem uninstall",
                                                     "Modem service not created",
                                                     "Modem not installed"}));
}

TEST_F(FlowTest, TheUninstallEntryRunsTheInstalledCopyInUninstallMode) {
  Install();
  std::string command = StringValue(kUninstallEntry, "UninstallString");
  EXPECT_EQ(RunCommand(command, "Yes,OK,close"), 1) << TranscriptText();
  ExpectInOrder({kUninstallQuestion, kUninstallNotice, kRemoveModemPanel, "control panel closed"});
  EXPECT_TRUE(Lines("window created").empty()) << "nothing is drawn in uninstall mode";
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(KeyExists(kUninstallEntry));
  EXPECT_FALSE(Exists(HostPath(kLink)));
  EXPECT_TRUE(Exists(HostPath(std::string(kProgramDir) + "\\qivtool.exe")));
}

TEST_F(FlowTest, RunningOutOfAnswersEndsTheRunWithAClearError) {
  EXPECT_NE(Run(""), 0);
  EXPECT_FALSE(Lines("error: no input event left").empty()) << TranscriptText();
}

// Packages whose INF brings names that must not reach a path or a key: a
// whole first installation and an uninstallation change nothing outside the
// sample package's own keys and folders.
struct UnsoundInf {
  const char *label;
  std::vector<std::pair<std::string, std::string>> strings;  // [Strings] keys replaced
  const char *install_error;  // the text of the failing step's box
};

class UnsoundInfRun : public InstallerRun, public ::testing::WithParamInterface<UnsoundInf> {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutSamplePackage();
    // The INF's own lines for the keys, replaced in place.
    std::string inf = package_ + "/Mdmqiv40.inf";
    std::istringstream in(ReadFile(inf));
    std::string line, text;
    while (std::getline(in, line)) {
      for (const auto &entry : GetParam().strings)
        if (line.compare(0, entry.first.size() + 1, entry.first + " ") == 0)
          line = entry.first + " = " + entry.second;
      text += line + "\n";
    }
    WriteFile(inf, text);
  }
};

TEST_P(UnsoundInfRun, InstallFailsAtTheStepThatUsesTheNameAndUninstallRemovesNothingElse) {
  testsupport::MachineState before = testsupport::TakeMachineState(dir_);
  EXPECT_EQ(Run("Yes,OK,OK"), 0) << errors_;
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Install Modem?", "Modem Install Error",
                                                     "Modem not installed"}))
      << TranscriptText();
  ExpectInOrder({std::string("message box: caption \"Modem Install Error\" text \"") +
                     GetParam().install_error + "\" type 0x00000010 owner none",
                 kNotInstalledNotice});
  EXPECT_TRUE(Lines("control panel opened").empty());

  WriteFile(dir_ + "/transcript.log", "");
  EXPECT_EQ(Run("Yes,OK,close", "installer.exe -u"), 1) << errors_;
  EXPECT_EQ(BoxCaptions(), (std::vector<std::string>{"Uninstall Modem?", "Modem uninstall"}));
  EXPECT_TRUE(KeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  EXPECT_TRUE(Exists(HostPath("C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs")));
  EXPECT_EQ(testsupport::ChangesOutside(before, testsupport::TakeMachineState(dir_),
                                        testsupport::SamplePackagePlaces()),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Packages, UnsoundInfRun,
    ::testing::Values(
        // No manufacturer: no program directory, so the sixth copy fails.
        UnsoundInf{"EmptyOem", {{"Oem", ""}}, "Failed to copy modem system files"},
        UnsoundInf{"OemAboveProgramFiles",
                   {{"Oem", ".."}, {"ModemName", "..\\..\\..\\WINNT"}},
                   "Failed to copy modem system files"},
        // No service name: not counted as installed; no parameters key.
        UnsoundInf{"EmptyServiceName", {{"ServiceName", ""}},
                   "Failed to initialize modem registry values"}),
    [](const ::testing::TestParamInfo<UnsoundInf> &info) { return std::string(info.param.label); });

}  // namespace
