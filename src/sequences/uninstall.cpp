// Takes back what an installation made: the service, the entry in the list
// of removable programs and the shortcut. The copied files stay.
#include "background/background.h"
#include "deploy/deploy.h"
#include "sequences/sequences.h"
#include "settings/settings.h"
#include "settings/text.h"

std::atomic<bool> UninstallNoticeDone(false);

void ShowUninstallNotice(void) {
  // The longest notice, with a name of 99 characters, has 169 characters.
  char notice[72 + NAME_ROOM];
  if (ComposeText(notice, sizeof notice,
                  "You may remove the\n%s\nmodem from the modem control panel\nif it is there.",
                  SetupSettings.ModemName))
    MessageBoxA(NULL, notice, "Modem uninstall", MB_TOPMOST | MB_ICONINFORMATION);
  RunModemControlPanel("shell32.dll,Control_RunDLL modem.cpl,Modems");
}

void __cdecl UninstallNoticeThread(void *unused) {
  (void)unused;
  ShowUninstallNotice();
  UninstallNoticeDone.store(true, std::memory_order_release);
  _endthread();
}

int UninstallModem(void) {
  // A driver that stays registered keeps the entry and the shortcut, so
  // that the uninstallation can be run again; the service step has said why.
  if (!RemoveDriverService()) return 0;
  if (_beginthread(UninstallNoticeThread, 0, NULL) == (uintptr_t)-1) {
    // No worker: the notice and the panel run here instead, so that the
    // uninstallation neither waits for ever nor skips them. The window is
    // then repainted only by the notice's own modal loop.
    ShowUninstallNotice();
    UninstallNoticeDone.store(true, std::memory_order_release);
  }
  while (!UninstallNoticeDone.load(std::memory_order_acquire)) {
    Sleep(10);
    BackgroundWindowProc(BackgroundWindow, WM_PAINT, 0, 0);
  }
  DeleteUninstallEntry();
  RemoveToolShortcut();
  return 1;
}
