// The service control manager: services kept in the registry as NT keeps
// them, driver images loaded on start, stop and deletion, rights, and the
// deletion that waits for the last handle of any process.
#include <string.h>

#include <string>
#include <vector>

#include "services/services_internal.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

const char kDriverPath[] = "C:\\WINNT\\system32\\drivers\\qiv.sys";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\qiv";

// A minimal executable image for i386: DOS header, PE signature, file
// header and a PE32 optional header.
std::string DriverImage(unsigned machine = 0x14C) {
  std::string image(64 + 24 + 224, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  memcpy(&image[0x40], "PE\0\0", 4);
  image[0x44] = (char)(machine & 0xFF);
  image[0x45] = (char)(machine >> 8);
  image[0x54] = (char)0xE0;  // size of the optional header
  image[0x56] = 0x02;        // an executable image
  image[0x57] = 0x01;        // 32-bit machine
  image[0x58] = 0x0B;        // PE32
  image[0x59] = 0x01;
  return image;
}

class ServiceTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (manager_) CloseServiceHandle(manager_);
    MachineTest::TearDown();
  }

  SC_HANDLE Create(const char *name, const char *path = kDriverPath,
                   DWORD start = SERVICE_AUTO_START) {
    return CreateServiceA(manager_, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, start,
                          SERVICE_ERROR_NORMAL, path, "PCI Configuration", nullptr, nullptr,
                          nullptr, nullptr);
  }

  void WriteDriver(const char *windows_path = kDriverPath) {
    WriteFile(HostPath(windows_path), DriverImage());
  }

  static bool KeyExists(const std::string &path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  // A value of a key under HKEY_LOCAL_MACHINE, with its type; "" and type 0
  // when it cannot be read.
  static std::string Value(const std::string &path, const char *name, DWORD *type) {
    *type = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return "";
    char data[512];
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(key, name, nullptr, type, (LPBYTE)data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      *type = 0;
      return "";
    }
    return std::string(data, size);
  }

  static SERVICE_STATUS Poisoned() {
    SERVICE_STATUS status;
    memset(&status, 0xAB, sizeof status);
    return status;
  }

  DWORD State(SC_HANDLE service) {
    SERVICE_STATUS status = Poisoned();
    EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
    return status.dwCurrentState;
  }

  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceTest, CreationWritesTheKeyAsNtKeepsItAndKeepsParameters) {
  HKEY parameters;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kServiceKey) + "\\Parameters").c_str(),
                          &parameters),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(parameters, "DeviceDesc", 0, REG_SZ, (const BYTE *)"Qiv", 4),
            ERROR_SUCCESS);
  RegCloseKey(parameters);

  SetLastError(0xdeadbeef);
  SC_HANDLE service = Create("qiv");
  ASSERT_NE(service, nullptr) << GetLastError();

  struct Expected {
    const char *name;
    DWORD type;
    std::string data;
  };
  const Expected values[] = {
      {"Type", REG_DWORD, std::string("\x01\0\0\0", 4)},
      {"Start", REG_DWORD, std::string("\x02\0\0\0", 4)},
      {"ErrorControl", REG_DWORD, std::string("\x01\0\0\0", 4)},
      {"ImagePath", REG_EXPAND_SZ, std::string(kDriverPath) + '\0'},
      {"Group", REG_SZ, std::string("PCI Configuration") + '\0'},
      {"DisplayName", REG_SZ, std::string("qiv") + '\0'},
  };
  for (const Expected &e : values) {
    SCOPED_TRACE(e.name);
    DWORD type;
    EXPECT_EQ(Value(kServiceKey, e.name, &type), e.data);
    EXPECT_EQ(type, e.type);
  }
  DWORD type;
  EXPECT_EQ(Value(std::string(kServiceKey) + "\\Parameters", "DeviceDesc", &type),
            std::string("Qiv\0", 4));
  EXPECT_EQ(State(service), (DWORD)SERVICE_STOPPED);
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(KeyExists(kServiceKey));  // a created service stays
}

TEST_F(ServiceTest, StartStopDeleteAndTheLastHandle) {
  WriteDriver();
  SC_HANDLE service = Create("qiv");
  ASSERT_NE(service, nullptr) << GetLastError();
  HKEY parameters;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kServiceKey) + "\\Parameters").c_str(),
                          &parameters),
            ERROR_SUCCESS);
  RegCloseKey(parameters);

  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(State(service), (DWORD)SERVICE_RUNNING);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status = Poisoned();
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, (DWORD)NO_ERROR);
  status = Poisoned();
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);  // filled on this error too

  // A second handle keeps the service after the first is closed.
  SC_HANDLE second = OpenServiceA(manager_, "QIV", SERVICE_ALL_ACCESS);
  ASSERT_NE(second, nullptr) << GetLastError();
  ASSERT_TRUE(DeleteService(service)) << GetLastError();
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteService(second));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(StartServiceA(second, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Create("qiv"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);

  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(KeyExists(kServiceKey));
  EXPECT_TRUE(CloseServiceHandle(second));
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_FALSE(KeyExists(std::string(kServiceKey) + "\\Parameters"));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenServiceA(manager_, "qiv", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);

  SC_HANDLE again = Create("qiv");
  EXPECT_NE(again, nullptr) << GetLastError();
  CloseServiceHandle(again);
}

TEST_F(ServiceTest, StartLoadsTheDriverImage) {
  struct Case {
    const char *what;
    const char *image_path;  // as registered
    const char *file;        // where a file is written, or null
    std::string content;
    DWORD error;             // 0: the driver starts
  };
  std::string mz_only(200, '\0');
  mz_only[0] = 'M';
  mz_only[1] = 'Z';
  mz_only[0x3C] = 0x40;
  std::string no_optional = DriverImage();
  no_optional[0x58] = 0;
  const Case cases[] = {
      {"full path", kDriverPath, kDriverPath, DriverImage(), 0},
      {"relative to the system root", "System32\\drivers\\qiv.sys", kDriverPath, DriverImage(), 0},
      {"system root object path", "\\SystemRoot\\System32\\drivers\\qiv.sys", kDriverPath,
       DriverImage(), 0},
      {"system root variable", "%SystemRoot%\\System32\\drivers\\qiv.sys", kDriverPath,
       DriverImage(), 0},
      {"DOS device path", "\\??\\C:\\WINNT\\system32\\drivers\\qiv.sys", kDriverPath,
       DriverImage(), 0},
      {"missing file", kDriverPath, nullptr, "", ERROR_FILE_NOT_FOUND},
      {"missing folder", "C:\\WINNT\\system32\\nothere\\qiv.sys", nullptr, "",
       ERROR_PATH_NOT_FOUND},
      {"text file", kDriverPath, kDriverPath, "this is not a driver\r\n", ERROR_BAD_EXE_FORMAT},
      {"empty file", kDriverPath, kDriverPath, "", ERROR_BAD_EXE_FORMAT},
      {"DOS header only", kDriverPath, kDriverPath, mz_only, ERROR_BAD_EXE_FORMAT},
      {"image for another machine", kDriverPath, kDriverPath, DriverImage(0x8664),
       ERROR_BAD_EXE_FORMAT},
      {"no PE32 optional header", kDriverPath, kDriverPath, no_optional, ERROR_BAD_EXE_FORMAT},
      {"a folder", "C:\\WINNT\\system32\\drivers", nullptr, "", ERROR_ACCESS_DENIED},
  };
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(HostPath(kDriverPath).c_str());
    if (c.file) WriteFile(HostPath(c.file), c.content);
    std::string name = "drv" + std::to_string(row++);
    SC_HANDLE service = Create(name.c_str(), c.image_path);
    ASSERT_NE(service, nullptr) << GetLastError();
    SetLastError(0xdeadbeef);
    BOOL started = StartServiceA(service, 0, nullptr);
    if (c.error == 0) {
      EXPECT_TRUE(started) << GetLastError();
      EXPECT_EQ(State(service), (DWORD)SERVICE_RUNNING);
    } else {
      EXPECT_FALSE(started);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(State(service), (DWORD)SERVICE_STOPPED);
    }
    CloseServiceHandle(service);
    // A failed start leaves the service registered.
    EXPECT_TRUE(KeyExists(std::string("SYSTEM\\CurrentControlSet\\Services\\") + name));
  }

  // Without ImagePath the driver is looked for under its service name.
  SC_HANDLE service = Create("nopath");
  ASSERT_NE(service, nullptr);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\nopath", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(key, "ImagePath"), ERROR_SUCCESS);
  RegCloseKey(key);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  WriteDriver("C:\\WINNT\\system32\\drivers\\nopath.sys");
  EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  CloseServiceHandle(service);
}

TEST_F(ServiceTest, DriverThatRefusesToStopStaysUntilReboot) {
  SetConfig("faults", "driver_refuses_stop", "other, QIV");
  WriteDriver();
  WriteDriver("C:\\WINNT\\system32\\drivers\\auto.sys");
  SC_HANDLE service = Create("qiv");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  // Drivers set to start with the system: one that loads, one whose file
  // is missing, and one started on demand that a reboot leaves alone.
  SC_HANDLE autostart = Create("auto", "C:\\WINNT\\system32\\drivers\\auto.sys");
  SC_HANDLE missing = Create("missing", "C:\\WINNT\\system32\\drivers\\missing.sys");
  SC_HANDLE demand = Create("demand", kDriverPath, SERVICE_DEMAND_START);
  ASSERT_TRUE(autostart && missing && demand);

  SERVICE_STATUS status = Poisoned();
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_RUNNING);
  EXPECT_TRUE(DeleteService(service));
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(KeyExists(kServiceKey));  // still loaded, so still there
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Create("qiv"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  for (SC_HANDLE h : {autostart, missing, demand}) CloseServiceHandle(h);

  winsim::RebootReport report = winsim::RebootMachine();
  EXPECT_EQ(report.removed, std::vector<std::string>{"qiv"});
  EXPECT_EQ(report.started, std::vector<std::string>{"auto"});
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].first, "missing");
  EXPECT_EQ(report.failed[0].second, (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KeyExists(kServiceKey));

  SC_HANDLE after = OpenServiceA(manager_, "auto", SERVICE_QUERY_STATUS);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(State(after), (DWORD)SERVICE_RUNNING);
  CloseServiceHandle(after);
  after = OpenServiceA(manager_, "demand", SERVICE_QUERY_STATUS);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(State(after), (DWORD)SERVICE_STOPPED);
  CloseServiceHandle(after);
}

TEST_F(ServiceTest, CreationRefusesBadParametersAndTakenNames) {
  SC_HANDLE first = Create("qiv");
  ASSERT_NE(first, nullptr);
  CloseServiceHandle(first);
  struct Case {
    const char *what;
    const char *name;
    const char *display;
    DWORD type, start, error_control;
    const char *path;
    DWORD error;
  };
  const DWORD K = SERVICE_KERNEL_DRIVER, A = SERVICE_AUTO_START, N = SERVICE_ERROR_NORMAL;
  const Case cases[] = {
      {"no type", "x1", "x1", 0, A, N, kDriverPath, ERROR_INVALID_PARAMETER},
      {"reserved type", "x2", "x2", SERVICE_ADAPTER, A, N, kDriverPath, ERROR_INVALID_PARAMETER},
      {"two types", "x3", "x3", K | SERVICE_WIN32_OWN_PROCESS, A, N, kDriverPath,
       ERROR_INVALID_PARAMETER},
      {"interactive driver", "x4", "x4", K | SERVICE_INTERACTIVE_PROCESS, A, N, kDriverPath,
       ERROR_INVALID_PARAMETER},
      {"boot start for a program", "x5", "x5", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, N,
       "C:\\x.exe", ERROR_INVALID_PARAMETER},
      {"start type 5", "x6", "x6", K, 5, N, kDriverPath, ERROR_INVALID_PARAMETER},
      {"error control 4", "x7", "x7", K, A, 4, kDriverPath, ERROR_INVALID_PARAMETER},
      {"no path", "x8", "x8", K, A, N, nullptr, ERROR_INVALID_PARAMETER},
      {"empty name", "", "x9", K, A, N, kDriverPath, ERROR_INVALID_NAME},
      {"no name", nullptr, "x10", K, A, N, kDriverPath, ERROR_INVALID_NAME},
      {"backslash in the name", "qiv\\Parameters", "x11", K, A, N, kDriverPath,
       ERROR_INVALID_NAME},
      {"slash in the name", "a/b", "x12", K, A, N, kDriverPath, ERROR_INVALID_NAME},
      {"same name, other case", "QIV", "x13", K, A, N, kDriverPath, ERROR_SERVICE_EXISTS},
      {"display name taken", "x14", "qiv", K, A, N, kDriverPath, ERROR_DUPLICATE_SERVICE_NAME},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateServiceA(manager_, c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.start,
                             c.error_control, c.path, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    if (c.name && *c.name && !strchr(c.name, '\\'))
      EXPECT_EQ(KeyExists(std::string("SYSTEM\\CurrentControlSet\\Services\\") + c.name),
                c.error == ERROR_SERVICE_EXISTS);
  }
  SetLastError(0xdeadbeef);
  EXPECT_EQ(CreateServiceA(nullptr, "x", "x", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, kDriverPath, nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(ServiceTest, ManagerNamesAndHandles) {
  struct Case {
    const char *machine;
    const char *database;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, "servicesactive", 0},
      {"", nullptr, 0},
      {"\\\\ELSEWHERE", nullptr, RPC_S_SERVER_UNAVAILABLE},
      {nullptr, "ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST},
      {nullptr, "Other", ERROR_INVALID_NAME},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.machine ? c.machine : "(null)") + " " +
                 (c.database ? c.database : "(null)"));
    SetLastError(0xdeadbeef);
    SC_HANDLE handle = OpenSCManagerA(c.machine, c.database, SC_MANAGER_ALL_ACCESS);
    if (c.error == 0) {
      EXPECT_NE(handle, nullptr) << GetLastError();
      EXPECT_TRUE(CloseServiceHandle(handle));
    } else {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_TRUE(CloseServiceHandle(manager));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseServiceHandle(manager));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseServiceHandle((SC_HANDLE)(uintptr_t)0x1234));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // A manager handle is no service handle.
  SERVICE_STATUS status;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(QueryServiceStatus((SC_HANDLE)manager_, &status));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenServiceA(manager_, "nosuch", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
  // A key without service settings is no service.
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kServiceKey) + "\\Parameters").c_str(),
                          &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenServiceA(manager_, "qiv", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceTest, UserWithoutAdministratorRights) {
  SC_HANDLE service = Create("qiv");
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  SetConfig("user", "administrator", "no");

  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  SC_HANDLE connect = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(connect, nullptr) << GetLastError();
  SetLastError(0xdeadbeef);
  EXPECT_EQ(CreateServiceA(connect, "other", "other", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, kDriverPath, nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenServiceA(connect, "qiv", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  SC_HANDLE query = OpenServiceA(connect, "qiv", SERVICE_QUERY_STATUS);
  ASSERT_NE(query, nullptr) << GetLastError();
  EXPECT_EQ(State(query), (DWORD)SERVICE_STOPPED);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteService(query));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseServiceHandle(query);
  CloseServiceHandle(connect);
}

// Handles are counted across processes: a child that marks the service for
// deletion and ends leaves it to the handle this process holds; one that
// dies holding a handle does not keep the service forever.
TEST_F(ServiceTest, DeletionWaitsForTheHandlesOfEveryProcess) {
  SC_HANDLE mine = Create("qiv");
  ASSERT_NE(mine, nullptr);
  std::string errors;
  ASSERT_EQ(testsupport::RunHostProgram(dir_, WINSIM_TEST_CHILD, "child.exe delete-service qiv",
                                        "", "", &errors),
            0)
      << errors;
  EXPECT_TRUE(KeyExists(kServiceKey));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Create("qiv"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(CloseServiceHandle(mine));
  EXPECT_FALSE(KeyExists(kServiceKey));

  mine = Create("qiv");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(testsupport::RunHostProgram(dir_, WINSIM_TEST_CHILD, "child.exe hold-service qiv", "",
                                        "", &errors),
            0)
      << errors;
  EXPECT_TRUE(DeleteService(mine));
  EXPECT_TRUE(CloseServiceHandle(mine));
  EXPECT_FALSE(KeyExists(kServiceKey));
}

TEST_F(ServiceTest, DescriptionForTheTool) {
  WriteDriver();
  SC_HANDLE service = Create("qiv");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_TRUE(DeleteService(service));
  std::vector<winsim::ServiceDescription> list = winsim::ListServices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "qiv");
  EXPECT_EQ(list[0].group, "PCI Configuration");
  EXPECT_EQ(list[0].image_path, kDriverPath);
  EXPECT_TRUE(list[0].running);
  EXPECT_TRUE(list[0].marked_for_deletion);
  EXPECT_EQ(list[0].open_handles, 1);
  std::string text = winsim::DescribeServices();
  for (const char *line : {"kernel driver (1)", "automatic (2)", "normal (1)",
                           "C:\\WINNT\\system32\\drivers\\qiv.sys (REG_EXPAND_SZ)", "running",
                           "marked for deletion: yes"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  CloseServiceHandle(service);
}

}  // namespace
