// What the window manager's tests share: a machine per test, a program
// window class that records its messages, and helpers to look at the
// transcript and at pixels.
#pragma once
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/machine_fixture.h"
#include "winsim.h"

namespace usertest {

// A message as the test window's procedure saw it.
struct Seen {
  UINT message;
  std::thread::id thread;
};

// The test window class "TESTWIN": the default procedure for everything,
// but WM_PAINT fills the invalid part with the paint colour, WM_DESTROY
// posts the quit message when asked to, and WM_USER runs the action that
// the test set (code that runs inside a modal loop).
class UserTest : public testsupport::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A shown WS_OVERLAPPEDWINDOW window of the test class, painted once.
  HWND MakeWindow(const char *title = "installer", int x = 0, int y = 0, int width = 1024,
                  int height = 1024, UINT class_style = 0);
  // The transcript lines that start with PREFIX.
  std::vector<std::string> Lines(const std::string &prefix) const;
  void ClearTranscript() { WriteFile(dir_ + "/transcript.log", ""); }
  // Pixels of the window's client area that have COLOR, in R.
  int Count(HWND window, const RECT &r, COLORREF color);
  // Runs ACTION inside the next modal loop of this thread (through a
  // message posted to WINDOW).
  void DuringModalLoop(HWND window, std::function<void()> action);


 public:
  static std::vector<Seen> seen;
  static COLORREF paint_color;
  static bool quit_on_destroy;
  static int paints;
  static std::function<void()> user_action;
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

// The messages the test window's procedure has seen, in order.
std::vector<UINT> SeenMessages();

}  // namespace usertest
