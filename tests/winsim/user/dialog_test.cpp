// Dialogs: the program's template 130 from its resources and templates
// made in memory; first focus, tab order, Enter, Escape, the close box,
// buttons by their text, the owner disabled while it is open and painted by
// its loop, the default dialog handling, and the size in dialog units.
#include "core/module.h"
#include "user/dialog.h"
#include "user/screen.h"
#include "user_fixture.h"

namespace {

using usertest::UserTest;

// The program's procedure: ends the dialog on 1, 2, 1000 and 1001.
std::vector<int> g_commands;
HWND g_owner = nullptr;
BOOL g_owner_enabled_in_command = -1;
INT_PTR CALLBACK ChooseProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND) {
    int id = LOWORD(wparam);
    g_commands.push_back(id);
    g_owner_enabled_in_command = IsWindowEnabled(g_owner);
    if (id == 1 || id == 2 || id == 1000 || id == 1001) {
      EndDialog(dialog, id);
      return TRUE;
    }
  }
  return FALSE;
}

// Leaves IDCANCEL to the default handling, which does not end the dialog.
INT_PTR CALLBACK IgnoresCancelProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && LOWORD(wparam) != IDCANCEL) {
    g_commands.push_back(LOWORD(wparam));
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  if (message == WM_COMMAND) g_commands.push_back(IDCANCEL);
  return FALSE;
}

class DialogTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_commands.clear();
    g_owner_enabled_in_command = -1;
    g_owner = MakeWindow("installer");
  }
  INT_PTR Choose(DLGPROC proc = ChooseProc) {
    return DialogBoxParamA(winsim::MainModule(), MAKEINTRESOURCEA(130), g_owner, proc, 0);
  }
};

// Template 130 as a template made in memory, with a button "OK" added.
winsim::DialogTemplate WithOkButton() {
  winsim::DialogTemplate t;
  t.style = 0x80C800C0;
  t.x = 10;
  t.y = 10;
  t.cx = 100;
  t.cy = 60;
  t.caption = "Made";
  t.font_points = 8;
  t.font_face = "MS Sans Serif";
  auto add = [&](int id, const char *text, DWORD style, short y) {
    winsim::DialogControl c;
    c.id = (WORD)id;
    c.class_name = "Button";
    c.text = text;
    c.style = style;
    c.x = 10;
    c.y = y;
    c.cx = 50;
    c.cy = 14;
    t.controls.push_back(c);
  };
  add(1000, "&First", 0x50010000, 5);
  add(IDOK, "OK", 0x50010000 | WS_DISABLED, 25);
  add(1001, "Second", 0x50000000, 45);  // no tab stop
  return t;
}

TEST_F(DialogTest, EventsEndTemplate130AsTheUserChose) {
  const struct {
    const char *answers;
    INT_PTR result;
    std::vector<std::string> ignored;
  } rows[] = {
      {"Enter", 2, {}},  // the focus starts on Cancel, the first tab stop
      {"Escape", 2, {}},
      {"close", 2, {}},
      {"Cancel", 2, {}},
      {"Uninstall", 1000, {}},
      {"reinstall", 1001, {}},
      {"Tab,Enter", 1000, {}},
      {"Tab,Tab,Enter", 1001, {}},
      {"Tab,Tab,Tab,Enter", 2, {}},  // Cancel, Uninstall, Reinstall, Cancel
      {"Shift+Tab,Enter", 1001, {}},
      // The sentence, the icons and the group box take no input; the owner
      // is disabled and cannot be closed.
      {"Yes,The Data Fax Voice Modem is already installed.,close:installer,Uninstall",
       1000,
       {"Yes", "The Data Fax Voice Modem is already installed.", "close:installer"}},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.answers);
    ClearTranscript();
    g_commands.clear();
    SetAnswers(row.answers);
    EXPECT_EQ(Choose(), row.result);
    EXPECT_EQ(g_commands, std::vector<int>{(int)row.result});
    std::vector<std::string> ignored;
    for (auto &line : Lines("input ignored: ")) ignored.push_back(line.substr(15));
    std::vector<std::string> expected;
    for (auto &e : row.ignored) expected.push_back("\"" + e + "\"");
    EXPECT_EQ(ignored, expected);
    EXPECT_EQ(Lines("dialog"),
              (std::vector<std::string>{
                  "dialog: 130 caption \"Modem Already Installed\" owner window \"installer\"",
                  "dialog ended: 130 result " + std::to_string((long long)row.result)}));
    EXPECT_TRUE(IsWindow(g_owner));
  }
  // Wine's Enter may send IDOK (1) where Windows presses the focused button.
}

TEST_F(DialogTest, TheOwnerIsDisabledWhileOpenAndPaintedByTheLoop) {
  RECT r = {0, 0, 200, 200};
  InvalidateRect(g_owner, &r, FALSE);
  paints = 0;
  SetAnswers("Uninstall");
  EXPECT_EQ(Choose(), 1000);
  EXPECT_EQ(g_owner_enabled_in_command, FALSE);
  EXPECT_EQ(paints, 1) << "the owner's WM_PAINT was dispatched by the dialog's loop";
  EXPECT_TRUE(IsWindowEnabled(g_owner));
  EXPECT_EQ(GetActiveWindow(), g_owner);
  // What the dialog covered is to be painted again.
  EXPECT_TRUE(GetUpdateRect(g_owner, NULL, FALSE));
}

TEST_F(DialogTest, TheDialogIsBuiltFromTheTemplateInDialogUnits) {
  bool checked = false;
  DuringModalLoop(g_owner, [&] {
    HWND dialog = GetActiveWindow();
    char text[64];
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, "Modem Already Installed");
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), g_owner);
    EXPECT_EQ(GetParent(dialog), g_owner);
    // MS Sans Serif 10 points: base units 7 x 16 (NT 4.0's cell of 16
    // pixels, average width 7). Placed 50, 50 units from the owner's
    // client area, which starts at (4, 23); the client is 152 x 124 units.
    RECT r;
    GetWindowRect(dialog, &r);
    EXPECT_EQ(r.left, 4 + 88);  // 50 * 7 / 4 = 87.5
    EXPECT_EQ(r.top, 23 + 100);
    GetClientRect(dialog, &r);
    EXPECT_EQ(r.right, 266);
    EXPECT_EQ(r.bottom, 248);
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    EXPECT_EQ(GetFocus(), cancel);
    EXPECT_EQ(GetParent(cancel), dialog);
    GetWindowTextA(cancel, text, sizeof text);
    EXPECT_STREQ(text, "Cancel");
    GetWindowRect(cancel, &r);
    EXPECT_EQ(r.right - r.left, 81);  // 46 * 7 / 4 = 80.5
    EXPECT_EQ(r.bottom - r.top, 34);
    GetWindowTextA(GetDlgItem(dialog, 1000), text, sizeof text);
    EXPECT_STREQ(text, "Uninstall");
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetDlgItem(dialog, 1234), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
    // Its icons come from the program's resources and show on the screen:
    // the question balloon at 7, 7 units.
    winsim::Surface screen;
    winsim::ComposeScreen(&screen);
    RECT client;
    GetWindowRect(dialog, &client);
    int x0 = client.left + 3 + 12, y0 = client.top + 22 + 14, icon = 0;
    for (int y = y0; y < y0 + 32; y++)
      for (int x = x0; x < x0 + 32; x++) icon += screen.At(x, y) != 0xC0C0C0u;
    EXPECT_GT(icon, 200);
    checked = true;
  });
  SetAnswers("Cancel");
  EXPECT_EQ(Choose(), 2);
  EXPECT_TRUE(checked);
}

TEST_F(DialogTest, TheDefaultHandlingLeavesTheDialogOpenOnAnUnhandledCancel) {
  SetAnswers("Escape,close,Uninstall");
  EXPECT_EQ(Choose(IgnoresCancelProc), 1000);
  // Escape sent IDCANCEL; the close box too, through WM_SYSCOMMAND and
  // WM_CLOSE. The procedure left both to the default, which ends nothing.
  EXPECT_EQ(g_commands, (std::vector<int>{IDCANCEL, IDCANCEL, 1000}));
  EXPECT_TRUE(Lines("input ignored").empty());
}

TEST_F(DialogTest, EnterWithoutAFocusedButtonSendsOkUnlessItsButtonIsDisabled) {
  winsim::DialogTemplate t = WithOkButton();
  SetAnswers("Tab,Enter,First");
  // Tab keeps the focus on the only tab stop; Enter presses it.
  EXPECT_EQ(winsim::DialogBoxFromTemplate(NULL, t, g_owner, ChooseProc, 0, "made"), 1000);
  EXPECT_EQ(g_commands, std::vector<int>{1000});

  // The procedure keeps the focus off the buttons (WM_INITDIALOG FALSE).
  g_commands.clear();
  ClearTranscript();
  t.controls[1].style &= ~(DWORD)WS_DISABLED;
  SetAnswers("Enter");
  EXPECT_EQ(winsim::DialogBoxFromTemplate(
                NULL, t, g_owner,
                [](HWND d, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
                  if (m == WM_INITDIALOG) return FALSE;
                  return ChooseProc(d, m, w, l);
                },
                0, "made"),
            IDOK);
  g_commands.clear();
  t.controls[1].style |= WS_DISABLED;
  SetAnswers("Enter,OK,First");
  EXPECT_EQ(winsim::DialogBoxFromTemplate(
                NULL, t, g_owner,
                [](HWND d, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
                  if (m == WM_INITDIALOG) return FALSE;
                  return ChooseProc(d, m, w, l);
                },
                0, "made"),
            1000);
  EXPECT_EQ(g_commands, std::vector<int>{1000});
  EXPECT_EQ(Lines("input ignored"),
            (std::vector<std::string>{"input ignored: \"Enter\"", "input ignored: \"OK\""}));
}

TEST_F(DialogTest, AMissingTemplateOrOwnerShowsNothing) {
  const struct {
    HINSTANCE instance;
    LPCSTR name;
    HWND owner;
    INT_PTR result;
    DWORD error;
  } rows[] = {
      {winsim::MainModule(), MAKEINTRESOURCEA(131), g_owner, -1, ERROR_RESOURCE_NAME_NOT_FOUND},
      {winsim::MainModule(), "NAMED", g_owner, -1, ERROR_RESOURCE_NAME_NOT_FOUND},
      {winsim::MainModule(), MAKEINTRESOURCEA(130), (HWND)0x5150, 0, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.result);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(DialogBoxParamA(row.instance, row.name, row.owner, ChooseProc, 0), row.result);
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_TRUE(Lines("dialog").empty());
  EXPECT_TRUE(IsWindowEnabled(g_owner));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(EndDialog(g_owner, 5));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WINDOW_NOT_DIALOG);
}

TEST_F(DialogTest, TheQuitMessageEndsTheDialogAndEnablesTheOwner) {
  PostQuitMessage(4);
  SetAnswers("");  // no input is taken
  EXPECT_EQ(Choose(), IDOK);
  EXPECT_EQ(Lines("dialog ended"),
            std::vector<std::string>{"dialog ended by quit message: 130 result 1"});
  // Wine 8 leaves the owner disabled here; the owner is enabled again as
  // after any end of the dialog.
  EXPECT_TRUE(IsWindowEnabled(g_owner));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
}

}  // namespace
