// The uninstall sequence: the order of its steps around the notice thread
// and the control panel, and the repaints of the wait.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "background/background.h"
#include "deploy/deploy.h"
#include "sequences/sequences.h"
#include "setup/setup.h"
#include "setup/program_fixture.h"

namespace {

const char kEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Technologies";
const char kLink[] =
    "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies\\qivtool.lnk";

class UninstallTest : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PrepareInstallDir();
    UninstallNoticeDone.store(false);
    ASSERT_EQ(WriteModemRegistry(), 1);
    ASSERT_EQ(CreateToolShortcut(), 1);
  }
  // A control panel stand-in that writes to the transcript whether the
  // entry and the link exist while it runs.
  void PutCheckingPanel() {
    std::string script =
        "#!/bin/sh\n"
        "m=\"$WINSIM_MACHINE\"\n"
        "if grep -q 'Uninstall\\\\Corvane Technologies\\]' \"$m/registry.reg\"; then e=yes; else e=no; fi\n"
        "if [ -f \"$m/drives/C/WINNT/Profiles/All Users/Start Menu/Programs/Corvane Technologies/qivtool.lnk\" ]; then l=yes; else l=no; fi\n"
        "echo \"panel sees entry $e link $l\" >> \"$m/transcript.log\"\n";
    std::string path = HostPath("C:\\WINNT\\system32\\rundll32.exe");
    WriteFile(path, script);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  bool EntryExists() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEntry, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

TEST_F(UninstallTest, EntryAndLinkGoOnlyAfterThePanelHasClosed) {
  PutCheckingPanel();
  SetAnswers("OK");
  EXPECT_EQ(UninstallModem(), 1);
  std::string transcript = TranscriptText();
  EXPECT_NE(transcript.find("panel sees entry yes link yes"), std::string::npos) << transcript;
  EXPECT_FALSE(EntryExists());
  EXPECT_FALSE(Exists(HostPath(kLink)));
  EXPECT_TRUE(UninstallNoticeDone.load());
}

TEST_F(UninstallTest, TheNoticeNamesTheModemOnALineOfItsOwn) {
  unlink(HostPath("C:\\WINNT\\system32\\rundll32.exe").c_str());
  ASSERT_FALSE(Exists(HostPath("C:\\WINNT\\system32\\rundll32.exe")));
  SetAnswers("OK");
  EXPECT_EQ(UninstallModem(), 1);
  EXPECT_NE(TranscriptText().find(
                "message box: caption \"Modem uninstall\" text \"You may remove the\\nCorvane Qiv "
                "Data Fax\\nmodem from the modem control panel\\nif it is there.\" type 0x00040040 "
                "owner none"),
            std::string::npos)
      << TranscriptText();
  EXPECT_EQ(TranscriptText().find("process started"), std::string::npos) << "no panel to run";
  EXPECT_FALSE(EntryExists());
}

TEST_F(UninstallTest, WithoutAWorkerThreadTheNoticeAndPanelStillRun) {
  SetConfig("faults", "thread_start_fails", "yes");
  PutCheckingPanel();
  SetAnswers("OK");
  EXPECT_EQ(UninstallModem(), 1);
  EXPECT_NE(TranscriptText().find("caption \"Modem uninstall\""), std::string::npos);
  EXPECT_NE(TranscriptText().find("panel sees entry yes link yes"), std::string::npos);
  EXPECT_FALSE(EntryExists());
}

TEST_F(UninstallTest, TheWaitRepaintsWhatTheNoticeUncovered) {
  RegisterBackgroundClass(GetModuleHandleA(NULL));
  ASSERT_EQ(CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT), 1);
  HWND window = BackgroundWindow;
  // Spoil every pixel without invalidating anything: only a repaint of what
  // the closing notice uncovers can bring the teal back.
  HDC dc = GetDC(window);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all = {0, 0, 1016, 753};
  FillRect(dc, &all, red);
  ReleaseDC(window, dc);
  PutCheckingPanel();
  SetAnswers("OK");
  EXPECT_EQ(UninstallModem(), 1);
  // The notice stood centred on the 1024 x 768 screen.
  dc = GetDC(window);
  EXPECT_EQ(GetPixel(dc, 512 - 4, 384 - 19 - 4), RGB(0, 128, 128));
  EXPECT_EQ(GetPixel(dc, 5, 700), RGB(255, 0, 0)) << "nothing else was repainted";
  ReleaseDC(window, dc);
  DeleteObject(red);
}

}  // namespace
