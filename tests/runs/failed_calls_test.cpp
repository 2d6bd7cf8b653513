// Whole runs in which a call of the program fails: what the user is told,
// and what stays on the machine so that the step can be done again.
#include <stdlib.h>

#include <string>
#include <vector>

#include "runs/run_support.h"

namespace {

using testsupport::InstallerRun;
using testsupport::KeyExists;
using testsupport::StringValue;

const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\qiv";
const char kUninstallEntry[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Technologies";
const char kLink[] =
    "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies\\qivtool.lnk";
const char kUninstallNotice[] = "Modem uninstall";

class FailedCallRun : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutPackage();
    ASSERT_EQ(Run("Yes,close,OK"), 0) << TranscriptText() << errors_;
    ASSERT_TRUE(KeyExists(kServiceKey));
    ASSERT_TRUE(Exists(HostPath(kLink)));
    WriteFile(dir_ + "/transcript.log", "");
  }
  // The uninstall entry's command, as the list of removable programs runs it.
  int UninstallThroughTheEntry(const std::string &answers) {
    return RunCommand(StringValue(kUninstallEntry, "UninstallString"), answers);
  }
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

}  // namespace
