// The three yes/no questions and the already-installed dialog.
#include "resources/resource.h"
#include "settings/settings.h"
#include "settings/text.h"
#include "setup/setup.h"

namespace {

// Asks FORMAT (filled with the modem name) and returns 1 for Yes. The
// longest text, with a name of 99 characters, has 129 characters.
int AskQuestion(const char *format, const char *caption, UINT type) {
  char text[40 + NAME_ROOM];
  if (!ComposeText(text, sizeof text, format, SetupSettings.ModemName)) return 0;
  return MessageBoxA(NULL, text, caption, type) == IDYES ? 1 : 0;
}

}  // namespace

int AskInstall(void) {
  return AskQuestion("Do you wish to install The\n%s?", "Install Modem?",
                     MB_YESNO | MB_ICONQUESTION);
}

int ConfirmUninstall(void) {
  return AskQuestion("Do you wish to Uninstall The\n%s?", "Uninstall Modem?",
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

int ConfirmReinstall(void) {
  return AskQuestion("Do you wish to Reinstall The\n%s?", "Reinstall Modem?",
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

INT_PTR CALLBACK ExistingActionDialogProc(HWND dialog, UINT message, WPARAM wparam,
                                          LPARAM lparam) {
  (void)lparam;
  if (message == WM_INITDIALOG) return TRUE;  // the focus goes to "Cancel"
  if (message == WM_COMMAND) {
    WORD id = LOWORD(wparam);
    if (id == IDOK || id == IDCANCEL || id == IDC_UNINSTALL || id == IDC_REINSTALL) {
      EndDialog(dialog, id);
      return TRUE;
    }
  }
  return FALSE;
}

INT_PTR ChooseExistingAction(HINSTANCE instance, HWND owner) {
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ALREADY_INSTALLED), owner,
                         ExistingActionDialogProc, 0);
}
