// The service control manager as the setup drives it: a kernel driver
// created for automatic start over a key that holds its Parameters already,
// started, stopped and deleted; the key goes once the last handle closes; a
// second creation fails while the first is marked for deletion; and the
// errors of drivers that cannot start.
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

std::string ServiceKey(const char *name) { return std::string(kServicesKey) + name; }

bool HklmKeyOpens(const std::string &path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

DWORD ServiceState(SC_HANDLE service) {
  SERVICE_STATUS status;
  memset(&status, 0xA5, sizeof status);
  if (!QueryServiceStatus(service, &status)) return 0;
  return status.dwCurrentState;
}

SC_HANDLE CreateDriver(SC_HANDLE manager, const char *name, const std::string &image) {
  return CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(),
                        "PCI Configuration", nullptr, nullptr, nullptr, nullptr);
}

// The value NAME of KEY as the service manager wrote it.
bool QueryValue(HKEY key, const char *name, DWORD *type, std::string *data) {
  char buffer[MAX_PATH + 16];
  DWORD size = sizeof buffer;
  if (RegQueryValueExA(key, name, nullptr, type, (BYTE *)buffer, &size) != ERROR_SUCCESS)
    return false;
  data->assign(buffer, size);
  return true;
}

DWORD DwordOf(const std::string &data) {
  DWORD value = 0xdeadbeef;
  if (data.size() == sizeof value) memcpy(&value, data.data(), sizeof value);
  return value;
}

// Removes a service that an earlier, failed run left behind.
void RemoveLeftover(SC_HANDLE manager, const char *name) {
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (!service) return;
  SERVICE_STATUS status;
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  DeleteService(service);
  CloseServiceHandle(service);
}

}  // namespace

PLATFORM_TEST(service_lifecycle) {
  const char name[] = "ptqiv";
  const std::string key_path = ServiceKey(name);
  const std::string parameters_path = key_path + "\\Parameters";
  const std::string image = TestPath("ptqiv.sys");
  CHECK(CopyFileA(PackageFile("qiv.sys").c_str(), image.c_str(), FALSE));

  SetLastError(0xdeadbeef);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!CHECK(manager != nullptr)) return;
  RemoveLeftover(manager, name);
  {
    // A manager handle without the right to create refuses the creation.
    ROW("a manager opened only to connect");
    SC_HANDLE connected = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    CHECK(connected != nullptr);
    SetLastError(0xdeadbeef);
    SC_HANDLE refused = CreateDriver(connected, name, image);
    CHECK(refused == nullptr);
    CHECK_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    if (refused) {
      DeleteService(refused);
      CloseServiceHandle(refused);
    }
    if (connected) CloseServiceHandle(connected);
  }

  // The setup writes the Parameters key first, which makes the service's key.
  HKEY parameters;
  CHECK_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, parameters_path.c_str(), &parameters),
           ERROR_SUCCESS);
  CHECK_EQ(RegSetValueExA(parameters, "DeviceDesc", 0, REG_SZ, (const BYTE *)"Qiv", 4),
           ERROR_SUCCESS);
  RegCloseKey(parameters);

  SC_HANDLE service = CreateDriver(manager, name, image);
  if (!CHECK(service != nullptr)) {
    printf("  CreateServiceA: error %lu\n", (unsigned long)GetLastError());
    CloseServiceHandle(manager);
    return;
  }
  {
    ROW("the service's key");
    HKEY key;
    CHECK_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key),
             ERROR_SUCCESS);
    struct ValueRow {
      const char *name;
      DWORD number;  // for REG_DWORD
    } numbers[] = {{"Type", SERVICE_KERNEL_DRIVER},
                   {"Start", SERVICE_AUTO_START},
                   {"ErrorControl", SERVICE_ERROR_NORMAL}};
    for (const ValueRow &row : numbers) {
      ROW("%s", row.name);
      DWORD type = 0;
      std::string data;
      CHECK(QueryValue(key, row.name, &type, &data));
      CHECK_EQ(type, REG_DWORD);
      CHECK_EQ(DwordOf(data), row.number);
    }
    DWORD type = 0;
    std::string data;
    CHECK(QueryValue(key, "Group", &type, &data));
    CHECK_STR(data.c_str(), "PCI Configuration");
    CHECK(QueryValue(key, "DisplayName", &type, &data));
    CHECK_EQ(type, REG_SZ);
    CHECK_STR(data.c_str(), name);
    // The service manager keeps the path as an expandable string.
    CHECK(QueryValue(key, "ImagePath", &type, &data));
    KNOWN_DIFFERENCE(kWine, "Wine's service manager writes ImagePath as REG_SZ") {
      CHECK_EQ(type, REG_EXPAND_SZ);
    }
    CHECK_STR(data.c_str(), image.c_str());
    RegCloseKey(key);
    CHECK(HklmKeyOpens(parameters_path));
  }
  CHECK_EQ(ServiceState(service), SERVICE_STOPPED);

  {
    ROW("start");
    SetLastError(0xdeadbeef);
    BOOL started = StartServiceA(service, 0, nullptr);
    CHECK(started);
    if (!started) printf("  StartServiceA: error %lu\n", (unsigned long)GetLastError());
    SERVICE_STATUS status;
    memset(&status, 0xA5, sizeof status);
    CHECK(QueryServiceStatus(service, &status));
    CHECK_EQ(status.dwServiceType, SERVICE_KERNEL_DRIVER);
    CHECK_EQ(status.dwCurrentState, SERVICE_RUNNING);
    CHECK(status.dwControlsAccepted & SERVICE_ACCEPT_STOP);
    CHECK_EQ(status.dwWin32ExitCode, NO_ERROR);
    SetLastError(0xdeadbeef);
    CHECK(!StartServiceA(service, 0, nullptr));
    CHECK_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  }
  {
    ROW("a second creation of a registered name");
    SetLastError(0xdeadbeef);
    SC_HANDLE again = CreateDriver(manager, name, image);
    CHECK(again == nullptr);
    CHECK_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    if (again) CloseServiceHandle(again);
  }
  {
    ROW("stop");
    SERVICE_STATUS status;
    memset(&status, 0xA5, sizeof status);
    CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK_EQ(status.dwServiceType, SERVICE_KERNEL_DRIVER);
    CHECK(WaitFor([&] { return ServiceState(service) == SERVICE_STOPPED; }, 5000));
    SetLastError(0xdeadbeef);
    CHECK(!ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  }
  {
    // Marked for deletion, the service stays while a handle to it is open.
    ROW("delete");
    CHECK(DeleteService(service));
    SetLastError(0xdeadbeef);
    CHECK(!DeleteService(service));
    CHECK_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    CHECK(HklmKeyOpens(key_path));
    SetLastError(0xdeadbeef);
    BOOL started = StartServiceA(service, 0, nullptr);
    DWORD error = GetLastError();
    KNOWN_DIFFERENCE(kWine, "Wine starts a service that is marked for deletion") {
      CHECK(!started);
      CHECK_EQ(error, ERROR_SERVICE_MARKED_FOR_DELETE);
    }
    if (started) {
      SERVICE_STATUS status;
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      CHECK(WaitFor([&] { return ServiceState(service) == SERVICE_STOPPED; }, 5000));
    }
    SetLastError(0xdeadbeef);
    SC_HANDLE again = CreateDriver(manager, name, image);
    CHECK(again == nullptr);
    CHECK_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    if (again) CloseServiceHandle(again);
  }
  {
    ROW("the last handle closed");
    CHECK(CloseServiceHandle(service));
    CHECK(WaitFor([&] { return !HklmKeyOpens(key_path); }, 5000));
    CHECK(!HklmKeyOpens(parameters_path));
    SetLastError(0xdeadbeef);
    SC_HANDLE gone = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    CHECK(gone == nullptr);
    CHECK_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    if (gone) CloseServiceHandle(gone);
  }
  CHECK(CloseServiceHandle(manager));
  CHECK(DeleteFileA(image.c_str()));
}

// A driver that does not start leaves the service registered and stopped,
// set to start with the system, and the setup shows the system's text for
// the error.
PLATFORM_TEST(service_start_failures) {
  const std::string not_image = TestPath("text.sys");
  CHECK(WriteWholeFile(not_image, "This file is not a driver image.\r\n"));
  const std::string missing = TestPath("missing.sys");
  const std::string in_missing_folder = TestPath("no folder\\qiv.sys");

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!CHECK(manager != nullptr)) return;

  const char kWineDriverHost[] =
      "Wine's driver host reports every driver it cannot load as 1114, ERROR_DLL_INIT_FAILED";
  struct FailureRow {
    const char *label;
    const char *name;
    const std::string &image;
    DWORD error;              // as Windows NT 4.0 gives it
    const char *wine_reason;  // why Wine gives another, when it does
  } rows[] = {
      // NT's I/O manager finds no file (STATUS_OBJECT_NAME_NOT_FOUND) or no
      // folder (STATUS_OBJECT_PATH_NOT_FOUND); its loader finds no image in
      // the text (STATUS_INVALID_IMAGE_FORMAT).
      {"missing file", "ptmissing", missing, ERROR_FILE_NOT_FOUND, kWineDriverHost},
      {"missing folder", "ptnofolder", in_missing_folder, ERROR_PATH_NOT_FOUND, kWineDriverHost},
      {"not an image", "ptnotimage", not_image, ERROR_BAD_EXE_FORMAT, kWineDriverHost},
  };
  for (const FailureRow &row : rows) {
    ROW("%s", row.label);
    RemoveLeftover(manager, row.name);
    SC_HANDLE service = CreateDriver(manager, row.name, row.image);
    if (!CHECK(service != nullptr)) continue;
    SetLastError(0xdeadbeef);
    CHECK(!StartServiceA(service, 0, nullptr));
    DWORD error = GetLastError();
    KNOWN_DIFFERENCE(kWine, row.wine_reason) {
      CHECK_EQ(error, row.error);
    }
    CHECK_EQ(ServiceState(service), SERVICE_STOPPED);
    CHECK(HklmKeyOpens(ServiceKey(row.name)));
    CHECK(DeleteService(service));
    CHECK(CloseServiceHandle(service));
    CHECK(WaitFor([&] { return !HklmKeyOpens(ServiceKey(row.name)); }, 5000));
  }
  CHECK(CloseServiceHandle(manager));
  CHECK(DeleteFileA(not_image.c_str()));
}

// A running driver marked for deletion stays, key and all, until it has
// stopped and its last handle is closed.
PLATFORM_TEST(service_deleted_while_running) {
  const char name[] = "ptqivrun";
  const std::string key_path = ServiceKey(name);
  const std::string image = TestPath("ptqivrun.sys");
  CHECK(CopyFileA(PackageFile("qiv.sys").c_str(), image.c_str(), FALSE));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!CHECK(manager != nullptr)) return;
  RemoveLeftover(manager, name);

  SC_HANDLE service = CreateDriver(manager, name, image);
  if (!CHECK(service != nullptr)) {
    CloseServiceHandle(manager);
    return;
  }
  CHECK(StartServiceA(service, 0, nullptr));
  CHECK(DeleteService(service));
  CHECK(CloseServiceHandle(service));
  {
    ROW("marked, running, no handle open");
    // Time for a service manager that removes services on its own thread.
    Sleep(500);
    CHECK(HklmKeyOpens(key_path));
    service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    if (!CHECK(service != nullptr)) {
      CloseServiceHandle(manager);
      return;
    }
    CHECK_EQ(ServiceState(service), SERVICE_RUNNING);
  }
  {
    ROW("stopped, the handle still open");
    SERVICE_STATUS status;
    CHECK(ControlService(service, SERVICE_CONTROL_STOP, &status));
    CHECK(WaitFor([&] { return ServiceState(service) == SERVICE_STOPPED; }, 5000));
    CHECK(HklmKeyOpens(key_path));
  }
  {
    ROW("the last handle closed");
    CHECK(CloseServiceHandle(service));
    CHECK(WaitFor([&] { return !HklmKeyOpens(key_path); }, 5000));
  }
  CHECK(CloseServiceHandle(manager));
  CHECK(DeleteFileA(image.c_str()));
}
