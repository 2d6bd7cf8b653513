// The setup's whole control flow, from the version gate to the exit code.
#include "background/background.h"
#include "sequences/sequences.h"
#include "settings/settings.h"
#include "settings/text.h"
#include "setup/setup.h"

#define UNINSTALL_MODE_EXIT_CODE 1

namespace {

void ShowClosingNotice(int installed) {
  if (installed)
    MessageBoxA(NULL, "Modem installed", "Modem Installed", MB_OK);
  else
    MessageBoxA(NULL, "Modem not succesfully installed", "Modem not installed", MB_OK);
}

}  // namespace

int IsModemInstalled(void) {
  // "SYSTEM\CurrentControlSet\Services\" has 34 characters.
  char path[34 + NAME_ROOM];
  if (!ComposeKeyPath(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services\\%s",
                      SetupSettings.ServiceName))
    return 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  RegCloseKey(key);
  return 1;
}

int RunSetup(HINSTANCE instance, const char *command_tail, int show_command) {
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  if (version.dwMajorVersion != 4) {
    MessageBoxA(NULL, "This application is for Windows NT4 only", "Application Error",
                MB_ICONERROR);
    return 0;
  }

  LoadSetupSettings(instance);
  PrepareInstallDir();
  RegisterBackgroundClass(instance);

  if (strncmp(command_tail, "-u", 4) == 0) {
    if (ConfirmUninstall()) UninstallModem();
    return UNINSTALL_MODE_EXIT_CODE;
  }

  if (!CreateBackgroundWindow(instance, show_command)) return 0;
  Sleep(1000);

  if (!IsModemInstalled()) {
    if (!AskInstall()) return 0;
    ShowClosingNotice(InstallModem());
    return 0;
  }

  switch (ChooseExistingAction(BackgroundInstance, BackgroundWindow)) {
    case IDC_UNINSTALL_CHOICE:
      if (ConfirmUninstall()) UninstallModem();
      break;
    case IDC_REINSTALL_CHOICE:
      if (ConfirmReinstall()) {
        UninstallModem();
        ShowClosingNotice(InstallModem());
      }
      break;
    default:  // Cancel, the dialog closed, or a dialog that could not be shown
      break;
  }
  return 0;
}
