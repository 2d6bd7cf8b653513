// The modem's kernel-driver service: registered for automatic start and
// started at once, or stopped and deleted.
#include "deploy/deploy.h"
#include "settings/settings.h"
#include "settings/text.h"

#define ERROR_TEXT_ROOM 256

namespace {

// Shows the system's own text for the last error under CAPTION.
void ReportLastError(const char *caption) {
  DWORD code = GetLastError();
  char text[ERROR_TEXT_ROOM];
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                      text, ERROR_TEXT_ROOM, NULL)) {
    // The system has no text for this code: name the code itself.
    char number[12];
    char *p = number + sizeof number - 1;
    *p = 0;
    DWORD rest = code;
    do {
      *--p = (char)('0' + rest % 10);
      rest /= 10;
    } while (rest);
    ComposeText(text, sizeof text, "System error %s.", p);
  }
  MessageBoxA(NULL, text, caption, MB_ICONERROR);
}

}  // namespace

int CreateDriverService(void) {
  char driver_path[MAX_PATH];
  if (!ComposePath(driver_path, sizeof driver_path, "%s\\drivers\\%s", SetupSettings.SystemDir,
                   SetupSettings.DriverFile)) {
    // A path past MAX_PATH is not registered cut short; it is reported as
    // the system reports a name that is too long.
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    ReportLastError("Modem service not created");
    return 0;
  }
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceA(manager, SetupSettings.ServiceName, SetupSettings.ServiceName,
                                     SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, driver_path, "PCI Configuration", NULL,
                                     NULL, NULL, NULL);
  if (!service) {
    ReportLastError("Modem service not created");
    if (manager) CloseServiceHandle(manager);
    return 0;
  }
  if (!StartServiceA(service, 0, NULL)) {
    // The service stays registered for automatic start.
    ReportLastError("INFO");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 1;
}

int RemoveDriverService(void) {
  SERVICE_STATUS status;
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, SetupSettings.ServiceName, SERVICE_ALL_ACCESS);
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 1;
}
