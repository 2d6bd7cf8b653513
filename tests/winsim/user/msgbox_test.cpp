// Message boxes: the keyboard and the close box for each type of buttons,
// the transcript, the quit message, owners, a box of a worker thread, the
// box as drawn, screenshots, and a run whose input runs out.
#include <sys/stat.h>

#include <algorithm>

#include <thread>

#include "user/screen.h"
#include "user_fixture.h"

namespace {

using usertest::UserTest;

class MessageBoxTest : public UserTest {};

TEST_F(MessageBoxTest, KeysAndButtonsAnswerAsOnWindows) {
  const struct {
    UINT type;
    const char *answers;
    int result;
    std::vector<std::string> ignored;
  } rows[] = {
      // The questions: Yes/No with the question icon.
      {MB_YESNO | MB_ICONQUESTION, "Enter", IDYES, {}},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Enter", IDNO, {}},
      {MB_YESNO | MB_ICONQUESTION, "Escape,close,No", IDNO, {"Escape", "close"}},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Escape,close,Yes", IDYES, {"Escape", "close"}},
      {MB_YESNO | MB_ICONQUESTION, "Tab,Enter", IDNO, {}},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Tab,Enter", IDYES, {}},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "Tab,Tab,Enter", IDNO, {}},
      {MB_YESNO | MB_ICONQUESTION, "Shift+Tab,Enter", IDNO, {}},
      {MB_YESNO, "yes", IDYES, {}},
      {MB_YESNO, "OK,Cancel,No", IDNO, {"OK", "Cancel"}},
      // A default beyond the buttons falls back to the first.
      {MB_YESNO | MB_DEFBUTTON3, "Enter", IDYES, {}},
      // A single OK: Escape and the close box answer OK.
      {MB_OK, "Escape", IDOK, {}},
      {MB_OK, "close", IDOK, {}},
      {MB_OK | MB_ICONERROR, "Cancel,Enter", IDOK, {"Cancel"}},
      {MB_OKCANCEL, "Escape", IDCANCEL, {}},
      {MB_OKCANCEL, "close", IDCANCEL, {}},
      {MB_OKCANCEL | MB_DEFBUTTON2, "Enter", IDCANCEL, {}},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, "Tab,Enter", IDYES, {}},
      {MB_YESNOCANCEL, "close", IDCANCEL, {}},
      {MB_RETRYCANCEL | MB_ICONEXCLAMATION, "Escape", IDCANCEL, {}},
      {MB_RETRYCANCEL, "Retry", IDRETRY, {}},
      // Abort/Retry/Ignore has no Cancel: Escape and close do nothing.
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, "Escape,close,Enter", IDRETRY, {"Escape", "close"}},
      {MB_ABORTRETRYIGNORE, "Ignore", IDIGNORE, {}},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "Enter", IDIGNORE, {}},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(std::string(row.answers) + " type " + std::to_string(row.type));
    ClearTranscript();
    SetAnswers(row.answers);
    EXPECT_EQ(MessageBoxA(NULL, "Question?", "Q", row.type), row.result);
    std::vector<std::string> ignored;
    for (auto &line : Lines("input ignored: ")) ignored.push_back(line.substr(15));
    std::vector<std::string> expected_ignored;
    for (auto &e : row.ignored) expected_ignored.push_back("\"" + e + "\"");
    EXPECT_EQ(ignored, expected_ignored);
    // Every event is taken before its effect, and none is left over.
    std::string answers = row.answers;
    size_t events = 1 + (size_t)std::count(answers.begin(), answers.end(), ',');
    EXPECT_EQ(Lines("input: ").size(), events);
    EXPECT_EQ(GetActiveWindow(), nullptr) << "the box is gone";
  }
}

TEST_F(MessageBoxTest, TheTranscriptShowsTheBoxTheEventsAndTheAnswer) {
  HWND owner = MakeWindow("installer");
  SetAnswers("Escape,Yes");
  EXPECT_EQ(MessageBoxA(NULL, "Do you wish to install The\nCorvane Qiv Data Fax?",
                        "Install Modem?", MB_YESNO | MB_ICONQUESTION),
            IDYES);
  SetAnswers("OK");
  EXPECT_EQ(MessageBoxA(owner, "Modem installed", "Modem Installed", MB_OK), IDOK);
  std::vector<std::string> lines = Lines("message box");
  std::vector<std::string> inputs = Lines("input");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "message box: caption \"Install Modem?\" text \"Do you wish to install "
                       "The\\nCorvane Qiv Data Fax?\" type 0x00000024 owner none",
                       "message box answered: caption \"Install Modem?\" result IDYES",
                       "message box: caption \"Modem Installed\" text \"Modem installed\" type "
                       "0x00000000 owner window \"installer\"",
                       "message box answered: caption \"Modem Installed\" result IDOK"}));
  EXPECT_EQ(inputs, (std::vector<std::string>{"input: \"Escape\"", "input ignored: \"Escape\"",
                                              "input: \"Yes\"", "input: \"OK\""}));
}

TEST_F(MessageBoxTest, AnOwnedBoxDisablesItsOwnerAndAnOwnerlessOneDoesNot) {
  HWND owner = MakeWindow("installer");
  const struct {
    HWND box_owner;
    BOOL enabled_during;
  } rows[] = {{owner, FALSE}, {NULL, TRUE}};
  for (auto &row : rows) {
    SCOPED_TRACE(row.box_owner != nullptr);
    BOOL enabled = -1;
    HWND box = nullptr;
    DuringModalLoop(owner, [&] {
      enabled = IsWindowEnabled(owner);
      box = GetActiveWindow();
      EXPECT_EQ(GetWindow(box, GW_OWNER), row.box_owner);
      EXPECT_EQ(GetFocus(), GetDlgItem(box, IDOK)) << "the default button has the focus";
    });
    SetAnswers("OK");
    EXPECT_EQ(MessageBoxA(row.box_owner, "t", "c", MB_OK), IDOK);
    EXPECT_EQ(enabled, row.enabled_during);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(box));
    EXPECT_EQ(GetActiveWindow(), owner);
  }
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MessageBoxA((HWND)0x5678, "t", "c", MB_OK), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MessageBoxA(NULL, "t", "c", 7), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_MSGBOX_STYLE);
  EXPECT_TRUE(Lines("message box: caption \"c\"").size() == 2u) << "only the two shown";
}

TEST_F(MessageBoxTest, TheLoopDispatchesTheThreadsOtherMessagesWhileItWaits) {
  HWND w = MakeWindow("installer");
  paints = 0;
  RECT r = {0, 0, 100, 100};
  InvalidateRect(w, &r, FALSE);
  PostMessageA(w, WM_USER + 7, 0, 0);
  seen.clear();
  SetAnswers("Tab,Tab,Yes");
  EXPECT_EQ(MessageBoxA(NULL, "t", "c", MB_YESNO), IDYES);
  EXPECT_EQ(paints, 1) << "painted once, not once per event";
  std::vector<UINT> messages = usertest::SeenMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), (UINT)WM_USER + 7), messages.end());
}

// Closing the window behind a box: the close command destroys it, its
// WM_DESTROY posts the quit message, and the box ends at once; so does
// every later box of the thread, without waiting for input.
TEST_F(MessageBoxTest, TheQuitMessageEndsTheBoxAndEveryLaterOne) {
  HWND w = MakeWindow("installer");
  quit_on_destroy = true;
  SetAnswers("close:installer");  // one event only: later boxes must not wait
  // Windows documents no result for a box ended this way; Wine 8 answers
  // IDOK (1) for every type of box, Yes/No included. Never IDYES.
  EXPECT_EQ(MessageBoxA(NULL, "Do you wish to install?", "Install Modem?",
                        MB_YESNO | MB_ICONQUESTION),
            IDOK);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(MessageBoxA(NULL, "Modem installed", "Modem Installed", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(NULL, "Sure?", "Reinstall Modem?", MB_YESNO | MB_DEFBUTTON2), IDOK);
  EXPECT_EQ(Lines("message box ended by quit message"),
            (std::vector<std::string>{
                "message box ended by quit message: caption \"Install Modem?\" result 1",
                "message box ended by quit message: caption \"Modem Installed\" result 1",
                "message box ended by quit message: caption \"Reinstall Modem?\" result 1"}));
  EXPECT_TRUE(Lines("message box answered").empty());
  EXPECT_EQ(Lines("window destroyed"), std::vector<std::string>{"window destroyed: \"installer\""});
  // The quit message is still there for whatever loop comes next.
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(MessageBoxTest, ADisabledOrUnknownWindowCannotBeClosedFromABox) {
  HWND w = MakeWindow("installer");
  EnableWindow(w, FALSE);
  SetAnswers("close:installer,close:nobody,OK");
  EXPECT_EQ(MessageBoxA(NULL, "t", "c", MB_OK), IDOK);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(Lines("input ignored"), (std::vector<std::string>{"input ignored: \"close:installer\"",
                                                              "input ignored: \"close:nobody\""}));
}

TEST_F(MessageBoxTest, ABoxOfAWorkerThreadRunsItsOwnLoop) {
  HWND w = MakeWindow("installer");
  std::thread::id main_thread = std::this_thread::get_id();
  seen.clear();
  SetAnswers("OK");
  int result = 0;
  RECT box = {0, 0, 0, 0};
  std::thread worker([&] {
    // The worker's loop does not paint the main thread's window.
    InvalidateRect(w, NULL, FALSE);
    result = MessageBoxA(NULL, "You may remove the\nmodem", "Modem uninstall",
                         MB_TOPMOST | MB_ICONINFORMATION);
  });
  worker.join();
  EXPECT_EQ(result, IDOK);
  for (auto &s : seen) EXPECT_EQ(s.thread, main_thread);
  // The main thread repaints what the box covered with direct paints.
  RECT update;
  ASSERT_TRUE(GetUpdateRect(w, &update, FALSE));
  paints = 0;
  UserTest::Proc(w, WM_PAINT, 0, 0);
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(Lines("message box answered"),
            std::vector<std::string>{"message box answered: caption \"Modem uninstall\" result IDOK"});
}

TEST_F(MessageBoxTest, ATopmostBoxStaysAboveWindowsShownAfterIt) {
  HWND w = MakeWindow("installer");
  bool checked = false;
  DuringModalLoop(w, [&] {
    HWND box = GetActiveWindow();
    RECT r;
    GetWindowRect(box, &r);
    // A window shown now goes on top of the others, but under the box.
    HWND late = CreateWindowExA(0, "TESTWIN", "late", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024,
                                768, NULL, NULL, GetModuleHandleA(NULL), NULL);
    winsim::Surface screen;
    winsim::ComposeScreen(&screen);
    int cx = (r.left + r.right) / 2;
    // The new window took the activation: the box's caption is inactive,
    // but the box is still drawn over the new window's (white) client.
    EXPECT_EQ(screen.At(cx, r.top + 8), 0x808080u) << "the box's caption is on top";
    EXPECT_EQ(screen.At(cx, r.bottom - 3), 0xC0C0C0u) << "the box's frame is on top";
    DestroyWindow(late);
    checked = true;
  });
  SetAnswers("OK");
  EXPECT_EQ(MessageBoxA(NULL, "t", "on top", MB_OK | MB_TOPMOST), IDOK);
  EXPECT_TRUE(checked);
}

TEST_F(MessageBoxTest, TheBoxLooksAsOnNT4) {
  HWND w = MakeWindow("installer", 0, 0, 600, 400);
  bool checked = false;
  DuringModalLoop(w, [&] {
    HWND box = GetActiveWindow();
    RECT r;
    ASSERT_TRUE(GetWindowRect(box, &r));
    // Centred on the screen.
    EXPECT_LE(abs((int)(r.left + r.right) - 1024), 1);
    EXPECT_LE(abs((int)(r.top + r.bottom) - 768), 1);
    RECT yes_rect, no_rect;
    GetWindowRect(GetDlgItem(box, IDYES), &yes_rect);
    GetWindowRect(GetDlgItem(box, IDNO), &no_rect);
    EXPECT_EQ(yes_rect.right - yes_rect.left, 75);
    EXPECT_EQ(yes_rect.bottom - yes_rect.top, 23);
    EXPECT_EQ(yes_rect.top, no_rect.top);
    EXPECT_LT(yes_rect.right, no_rect.left);
    char text[8];
    GetWindowTextA(GetDlgItem(box, IDYES), text, sizeof text);
    EXPECT_STREQ(text, "&Yes");

    winsim::Surface screen;
    winsim::ComposeScreen(&screen);
    EXPECT_EQ(screen.At(1020, 760), 0x008080u) << "the desktop";
    EXPECT_EQ(screen.At(r.left + 10, r.top + 10), 0x000080u) << "the active caption";
    EXPECT_EQ(screen.At(500, 10), 0x808080u) << "the window behind: an inactive caption";
    EXPECT_EQ(screen.At(r.left, r.bottom - 1), 0x000000u) << "the frame's dark edge";
    EXPECT_EQ(screen.At(r.left + 1, r.top + 1), 0xFFFFFFu) << "the frame's light edge";
    // The question icon at the top left of the client area, the text white
    // and bold in the caption, black in the body.
    int icon_pixels = 0, white_caption = 0, text_pixels = 0;
    for (int y = r.top + 22 + 12; y < r.top + 22 + 44; y++)
      for (int x = r.left + 3 + 12; x < r.left + 3 + 44; x++)
        icon_pixels += screen.At(x, y) != 0xC0C0C0u;
    for (int y = r.top + 3; y < r.top + 21; y++)
      for (int x = r.left + 3; x < r.right - 24; x++) white_caption += screen.At(x, y) == 0xFFFFFFu;
    for (int y = r.top + 22; y < yes_rect.top; y++)
      for (int x = r.left + 56; x < r.right - 3; x++) text_pixels += screen.At(x, y) == 0u;
    EXPECT_GT(icon_pixels, 300);
    EXPECT_GT(white_caption, 30);
    EXPECT_GT(text_pixels, 100);
    // The focused default button: a black frame and the dotted focus.
    EXPECT_EQ(screen.At(yes_rect.left, yes_rect.top), 0x000000u);
    EXPECT_EQ(screen.At(no_rect.left, no_rect.top), 0xFFFFFFu);
    checked = true;
  });
  SetAnswers("No");
  EXPECT_EQ(MessageBoxA(NULL, "Do you wish to install The\nCorvane Qiv Data Fax?", "Install Modem?",
                        MB_YESNO | MB_ICONQUESTION),
            IDNO);
  EXPECT_TRUE(checked);
}

TEST_F(MessageBoxTest, ScreenshotsAreWrittenAndTheBoxGoesOnWaiting) {
  SetAnswers("screenshot:first,screenshot,screenshot,screenshot:../bad,OK");
  EXPECT_EQ(MessageBoxA(NULL, "t", "c", MB_OK), IDOK);
  EXPECT_EQ(Lines("screenshot"), (std::vector<std::string>{
                                     "screenshot: \"screenshots/first.png\"",
                                     "screenshot: \"screenshots/screenshot-1.png\"",
                                     "screenshot: \"screenshots/screenshot-2.png\""}));
  EXPECT_EQ(Lines("input ignored"), std::vector<std::string>{"input ignored: \"screenshot:../bad\""});
  for (const char *name : {"first", "screenshot-1", "screenshot-2"}) {
    std::string png = ReadFile(dir_ + "/screenshots/" + name + ".png");
    ASSERT_GT(png.size(), 8u) << name;
    EXPECT_EQ(png.substr(1, 3), "PNG");
  }
  EXPECT_TRUE(Exists(dir_ + "/screen.png")) << "refreshed when the box waits";
}

TEST_F(MessageBoxTest, RunningOutOfInputEndsTheRunWithAClearError) {
  SetAnswers("");  // no event at all
  EXPECT_EXIT(MessageBoxA(NULL, "t", "Install Modem?", MB_YESNO | MB_ICONQUESTION),
              testing::ExitedWithCode(3), "no input event left for message box \"Install Modem\\?\"");
  EXPECT_EQ(Lines("error: "), std::vector<std::string>{
                                  "error: no input event left for message box \"Install Modem?\"; "
                                  "the run ends"});
}

}  // namespace
