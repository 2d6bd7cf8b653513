/* qivtool.exe: the companion tool of the Qiv modem package. It tells the
   user whether the modem's driver service is registered and running.
   The service's state is asked with SERVICE_CONTROL_INTERROGATE, which NT
   answers with the current status, or with ERROR_SERVICE_NOT_ACTIVE when
   the driver is not running.

   Own entry, no C run-time: it runs on a bare Windows NT 4.0. */
#include <windows.h>

/* The modem's name and its driver's service, given by the build from the
   package's names. */
#ifndef TOOL_CAPTION
#define TOOL_CAPTION "Corvane Qiv Data Fax"
#endif
#ifndef SERVICE_NAME
#define SERVICE_NAME "qiv"
#endif

static const char *ServiceStateText(void) {
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  if (!manager) return "The service control manager cannot be reached.";
  SC_HANDLE service = OpenServiceA(manager, SERVICE_NAME, SERVICE_INTERROGATE);
  const char *text;
  if (!service) {
    text = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST
               ? "The modem driver is not installed."
               : "The modem driver's service cannot be opened.";
  } else {
    SERVICE_STATUS status;
    if (ControlService(service, SERVICE_CONTROL_INTERROGATE, &status))
      text = status.dwCurrentState == SERVICE_RUNNING ? "The modem driver is running."
                                                      : "The modem driver is installed but not running.";
    else if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE)
      text = "The modem driver is installed but not running.";
    else
      text = "The modem driver's state cannot be read.";
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return text;
}

void QivToolStart(void) {
  MessageBoxA(NULL, ServiceStateText(), TOOL_CAPTION, MB_OK | MB_ICONINFORMATION);
  ExitProcess(0);
}
