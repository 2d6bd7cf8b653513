// The modem's kernel-driver service: registered for automatic start and
// started at once, or stopped and deleted.
#include "deploy/deploy.h"
#include "settings/settings.h"
#include "settings/text.h"

#define ERROR_TEXT_ROOM 256

namespace {

// Shows the system's own text for the error CODE under CAPTION.
void ReportError(DWORD code, const char *caption) {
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

void ReportLastError(const char *caption) { ReportError(GetLastError(), caption); }

#define NOT_REMOVED "Modem service not removed"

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
  // The string table's name did not load and nothing else named the
  // service: it cannot be found, and an uninstallation that went on would
  // leave the driver with nothing to remove it.
  if (!SetupSettings.ServiceName[0] && !BuiltInServiceNameLoaded) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    ReportLastError(NOT_REMOVED);
    return 0;
  }
  SERVICE_STATUS status;
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    ReportLastError(NOT_REMOVED);
    return 0;
  }
  SC_HANDLE service = OpenServiceA(manager, SetupSettings.ServiceName, SERVICE_ALL_ACCESS);
  if (!service) {
    DWORD code = GetLastError();
    // No service of that name, or a name that no service can have (an
    // empty one from the package): there is nothing to remove.
    if (code != ERROR_SERVICE_DOES_NOT_EXIST && code != ERROR_INVALID_NAME) {
      ReportError(code, NOT_REMOVED);
      CloseServiceHandle(manager);
      return 0;
    }
  }
  // A stop that fails (a driver that is not running, or refuses to stop)
  // does not keep the service: it is marked for deletion all the same.
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  if (!DeleteService(service) && service) {
    // One marked for deletion already goes once it has stopped.
    DWORD code = GetLastError();
    if (code != ERROR_SERVICE_MARKED_FOR_DELETE) {
      ReportError(code, NOT_REMOVED);
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      return 0;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 1;
}
