// Message boxes and the already-installed dialog, answered as a person at
// the keyboard would: which key gives which answer, what Escape and the
// close box do, where the focus starts and where Tab takes it.
#include <string.h>

#include "answers.h"
#include "settings/settings.h"
#include "setup/setup.h"

using namespace platform_test;

namespace {

const UINT kQuestion = MB_YESNO | MB_ICONQUESTION;
const UINT kQuestionDefaultNo = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;

const Answer kYes = Press(IDYES, "Yes");
const Answer kNo = Press(IDNO, "No");

// Without a Cancel button Escape does nothing, and neither does the close
// box; a box with the single OK button answers both with IDOK.
const char kWineCancel[] =
    "Wine's message box ends with IDCANCEL on Escape and on the close box, whatever its buttons";

struct BoxRow {
  const char *label;
  UINT type;
  std::initializer_list<Answer> answers;
  int result;
  const char *wine_reason;
};

// What the dialog procedure saw: the command and where the focus was.
struct DialogSeen {
  int commands = 0;
  int command_id = 0;
  HWND focus = nullptr;
  HWND focus_control = nullptr;  // the control of the id the row expects
};
DialogSeen g_seen;
int g_expected_focus_id = 0;

// The setup's own dialog procedure, watched.
INT_PTR CALLBACK WatchedDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    g_seen.commands++;
    g_seen.command_id = LOWORD(wparam);
    g_seen.focus = GetFocus();
    g_seen.focus_control = g_expected_focus_id ? GetDlgItem(dialog, g_expected_focus_id) : nullptr;
  }
  return ExistingActionDialogProc(dialog, message, wparam, lparam);
}

}  // namespace

PLATFORM_TEST(message_boxes) {
  const BoxRow rows[] = {
      {"Yes/No: Enter is Yes", kQuestion, {kEnter}, IDYES, nullptr},
      {"Yes/No, default No: Enter is No", kQuestionDefaultNo, {kEnter}, IDNO, nullptr},
      {"Yes/No: Tab, Enter is No", kQuestion, {kTab, kEnter}, IDNO, nullptr},
      {"Yes/No: Escape does nothing", kQuestion, {kEscape, kYes}, IDYES, kWineCancel},
      {"Yes/No: the close box does nothing", kQuestionDefaultNo, {kCloseBox, kYes}, IDYES,
       kWineCancel},
      {"Yes/No: No pressed", kQuestion, {kNo}, IDNO, nullptr},
      {"Yes/No, default No: Yes pressed", kQuestionDefaultNo, {kYes}, IDYES, nullptr},
      {"OK: Escape is OK", MB_OK, {kEscape}, IDOK, kWineCancel},
      {"OK: the close box is OK", MB_OK, {kCloseBox}, IDOK, kWineCancel},
      {"OK with the error icon: Enter", MB_ICONERROR, {kEnter}, IDOK, nullptr},
  };
  for (const BoxRow &row : rows) {
    ROW("%s", row.label);
    AnswerPlan plan(row.answers);
    int result = MessageBoxA(nullptr, "Do you wish to install The\nCorvane Qiv Data Fax?",
                             "Install Modem?", row.type);
    KNOWN_DIFFERENCE(kWine, row.wine_reason) {
      CHECK_EQ(result, row.result);
    }
    // Every planned answer was needed: an early one did not end the box.
    KNOWN_DIFFERENCE(row.answers.size() > 1 ? kWine : 0, row.wine_reason) {
      CHECK_EQ(plan.Used(), (int)row.answers.size());
    }
  }
}

// The setup's three questions: only Yes (IDYES) goes on.
PLATFORM_TEST(setup_questions) {
  strcpy(SetupSettings.ModemName, "Corvane Qiv Data Fax");
  struct QuestionRow {
    const char *label;
    int (*ask)(void);
    std::initializer_list<Answer> answers;
    int result;
    const char *wine_reason;
  } rows[] = {
      {"install: Enter", AskInstall, {kEnter}, 1, nullptr},
      {"install: No", AskInstall, {kNo}, 0, nullptr},
      {"uninstall: Enter", ConfirmUninstall, {kEnter}, 0, nullptr},
      {"uninstall: Escape, then Yes", ConfirmUninstall, {kEscape, kYes}, 1, kWineCancel},
      {"reinstall: Enter", ConfirmReinstall, {kEnter}, 0, nullptr},
      {"reinstall: Tab to Yes, Enter", ConfirmReinstall, {kTab, kEnter}, 1, nullptr},
      {"reinstall: Yes", ConfirmReinstall, {kYes}, 1, nullptr},
  };
  for (const QuestionRow &row : rows) {
    ROW("%s", row.label);
    AnswerPlan plan(row.answers);
    int result = row.ask();
    int used = plan.Used();
    KNOWN_DIFFERENCE(kWine, row.wine_reason) {
      CHECK_EQ(result, row.result);
      CHECK_EQ(used, (int)row.answers.size());
    }
  }
}

// Dialog 130 from the program's own resources, with its own procedure.
PLATFORM_TEST(existing_dialog) {
  const Answer kCancel = Press(IDCANCEL, "Cancel");
  const Answer kUninstall = Press(IDC_UNINSTALL_CHOICE, "Uninstall");
  const Answer kReinstall = Press(IDC_REINSTALL_CHOICE, "Reinstall");
  // Windows makes the push button that gets the focus the default one, also
  // the first focus; Wine does so only when the focus moves.
  const char *const kWineReturn =
      "Wine's Return sends IDOK while the first focus is on a button that is not the default";
  struct DialogRow {
    const char *label;
    std::initializer_list<Answer> answers;
    INT_PTR result;
    int focus_id;  // the control that has the focus when the command comes; 0: not checked
    const char *wine_reason;
  } rows[] = {
      {"Enter at once: the focus starts on Cancel", {kEnter}, IDCANCEL, IDCANCEL, kWineReturn},
      {"Tab, Enter: Uninstall", {kTab, kEnter}, IDC_UNINSTALL_CHOICE, IDC_UNINSTALL_CHOICE,
       nullptr},
      {"Tab, Tab, Enter: Reinstall", {kTab, kTab, kEnter}, IDC_REINSTALL_CHOICE,
       IDC_REINSTALL_CHOICE, nullptr},
      {"three Tabs come back to Cancel", {kTab, kTab, kTab, kEnter}, IDCANCEL, IDCANCEL,
       nullptr},
      {"Escape", {kEscape}, IDCANCEL, IDCANCEL, nullptr},
      {"the close box", {kCloseBox}, IDCANCEL, IDCANCEL, nullptr},
      {"Uninstall pressed", {kUninstall}, IDC_UNINSTALL_CHOICE, 0, nullptr},
      {"Reinstall pressed", {kReinstall}, IDC_REINSTALL_CHOICE, 0, nullptr},
      {"Cancel pressed", {kCancel}, IDCANCEL, 0, nullptr},
  };
  HINSTANCE instance = GetModuleHandleA(nullptr);
  for (const DialogRow &row : rows) {
    ROW("%s", row.label);
    g_seen = DialogSeen();
    g_expected_focus_id = row.focus_id;
    AnswerPlan plan(row.answers);
    INT_PTR result =
        DialogBoxParamA(instance, MAKEINTRESOURCEA(130), nullptr, WatchedDialogProc, 0);
    CHECK_EQ(plan.Used(), (int)row.answers.size());
    if (row.focus_id) {
      CHECK(g_seen.commands >= 1);
      CHECK(g_seen.focus_control != nullptr);
      CHECK_EQ(g_seen.focus, g_seen.focus_control);
    }
    KNOWN_DIFFERENCE(kWine, row.wine_reason) {
      CHECK_EQ(result, row.result);
    }
  }
}

namespace {

const UINT kOwnerPing = WM_USER + 1;

// A top-level window like the setup's background window, counting what it
// is given while a box or dialog is open over it.
struct OwnerSeen {
  int paints = 0;
  int pings = 0;
};
OwnerSeen g_owner_seen;
HWND g_owner = nullptr;
BOOL g_owner_enabled_in_dialog = TRUE;

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    g_owner_seen.paints++;
    return 0;
  }
  if (message == kOwnerPing) {
    g_owner_seen.pings++;
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

INT_PTR CALLBACK OwnedDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) g_owner_enabled_in_dialog = IsWindowEnabled(g_owner);
  return ExistingActionDialogProc(dialog, message, wparam, lparam);
}

HWND MakeOwner(HINSTANCE instance) {
  WNDCLASSEXA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = OwnerProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.lpszClassName = "PlatformTestOwner";
  if (!RegisterClassExA(&window_class)) return nullptr;
  HWND window = CreateWindowExA(0, "PlatformTestOwner", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                300, nullptr, nullptr, instance, nullptr);
  if (!window) return nullptr;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return window;
}

// Asks the owner for a repaint and posts it a message, as the thread's other
// work would, and forgets what it was given so far.
void StirOwner() {
  InvalidateRect(g_owner, nullptr, TRUE);
  PostMessageA(g_owner, kOwnerPing, 0, 0);
  g_owner_seen = OwnerSeen();
}

}  // namespace

// The modal loops of boxes and dialogs go on serving the thread's other
// windows: the setup's background window stays painted under them.
PLATFORM_TEST(modal_loops) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  g_owner = MakeOwner(instance);
  if (!CHECK(g_owner != nullptr)) return;

  {
    ROW("a box without an owner");
    StirOwner();
    AnswerPlan plan({kEnter});
    CHECK_EQ(MessageBoxA(nullptr, "Modem installed", "Modem Installed", MB_OK), IDOK);
    CHECK(g_owner_seen.paints >= 1);
    CHECK_EQ(g_owner_seen.pings, 1);
    CHECK(IsWindowEnabled(g_owner));
  }
  {
    // While the dialog is open its owner is disabled, and it is still served.
    ROW("the dialog over its owner");
    StirOwner();
    g_owner_enabled_in_dialog = TRUE;
    AnswerPlan plan({kEscape});
    CHECK_EQ(DialogBoxParamA(instance, MAKEINTRESOURCEA(130), g_owner, OwnedDialogProc, 0),
             IDCANCEL);
    CHECK(!g_owner_enabled_in_dialog);
    CHECK(IsWindowEnabled(g_owner));
    CHECK(g_owner_seen.paints >= 1);
    CHECK_EQ(g_owner_seen.pings, 1);
  }
  {
    // The setup treats -1 like Cancel.
    ROW("a dialog template that does not exist");
    SetLastError(0xdeadbeef);
    CHECK_EQ(DialogBoxParamA(instance, MAKEINTRESOURCEA(131), g_owner, OwnedDialogProc, 0), -1);
    CHECK_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    CHECK(IsWindowEnabled(g_owner));
  }
  CHECK(DestroyWindow(g_owner));
  g_owner = nullptr;
}
