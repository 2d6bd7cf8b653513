// One complete installation: the four deployment steps in order, then the
// modem control panel in its add-modem mode.
#include "deploy/deploy.h"
#include "sequences/sequences.h"

namespace {

void ReportInstallError(const char *text) {
  MessageBoxA(NULL, text, "Modem Install Error", MB_ICONERROR);
}

}  // namespace

int InstallModem(void) {
  if (!CopyDriverFiles()) {
    ReportInstallError("Failed to copy modem system files");
    return 0;
  }
  if (!WriteModemRegistry()) {
    ReportInstallError("Failed to initialize modem registry values");
    return 0;
  }
  if (!CreateDriverService()) return 0;  // the service step has reported it
  if (!CreateToolShortcut()) {
    // The driver is deployed; only the shortcut is missing.
    ReportInstallError("Failed to create modem shortcuts");
    return 1;
  }
  SetCursor(LoadCursorA(NULL, IDC_WAIT));
  ShowCursor(TRUE);
  RunModemControlPanel("shell32.dll,Control_RunDLL modem.cpl,Modems,noui add");
  ShowCursor(FALSE);
  SetCursor(LoadCursorA(NULL, IDC_ARROW));
  return 1;
}
