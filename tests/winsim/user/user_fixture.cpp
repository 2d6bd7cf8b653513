#include "user_fixture.h"

#include <algorithm>

namespace usertest {

std::vector<Seen> UserTest::seen;
COLORREF UserTest::paint_color = RGB(0, 128, 128);
bool UserTest::quit_on_destroy = false;
int UserTest::paints = 0;
std::function<void()> UserTest::user_action;

namespace {
std::vector<HWND> g_made;
}

LRESULT CALLBACK UserTest::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  seen.push_back({message, std::this_thread::get_id()});
  switch (message) {
    case WM_PAINT: {
      paints++;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      HBRUSH brush = CreateSolidBrush(paint_color);
      RECT client;
      GetClientRect(window, &client);
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_DESTROY:
      if (quit_on_destroy) PostQuitMessage(0);
      return 0;
    case WM_USER:
      if (user_action) {
        std::function<void()> action = user_action;
        user_action = nullptr;
        action();
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void UserTest::SetUp() {
  MachineTest::SetUp();
  seen.clear();
  paint_color = RGB(0, 128, 128);
  quit_on_destroy = false;
  paints = 0;
  user_action = nullptr;
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "TESTWIN";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpszClassName = "TESTWIN_REDRAW";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    registered = true;
  }
}

void UserTest::TearDown() {
  for (HWND w : g_made) {
    if (IsWindow(w)) DestroyWindow(w);
  }
  g_made.clear();
  MSG msg;
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
  }
  MachineTest::TearDown();
}

HWND UserTest::MakeWindow(const char *title, int x, int y, int width, int height,
                          UINT class_style) {
  const char *class_name = class_style ? "TESTWIN_REDRAW" : "TESTWIN";
  HWND w = CreateWindowExA(0, class_name, title, WS_OVERLAPPEDWINDOW, x, y, width, height, NULL,
                           NULL, GetModuleHandleA(NULL), NULL);
  EXPECT_NE(w, nullptr);
  g_made.push_back(w);
  ShowWindow(w, SW_SHOWDEFAULT);
  UpdateWindow(w);
  return w;
}

std::vector<std::string> UserTest::Lines(const std::string &prefix) const {
  std::vector<std::string> lines;
  std::string text = TranscriptText();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

int UserTest::Count(HWND window, const RECT &r, COLORREF color) {
  HDC dc = GetDC(window);
  int n = 0;
  for (int y = r.top; y < r.bottom; y++)
    for (int x = r.left; x < r.right; x++) n += GetPixel(dc, x, y) == color;
  ReleaseDC(window, dc);
  return n;
}

std::vector<UINT> SeenMessages() {
  std::vector<UINT> out;
  for (auto &s : UserTest::seen) out.push_back(s.message);
  return out;
}

void UserTest::DuringModalLoop(HWND window, std::function<void()> action) {
  user_action = std::move(action);
  PostMessageA(window, WM_USER, 0, 0);
}

}  // namespace usertest
