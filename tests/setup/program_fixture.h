// A fresh machine with the program's settings loaded, run from C:\, and
// the background window (if a test makes one) gone afterwards.
#pragma once
#include <string.h>
#include <unistd.h>

#include "background/background.h"
#include "settings/settings.h"
#include "setup/setup.h"
#include "support/machine_fixture.h"

namespace testsupport {

class ProgramTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(chdir(HostPath("C:\\").c_str()), 0);
    memset(&SetupSettings, 0, sizeof SetupSettings);
    LoadSetupSettings(GetModuleHandleA(NULL));
    BackgroundWindow = NULL;
  }
  void TearDown() override {
    if (BackgroundWindow && IsWindow(BackgroundWindow)) DestroyWindow(BackgroundWindow);
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
    ASSERT_EQ(chdir("/"), 0);
    MachineTest::TearDown();
  }
};

}  // namespace testsupport
