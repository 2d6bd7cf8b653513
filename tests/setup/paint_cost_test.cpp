// A paint of the background window makes no drawing object and allocates
// no memory: both counted while a full repaint with a picture runs.
#include "gdi/gdi_counters.h"
#include "setup/program_fixture.h"
#include "support/allocation_counter.h"

namespace {

class PaintCostTest : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    PutHostFiles(std::string(WINSIM_BUILD_DIR) + "/package/setup.bmp", "C:\\setup.bmp");
    RegisterBackgroundClass(GetModuleHandleA(NULL));
    ASSERT_EQ(CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT), 1);
    ASSERT_NE(BackgroundPicture.FileImage, nullptr);
  }
};

TEST_F(PaintCostTest, AFullRepaintMakesNoObjectAndAllocatesNothing) {
  HWND window = BackgroundWindow;
  uint64_t objects = winsim::GdiObjectsCreated();
  InvalidateRect(window, NULL, FALSE);
  BackgroundWindowProc(window, WM_PAINT, 0, 0);
  // The count sees allocations at all (else a count of 0 would mean nothing).
  testsupport::StartCountingAllocations();
  int *volatile probe = new int(1);
  EXPECT_EQ(testsupport::StopCountingAllocations(), 1);
  delete probe;

  testsupport::StartCountingAllocations();
  InvalidateRect(window, NULL, FALSE);
  BackgroundWindowProc(window, WM_PAINT, 0, 0);
  BackgroundWindowProc(window, WM_PAINT, 0, 0);  // and one with nothing invalid
  EXPECT_EQ(testsupport::StopCountingAllocations(), 0);
  EXPECT_EQ(winsim::GdiObjectsCreated(), objects);
}

}  // namespace
