// The background window: its size, fill, title and shadow, and the repaint
// model (a direct paint repaints only what is invalid).
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "background/background.h"
#include "setup/program_fixture.h"

namespace {

const COLORREF kTeal = RGB(0, 128, 128);
const COLORREF kShadow = RGB(10, 10, 10);
const COLORREF kTitle = RGB(240, 240, 240);

class BackgroundTest : public testsupport::ProgramTest {
 protected:
  HWND Show() {
    static int registered = 0;
    if (!registered++) RegisterBackgroundClass(GetModuleHandleA(NULL));
    EXPECT_EQ(CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT), 1);
    return BackgroundWindow;
  }
  // Counts the pixels of COLOR in a rectangle of the client area.
  int Count(HWND window, RECT r, COLORREF color) {
    HDC dc = GetDC(window);
    int n = 0;
    for (int y = r.top; y < r.bottom; y++)
      for (int x = r.left; x < r.right; x++) n += GetPixel(dc, x, y) == color;
    ReleaseDC(window, dc);
    return n;
  }
  COLORREF Pixel(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
  }
};

TEST_F(BackgroundTest, TheWindowIsSquareAtTheTopLeftWithTheClientTheMetricsGive) {
  HWND window = Show();
  RECT r;
  ASSERT_TRUE(GetWindowRect(window, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  // Asked for as a square as wide as the screen, held to the largest
  // tracking height: 1024 x 780 on the 1024 x 768 screen.
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXFULLSCREEN));
  EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYMAXTRACK));
  ASSERT_TRUE(GetClientRect(window, &r));
  EXPECT_EQ(r.right, 1016);
  EXPECT_EQ(r.bottom, 753);
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(BackgroundTest, ThePaintFillsTealAndDrawsTheTitleOverItsShadow) {
  HWND window = Show();
  EXPECT_EQ(Pixel(window, 1000, 740), kTeal);
  EXPECT_EQ(Pixel(window, 10, 10), kTeal);
  // The title's glyphs start at (20, 20); the shadow lies 4 pixels (1024 /
  // 250) to the right and below. The font's cell is 753 / 20 = 37 high.
  RECT title = {20, 20, 700, 20 + 37};
  EXPECT_GT(Count(window, title, kTitle), 500);
  RECT shadow = {24, 24, 704, 24 + 37};
  EXPECT_GT(Count(window, shadow, kShadow), 100);
  RECT above = {0, 0, 1016, 20};
  EXPECT_EQ(Count(window, above, kTitle) + Count(window, above, kShadow), 0);
  RECT below = {0, 24 + 37, 1016, 200};
  EXPECT_EQ(Count(window, below, kTitle) + Count(window, below, kShadow), 0);
}

TEST_F(BackgroundTest, ADirectPaintWithNothingInvalidChangesNoPixel) {
  HWND window = Show();
  HDC dc = GetDC(window);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all = {0, 0, 1016, 753};
  FillRect(dc, &all, red);  // paint over everything without invalidating
  ReleaseDC(window, dc);
  EXPECT_EQ(BackgroundWindowProc(window, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(Pixel(window, 500, 500), RGB(255, 0, 0));

  RECT uncovered = {100, 300, 300, 400};
  InvalidateRect(window, &uncovered, FALSE);
  EXPECT_EQ(BackgroundWindowProc(window, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(Count(window, uncovered, kTeal), 200 * 100) << "exactly the invalid area repainted";
  EXPECT_EQ(Pixel(window, 99, 350), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(window, 300, 350), RGB(255, 0, 0));
  DeleteObject(red);
}

TEST_F(BackgroundTest, APaintWithoutAWindowDrawsNothing) {
  EXPECT_EQ(PaintBackground(NULL), 0);
  EXPECT_EQ(BackgroundWindowProc(NULL, WM_PAINT, 0, 0), 0);
}

TEST_F(BackgroundTest, AFailedBeginPaintDrawsNothingAndReturnsZero) {
  HWND window = Show();
  // Every device context of the machine taken, so that BeginPaint fails.
  std::vector<HDC> taken;
  for (HDC dc; taken.size() < 1000 && (dc = GetDC(window)) != NULL;) taken.push_back(dc);
  ASSERT_FALSE(taken.empty());
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all = {0, 0, 1016, 997};
  FillRect(taken[0], &all, red);
  InvalidateRect(window, NULL, FALSE);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(BackgroundWindowProc(window, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY)
      << "BeginPaint's own error: no drawing call on a missing context followed";
  for (HDC dc : taken) ReleaseDC(window, dc);
  EXPECT_EQ(Pixel(window, 500, 500), RGB(255, 0, 0)) << "nothing drawn";
  // The window is still to be painted: the next paint draws it whole.
  EXPECT_EQ(BackgroundWindowProc(window, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(Pixel(window, 500, 500), kTeal);
  DeleteObject(red);
}

TEST_F(BackgroundTest, ACreationWhoseClientAreaCannotBeReadAsksForTheDefaultHeight) {
  // A window handle that names no window: its client rectangle cannot be
  // read.
  HWND gone = (HWND)(uintptr_t)0x7ffe0;
  ASSERT_FALSE(IsWindow(gone));
  EXPECT_EQ(BackgroundWindowProc(gone, WM_CREATE, 0, 0), 0);
  LOGFONTA font;
  ASSERT_EQ(GetObjectA(TitleFont, sizeof font, &font), (int)sizeof font);
  EXPECT_EQ(font.lfHeight, 0) << "the font system's default height, not one from garbage";
  EXPECT_EQ(font.lfWeight, ScreenWidth - 300);
}

TEST_F(BackgroundTest, DestroyingTheWindowPostsQuitWithCodeZero) {
  HWND window = Show();
  DestroyWindow(window);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(BackgroundTest, OtherMessagesGoToTheDefaultProcedure) {
  HWND window = Show();
  // The close command is the default procedure's: it destroys the window.
  EXPECT_EQ(BackgroundWindowProc(window, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(window));
}

// The font request follows the screen and client sizes at creation. On
// these square screens the window, as tall as the screen is wide, stays
// within its largest tracking size, so its client area is that width less
// the caption (19) and two frames (4 each): 997 high on a 1024 screen.
class ScreenSizeTest : public BackgroundTest, public ::testing::WithParamInterface<int> {
 protected:
  winsim::MachineOptions Options() override {
    winsim::MachineOptions options = BackgroundTest::Options();
    options.screen_width = GetParam();
    options.screen_height = GetParam();
    return options;
  }
};

TEST_P(ScreenSizeTest, TheTitleFontIsAskedForAsTheScreenAndClientGive) {
  HWND window = Show();
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.bottom, GetParam() - 19 - 8);
  LOGFONTA font;
  memset(&font, 0x5A, sizeof font);
  ASSERT_EQ(GetObjectA(TitleFont, sizeof font, &font), (int)sizeof font);
  EXPECT_EQ(font.lfHeight, (GetParam() - 27) / 20);
  EXPECT_EQ(font.lfWeight, GetParam() - 300);
  EXPECT_EQ(font.lfItalic, 1);
  EXPECT_EQ(font.lfQuality, PROOF_QUALITY);
  EXPECT_EQ(font.lfWidth | font.lfEscapement | font.lfOrientation, 0);
  EXPECT_EQ(font.lfUnderline | font.lfStrikeOut | font.lfCharSet | font.lfOutPrecision |
                font.lfClipPrecision | font.lfPitchAndFamily,
            0);
  char face[LF_FACESIZE] = "Times New Roman";
  EXPECT_EQ(memcmp(font.lfFaceName, face, LF_FACESIZE), 0) << "the rest of the field is zero";
  EXPECT_EQ(ScreenWidth, GetParam());
}

// 640 gives weight 340 and height 30; 800: 500, 38; 1024: 724, 49; 1280: 980, 62.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenSizeTest, ::testing::Values(640, 800, 1024, 1280));

class SmallScreenTest : public BackgroundTest {
 protected:
  winsim::MachineOptions Options() override {
    winsim::MachineOptions options = BackgroundTest::Options();
    options.screen_width = 640;
    options.screen_height = 480;
    return options;
  }
};

TEST_F(SmallScreenTest, TheShadowOffsetFollowsTheScreenWidth) {
  HWND window = Show();
  RECT client;
  GetClientRect(window, &client);
  // The window is held to the largest tracking height, 480 + 12.
  EXPECT_EQ(client.bottom, 480 + 12 - 19 - 8);
  // d = 640 / 250 + 20 = 22: shadow pixels begin two pixels after the title's.
  RECT shadow_only = {22, 22, 400, 22 + 23};
  EXPECT_GT(Count(window, shadow_only, kShadow), 50);
}

}  // namespace
