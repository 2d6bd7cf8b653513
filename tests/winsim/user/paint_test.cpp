// Update regions and painting: BeginPaint clips to what is invalid and
// validates it, a paint with nothing invalid changes no pixel, the steady
// paint allocates nothing, and what a closed box covered is invalid after.
#include <stdlib.h>

#include "support/allocation_counter.h"
#include "user_fixture.h"

namespace {

using usertest::UserTest;

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kTeal = RGB(0, 128, 128);

class PaintTest : public UserTest {
 protected:
  // Covers the whole client area with red without invalidating anything.
  void PaintRed(HWND w) {
    HDC dc = GetDC(w);
    HBRUSH red = CreateSolidBrush(kRed);
    RECT all = {0, 0, 2000, 2000};
    FillRect(dc, &all, red);
    DeleteObject(red);
    ReleaseDC(w, dc);
  }
};

TEST_F(PaintTest, BeginPaintGivesTheInvalidPartAndValidatesIt) {
  HWND w = MakeWindow("p", 0, 0, 400, 300);
  RECT r = {10, 20, 30, 40};
  InvalidateRect(w, &r, FALSE);
  RECT more = {25, 35, 50, 60};
  InvalidateRect(w, &more, TRUE);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 20);
  EXPECT_EQ(update.right, 50);
  EXPECT_EQ(update.bottom, 60);

  PAINTSTRUCT ps;
  memset(&ps, 0xAB, sizeof ps);
  HDC dc = BeginPaint(w, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ps.hdc, dc);
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.bottom, 60);
  // The class has no brush, so WM_ERASEBKGND erased nothing: the paint must.
  EXPECT_TRUE(ps.fErase);
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE)) << "valid from BeginPaint on";
  EXPECT_EQ(update.right, 0);
  EXPECT_TRUE(EndPaint(w, &ps));

  // Outside the rectangle nothing was invalid; what it draws stays out.
  PaintRed(w);
  InvalidateRect(w, &r, FALSE);
  dc = BeginPaint(w, &ps);
  EXPECT_FALSE(ps.fErase);
  HBRUSH teal = CreateSolidBrush(kTeal);
  RECT all = {0, 0, 400, 300};
  FillRect(dc, &all, teal);
  EndPaint(w, &ps);
  DeleteObject(teal);
  EXPECT_EQ(Count(w, {0, 0, 392, 273}, kTeal), 20 * 20);
  EXPECT_EQ(Count(w, r, kTeal), 20 * 20);
}

TEST_F(PaintTest, AClassBrushErasesTheInvalidPartBeforeThePaint) {
  static HBRUSH red = CreateSolidBrush(kRed);
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = red;
    wc.lpszClassName = "BRUSHED";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    registered = true;
  }
  HWND w = CreateWindowExA(0, "BRUSHED", "b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 150,
                           NULL, NULL, GetModuleHandleA(NULL), NULL);
  ASSERT_NE(w, nullptr);
  UpdateWindow(w);  // erased red all over by the default procedure
  EXPECT_EQ(Count(w, {0, 0, 192, 123}, kRed), 192 * 123);
  HDC dc = GetDC(w);
  HBRUSH teal = CreateSolidBrush(kTeal);
  RECT all = {0, 0, 192, 123};
  FillRect(dc, &all, teal);
  ReleaseDC(w, dc);
  RECT r = {10, 10, 20, 30};
  InvalidateRect(w, &r, TRUE);
  PAINTSTRUCT ps;
  BeginPaint(w, &ps);
  EXPECT_FALSE(ps.fErase) << "the class brush did the erasing";
  EndPaint(w, &ps);
  EXPECT_EQ(Count(w, {0, 0, 192, 123}, kRed), 10 * 20);
  dc = GetDC(w);
  FillRect(dc, &all, teal);
  ReleaseDC(w, dc);
  InvalidateRect(w, &r, FALSE);
  BeginPaint(w, &ps);
  EndPaint(w, &ps);
  EXPECT_EQ(Count(w, {0, 0, 192, 123}, kRed), 0) << "nothing is erased without the flag";
  DeleteObject(teal);
  DestroyWindow(w);
}

TEST_F(PaintTest, APaintWithNothingInvalidChangesNoPixel) {
  HWND w = MakeWindow("p", 0, 0, 400, 300);
  PaintRed(w);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  ASSERT_NE(dc, nullptr) << "a context, clipped to nothing";
  EXPECT_EQ(ps.rcPaint.left, 0);
  EXPECT_EQ(ps.rcPaint.right, 0);
  EXPECT_EQ(ps.rcPaint.bottom, 0);
  HBRUSH teal = CreateSolidBrush(kTeal);
  RECT all = {0, 0, 400, 300};
  FillRect(dc, &all, teal);
  EndPaint(w, &ps);
  EXPECT_EQ(Count(w, {0, 0, 392, 273}, kTeal), 0);

  // A direct call of the procedure repaints only what became invalid.
  RECT uncovered = {100, 50, 200, 80};
  InvalidateRect(w, &uncovered, FALSE);
  EXPECT_EQ(UserTest::Proc(w, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(Count(w, {0, 0, 392, 273}, kTeal), 100 * 30);
  EXPECT_EQ(Count(w, uncovered, kTeal), 100 * 30);
  EXPECT_FALSE(GetUpdateRect(w, NULL, FALSE));
  DeleteObject(teal);
}

TEST_F(PaintTest, UpdateWindowPaintsOnlyWhenSomethingIsInvalid) {
  HWND w = MakeWindow("p", 0, 0, 400, 300);
  EXPECT_EQ(paints, 1) << "shown and updated once";
  UpdateWindow(w);
  EXPECT_EQ(paints, 1);
  InvalidateRect(w, NULL, FALSE);
  UpdateWindow(w);
  EXPECT_EQ(paints, 2);
  EXPECT_FALSE(GetUpdateRect(w, NULL, FALSE));
}

TEST_F(PaintTest, PaintingNoWindowFailsCleanlyAndAllocatesNothing) {
  HWND w = MakeWindow("p", 0, 0, 100, 100);
  DestroyWindow(w);
  const HWND rows[] = {NULL, w, (HWND)0x5555};
  for (HWND h : rows) {
    SCOPED_TRACE((uintptr_t)h);
    PAINTSTRUCT ps;
    memset(&ps, 0, sizeof ps);
    SetLastError(0xdeadbeef);
    testsupport::StartCountingAllocations();
    HDC dc = BeginPaint(h, &ps);
    EndPaint(h, &ps);
    long allocations = testsupport::StopCountingAllocations();
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(allocations, 0);
  }
}

TEST_F(PaintTest, TheSecondPaintAllocatesNothing) {
  HWND w = MakeWindow("p", 0, 0, 400, 300);
  HBRUSH teal = CreateSolidBrush(kTeal);
  auto paint = [&]() {
    RECT r = {5, 5, 60, 70};
    InvalidateRect(w, &r, TRUE);
    RECT other = {50, 60, 120, 90};
    InvalidateRect(w, &other, TRUE);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT all = {0, 0, 400, 300};
    FillRect(dc, &all, teal);
    EndPaint(w, &ps);
    // And a direct paint with nothing invalid.
    dc = BeginPaint(w, &ps);
    FillRect(dc, &all, teal);
    EndPaint(w, &ps);
  };
  paint();
  testsupport::StartCountingAllocations();
  paint();
  EXPECT_EQ(testsupport::StopCountingAllocations(), 0);
  DeleteObject(teal);
}

TEST_F(PaintTest, AChangeOfSizeRepaintsAllWithTheRedrawStylesAndOnlyTheNewPartWithout) {
  const struct {
    UINT class_style;
    RECT expected;  // the update region's bounds after growing by 50 x 40
  } rows[] = {
      {CS_HREDRAW | CS_VREDRAW, {0, 0, 442, 313}},
      {0, {0, 0, 442, 313}},  // bounds of the two new strips
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.class_style);
    HWND w = MakeWindow("m", 0, 0, 400, 300, row.class_style);
    PaintRed(w);
    ASSERT_TRUE(MoveWindow(w, 0, 0, 450, 340, TRUE));
    RECT update;
    ASSERT_TRUE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(update.right, row.expected.right);
    EXPECT_EQ(update.bottom, row.expected.bottom);
    UpdateWindow(w);
    // Teal where it was repainted, red where the old pixels stayed.
    int old_area_teal = Count(w, {0, 0, 392, 273}, kTeal);
    EXPECT_EQ(old_area_teal, row.class_style ? 392 * 273 : 0);
    EXPECT_EQ(Count(w, {392, 0, 442, 313}, kTeal), 50 * 313);
    EXPECT_EQ(Count(w, {0, 273, 392, 313}, kTeal), 392 * 40);
  }
}

TEST_F(PaintTest, ABoxThatClosesInvalidatesExactlyWhatItCovered) {
  HWND w = MakeWindow("installer");
  EXPECT_FALSE(GetUpdateRect(w, NULL, FALSE));
  RECT box = {0, 0, 0, 0};
  RECT update_during = {1, 1, 1, 1};
  DuringModalLoop(w, [&] {
    GetWindowRect(GetActiveWindow(), &box);
    GetUpdateRect(w, &update_during, FALSE);
  });
  SetAnswers("OK");
  EXPECT_EQ(MessageBoxA(NULL, "Covering", "Box", MB_OK), IDOK);
  EXPECT_EQ(update_during.right, 0) << "opening the box invalidates nothing";
  ASSERT_GT(box.right, box.left);
  // The box in the window's client coordinates: the client starts at
  // (4, 23) on the screen.
  RECT expected = {box.left - 4, box.top - 23, box.right - 4, box.bottom - 23};
  RECT update;
  ASSERT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update.left, expected.left);
  EXPECT_EQ(update.top, expected.top);
  EXPECT_EQ(update.right, expected.right);
  EXPECT_EQ(update.bottom, expected.bottom);
  // Exactly that rectangle: a paint of everything changes only it.
  PaintRed(w);
  paint_color = kTeal;
  UserTest::Proc(w, WM_PAINT, 0, 0);
  int area = (expected.right - expected.left) * (expected.bottom - expected.top);
  EXPECT_EQ(Count(w, {0, 0, 1016, 753}, kTeal), area);
  EXPECT_EQ(Count(w, expected, kTeal), area);
}

}  // namespace
