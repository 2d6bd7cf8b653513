// Windows: classes, creation with NT 4.0's metrics, destruction, the default
// procedure, the per-thread queue, system metrics, cursors, text.
#include <algorithm>
#include <thread>

#include "user_fixture.h"

namespace {

using usertest::UserTest;

class WindowTest : public UserTest {};

std::vector<UINT> Messages() { return usertest::SeenMessages(); }

// Records what WM_CREATE sees, and answers it as told.
RECT g_create_client;
CREATESTRUCTA g_create;
LRESULT g_create_answer = 0;
LRESULT g_nccreate_answer = TRUE;
LRESULT CALLBACK CreateProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE && g_nccreate_answer != TRUE) return g_nccreate_answer;
  if (message == WM_CREATE) {
    GetClientRect(window, &g_create_client);
    g_create = *(CREATESTRUCTA *)lparam;
    return g_create_answer;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void RegisterCreateClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXA wc;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = CreateProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "CREATETEST";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  done = true;
}

TEST_F(WindowTest, RegisteringAClassChecksItsSizeAndRefusesADuplicate) {
  WNDCLASSEXA wc;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "ONCE";
  EXPECT_NE(RegisterClassExA(&wc), 0);
  SetLastError(0xdeadbeef);
  wc.lpszClassName = "once";  // class names are case-insensitive
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

  // 48 bytes on the 32-bit platform; any size but the structure's own fails.
  wc.lpszClassName = "OTHER";
  wc.cbSize = sizeof wc - 8;
  SetLastError(0xdeadbeef);
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(WindowTest, AnUnknownClassCreatesNoWindow) {
  SetLastError(0xdeadbeef);
  EXPECT_EQ(CreateWindowExA(0, "NOSUCHCLASS", "t", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL,
                            NULL, GetModuleHandleA(NULL), NULL),
            nullptr);
  // Windows says ERROR_CANNOT_FIND_WND_CLASS; Wine 8 says
  // ERROR_CLASS_DOES_NOT_EXIST (1411) here.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, AnOverlappedWindowOf1024SquareIsHeldToTheLargestTrackingSize) {
  RegisterCreateClass();
  g_create_answer = 0;
  HWND w = CreateWindowExA(0, "CREATETEST", "installer", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 1024,
                           NULL, NULL, GetModuleHandleA(NULL), (LPVOID)0x1234);
  ASSERT_NE(w, nullptr);
  // The window was asked for its limits first and is held to the largest
  // tracking size, 1036 x 780 on a 1024 x 768 screen (the screen, two
  // sizing frames of 4 and 4 more). The client rectangle is already valid
  // during WM_CREATE: 1024 less two frames, and 780 less the caption (19)
  // and two frames.
  EXPECT_EQ(g_create_client.right, 1016);
  EXPECT_EQ(g_create_client.bottom, 753);
  EXPECT_EQ(g_create.cx, 1024);
  EXPECT_EQ(g_create.cy, 780);
  EXPECT_EQ(g_create.lpCreateParams, (LPVOID)0x1234);
  EXPECT_STREQ(g_create.lpszName, "installer");
  EXPECT_EQ(g_create.style, (LONG)WS_OVERLAPPEDWINDOW);
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.right - r.left, 1024);
  EXPECT_EQ(r.bottom - r.top, 780);
  ASSERT_TRUE(GetClientRect(w, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 1016);
  EXPECT_EQ(r.bottom, 753);
  EXPECT_FALSE(IsWindowVisible(w)) << "WS_OVERLAPPEDWINDOW does not include WS_VISIBLE";
  ShowWindow(w, SW_SHOWDEFAULT);
  DestroyWindow(w);
  EXPECT_EQ(Lines("window "),
            (std::vector<std::string>{
                "window created: class \"CREATETEST\" title \"installer\" size 1024x780 client "
                "1016x753",
                "window shown: \"installer\" command 10", "window destroyed: \"installer\""}));
}

TEST_F(WindowTest, ACreationRefusedByTheWindowGivesNoWindow) {
  RegisterCreateClass();
  const struct {
    LRESULT nccreate, create;
  } rows[] = {{TRUE, -1}, {FALSE, 0}};
  for (auto &row : rows) {
    SCOPED_TRACE(row.create);
    g_nccreate_answer = row.nccreate;
    g_create_answer = row.create;
    EXPECT_EQ(CreateWindowExA(0, "CREATETEST", "refused", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                              NULL, NULL, GetModuleHandleA(NULL), NULL),
              nullptr);
  }
  g_nccreate_answer = TRUE;
  g_create_answer = 0;
  EXPECT_TRUE(Lines("window created").empty());
}

TEST_F(WindowTest, CreationAndDestructionSendTheirMessagesInOrder) {
  HWND w = CreateWindowExA(0, "TESTWIN", "t", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Messages(),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
  // The default answer to WM_NCCALCSIZE takes off the frames (4) and the
  // caption (19).
  RECT area = {10, 10, 310, 210};
  EXPECT_EQ(DefWindowProcA(w, WM_NCCALCSIZE, FALSE, (LPARAM)&area), 0);
  EXPECT_EQ(area.left, 14);
  EXPECT_EQ(area.top, 33);
  EXPECT_EQ(area.right, 306);
  EXPECT_EQ(area.bottom, 206);
  seen.clear();
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  RECT r;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetClientRect(w, &r));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  // A new window does not take the old handle.
  HWND again = CreateWindowExA(0, "TESTWIN", "t", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, NULL,
                               NULL, GetModuleHandleA(NULL), NULL);
  EXPECT_NE(again, w);
  DestroyWindow(again);
}

TEST_F(WindowTest, TheDefaultProcedureClosesOnTheCloseCommand) {
  const UINT rows[] = {WM_CLOSE, WM_SYSCOMMAND};
  for (UINT message : rows) {
    SCOPED_TRACE(message);
    HWND w = MakeWindow("closing");
    seen.clear();
    EXPECT_EQ(DefWindowProcA(w, message, message == WM_SYSCOMMAND ? SC_CLOSE : 0, 0), 0);
    EXPECT_FALSE(IsWindow(w));
    std::vector<UINT> expected = {WM_DESTROY, WM_NCDESTROY};
    if (message == WM_SYSCOMMAND) expected.insert(expected.begin(), WM_CLOSE);
    EXPECT_EQ(Messages(), expected);
  }
}

TEST_F(WindowTest, TheDefaultProcedureAnswersTheRestWithZero) {
  HWND w = MakeWindow();
  HDC dc = GetDC(w);
  // No class brush: nothing is erased, and the paint must do it.
  EXPECT_EQ(DefWindowProcA(w, WM_ERASEBKGND, (WPARAM)dc, 0), 0);
  ReleaseDC(w, dc);
  EXPECT_EQ(DefWindowProcA(w, WM_USER + 5, 1, 2), 0);
  EXPECT_EQ(DefWindowProcA(w, WM_SYSCOMMAND, 0xF020 /* SC_MINIMIZE */, 0), 0);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(DefWindowProcA(w, WM_NCCREATE, 0, 0), TRUE);
  // A paint that draws nothing still validates.
  InvalidateRect(w, NULL, TRUE);
  EXPECT_EQ(DefWindowProcA(w, WM_PAINT, 0, 0), 0);
  EXPECT_FALSE(GetUpdateRect(w, NULL, FALSE));
}

TEST_F(WindowTest, SendingCallsTheProcedureAtOnceAndPostingQueues) {
  HWND w = MakeWindow();
  seen.clear();
  EXPECT_EQ(SendMessageA(w, WM_USER + 1, 0, 0), 0);
  EXPECT_EQ(Messages(), std::vector<UINT>{WM_USER + 1});
  seen.clear();
  EXPECT_TRUE(PostMessageA(w, WM_USER + 2, 7, 8));
  EXPECT_TRUE(PostMessageA(NULL, WM_USER + 3, 0, 0));  // to the thread
  EXPECT_TRUE(seen.empty());
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 2);
  ASSERT_TRUE(GetMessageA(&msg, NULL, 0, 0));
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 8);
  DispatchMessageA(&msg);
  EXPECT_EQ(Messages(), std::vector<UINT>{WM_USER + 2});
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, (UINT)WM_USER + 3);
  EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(PostMessageA((HWND)0x7777, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, TheQuitMessageComesAfterPostedMessagesAndBeforePaints) {
  HWND w = MakeWindow();
  PostQuitMessage(3);
  PostMessageA(w, WM_USER, 0, 0);
  InvalidateRect(w, NULL, FALSE);
  MSG msg;
  // A window filter never takes the thread's quit message.
  ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER);
  ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_PAINT);
  EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), FALSE);
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // Taken once, it is gone; the paint stays until the window validates.
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_PAINT);
  EXPECT_EQ(msg.hwnd, w);
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_PAINT);
  DispatchMessageA(&msg);
  EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, WindowsBelongToTheThreadThatMadeThem) {
  HWND w = MakeWindow();
  BOOL destroyed = TRUE;
  DWORD error = 0;
  BOOL peeked = TRUE;
  std::thread worker([&] {
    SetLastError(0);
    destroyed = DestroyWindow(w);
    error = GetLastError();
    PostMessageA(w, WM_USER + 9, 0, 0);  // lands in the main thread's queue
    MSG msg;
    peeked = PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
  });
  worker.join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(peeked) << "the worker's queue holds nothing";
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 9);
  EXPECT_TRUE(IsWindow(w));
}

TEST_F(WindowTest, ShowingEnablingAndText) {
  HWND w = CreateWindowExA(0, "TESTWIN", "A title", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                           NULL, GetModuleHandleA(NULL), NULL);
  EXPECT_FALSE(ShowWindow(w, SW_SHOWDEFAULT)) << "it was hidden";
  EXPECT_TRUE(ShowWindow(w, SW_SHOW)) << "it was visible";
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(IsWindowEnabled(w));
  EXPECT_FALSE(EnableWindow(w, FALSE)) << "it was enabled";
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(EnableWindow(w, TRUE)) << "it was disabled";

  char text[16];
  memset(text, 'x', sizeof text);
  EXPECT_EQ(GetWindowTextA(w, text, 4), 3);
  EXPECT_STREQ(text, "A t");
  EXPECT_EQ(text[4], 'x') << "nothing written past the size";
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 7);
  EXPECT_STREQ(text, "A title");
  EXPECT_EQ(GetParent(w), nullptr);
  EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);
  DestroyWindow(w);
  SetLastError(0xdeadbeef);
  text[0] = 'x';
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, SystemMetricsAreNT4sForTheScreenOfTheMachine) {
  const struct {
    int index, value;
  } rows[] = {
      {SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768},     {SM_CXFULLSCREEN, 1024},
      {SM_CYFULLSCREEN, 749}, {SM_CYCAPTION, 19},  {SM_CXFRAME, 4},
      {SM_CYFRAME, 4},     {SM_CXDLGFRAME, 3},     {SM_CXBORDER, 1},
      {SM_CXICON, 32},     {SM_CXSMICON, 16},      {SM_CXCURSOR, 32},
      {SM_CYMENU, 19},     {SM_CYMAXTRACK, 780},   {9999, 0},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(GetSystemMetrics(row.index), row.value);
  }
  SetConfig("screen", "width", "800");
  SetConfig("screen", "height", "600");
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), 600 - 19);
}

TEST_F(WindowTest, CursorsAreTheSystemsAndTheirChangesAreRecorded) {
  HCURSOR arrow = LoadCursorA(NULL, IDC_ARROW);
  HCURSOR wait = LoadCursorA(NULL, IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_NE(arrow, wait);
  EXPECT_EQ(LoadCursorA(NULL, IDC_WAIT), wait);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadCursorA(NULL, MAKEINTRESOURCEA(5)), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);  // as Wine 8 reports it

  SetCursor(arrow);
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(SetCursor(arrow), wait);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(SetCursor((HCURSOR)0x4321), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_CURSOR_HANDLE);
  EXPECT_EQ(GetCursor(), arrow);

  int start = ShowCursor(TRUE) - 1;
  EXPECT_EQ(ShowCursor(FALSE), start);
  EXPECT_EQ(Lines("cursor"),
            (std::vector<std::string>{"cursor: IDC_ARROW", "cursor: IDC_WAIT", "cursor: IDC_ARROW",
                                      "cursor count: " + std::to_string(start + 1),
                                      "cursor count: " + std::to_string(start)}));
}

TEST_F(WindowTest, CharNextAStepsOneByteAndStopsAtTheEnd) {
  const char text[] = "a\xE9";
  EXPECT_EQ(CharNextA(text), text + 1);
  EXPECT_EQ(CharNextA(text + 1), text + 2);
  EXPECT_EQ(CharNextA(text + 2), text + 2);
}

}  // namespace
