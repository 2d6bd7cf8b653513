// A paint of the background window makes no drawing object and allocates
// no memory: both counted while a full repaint with a picture runs.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "background/background.h"
#include "gdi/gdi_counters.h"
#include "setup/setup.h"
#include "support/machine_fixture.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void Note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

void *operator new(size_t size) {
  Note();
  if (void *p = malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
  Note();
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
  Note();
  return __libc_realloc(p, size);
}
}
#endif

namespace {

class PaintCostTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(chdir(HostPath("C:\\").c_str()), 0);
    std::string picture = ReadFile(std::string(WINSIM_BUILD_DIR) + "/package/setup.bmp");
    ASSERT_FALSE(picture.empty()) << "the sample package is built with the host preset";
    WriteFile(HostPath("C:\\setup.bmp"), picture);
    memset(&SetupSettings, 0, sizeof SetupSettings);
    LoadSetupSettings(GetModuleHandleA(NULL));
    RegisterBackgroundClass(GetModuleHandleA(NULL));
    ASSERT_EQ(CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT), 1);
    ASSERT_NE(BackgroundPicture.FileImage, nullptr);
  }
  void TearDown() override {
    DestroyWindow(BackgroundWindow);
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
    ASSERT_EQ(chdir("/"), 0);
    MachineTest::TearDown();
  }
};

TEST_F(PaintCostTest, AFullRepaintMakesNoObjectAndAllocatesNothing) {
  HWND window = BackgroundWindow;
  uint64_t objects = winsim::GdiObjectsCreated();
  InvalidateRect(window, NULL, FALSE);
  BackgroundWindowProc(window, WM_PAINT, 0, 0);
  allocations = 0;
  counting = true;
  InvalidateRect(window, NULL, FALSE);
  BackgroundWindowProc(window, WM_PAINT, 0, 0);
  BackgroundWindowProc(window, WM_PAINT, 0, 0);  // and one with nothing invalid
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(winsim::GdiObjectsCreated(), objects);
}

}  // namespace
