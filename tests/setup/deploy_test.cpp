// The deployment operations against a simulated machine: files, registry
// values, the driver service and the shortcut.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deploy/deploy.h"
#include "settings/settings.h"
#include "setup/machine_changes.h"
#include "setup/setup.h"
#include "support/machine_fixture.h"

namespace {

const char kParameters[] = "SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters";
const char kEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane Technologies";

class DeployTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    package_ = HostPath("C:\\PACKAGE");
    ASSERT_EQ(mkdir(package_.c_str(), 0755), 0);
    ASSERT_EQ(chdir(package_.c_str()), 0);
    memset(&SetupSettings, 0, sizeof SetupSettings);
    LoadSetupSettings(GetModuleHandleA(NULL));
    PrepareInstallDir();
  }
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    MachineTest::TearDown();
  }
  void PutPackageFiles() {
    const char *names[] = {"qiv.sys", "Mdmqiv40.inf", "qiv50.sys", "mdmqiv50.inf",
                           "corvaneq.cat", "installer.exe", "qivtool.exe"};
    for (const char *name : names) WriteFile(package_ + "/" + name, std::string("new ") + name);
  }
  // The driver image of the sample package: a real kernel-driver PE file.
  void PutRealDriver() {
    PutHostFiles(std::string(WINSIM_BUILD_DIR) + "/package/qiv.sys", "C:\\PACKAGE\\qiv.sys");
  }
  bool ReadValue(const char *path, const char *name, DWORD *type, std::string *data) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char buffer[1024];
    DWORD size = sizeof buffer;
    LONG result = RegQueryValueExA(key, name, NULL, type, (BYTE *)buffer, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    data->assign(buffer, size);
    return true;
  }
  std::string package_;
};

TEST_F(DeployTest, CopiesTheSevenFilesToTheirPlaces) {
  PutPackageFiles();
  EXPECT_EQ(CopyDriverFiles(), 1);
  const struct {
    const char *destination;
    const char *content;
  } rows[] = {
      {"C:\\WINNT\\system32\\drivers\\qiv.sys", "new qiv.sys"},
      {"C:\\WINNT\\inf\\Mdmqiv40.inf", "new Mdmqiv40.inf"},
      {"C:\\WINNT\\system32\\drivers\\qiv50.sys", "new qiv50.sys"},
      {"C:\\WINNT\\inf\\mdmqiv50.inf", "new mdmqiv50.inf"},
      {"C:\\WINNT\\system32\\drivers\\corvaneq.cat", "new corvaneq.cat"},
      {"C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer.exe", "new installer.exe"},
      {"C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\qivtool.exe", "new qivtool.exe"},
  };
  for (const auto &row : rows) EXPECT_EQ(ReadFile(HostPath(row.destination)), row.content) << row.destination;
}

TEST_F(DeployTest, AReadOnlyDestinationIsResetAndOverwritten) {
  PutPackageFiles();
  const char destination[] = "C:\\WINNT\\inf\\Mdmqiv40.inf";
  WriteFile(HostPath(destination), "old");
  ASSERT_TRUE(SetFileAttributesA(destination, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(CopyDriverFiles(), 1);
  EXPECT_EQ(ReadFile(HostPath(destination)), "new Mdmqiv40.inf");
  EXPECT_EQ(GetFileAttributesA(destination) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
}

TEST_F(DeployTest, AMissingThirdSourceStopsAfterTwoSteps) {
  PutPackageFiles();
  ASSERT_EQ(unlink((package_ + "/qiv50.sys").c_str()), 0);
  const char third[] = "C:\\WINNT\\system32\\drivers\\qiv50.sys";
  WriteFile(HostPath(third), "old");
  ASSERT_TRUE(SetFileAttributesA(third, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CopyDriverFiles(), 0);
  EXPECT_TRUE(Exists(HostPath("C:\\WINNT\\inf\\Mdmqiv40.inf")));
  EXPECT_EQ(ReadFile(HostPath(third)), "old");
  EXPECT_EQ(GetFileAttributesA(third) & FILE_ATTRIBUTE_READONLY, 0u) << "reset before the copy failed";
  EXPECT_FALSE(Exists(HostPath("C:\\WINNT\\inf\\mdmqiv50.inf")));
}

TEST_F(DeployTest, AMissingProgramDirectoryFailsAtTheSixthCopy) {
  PutPackageFiles();
  std::string dir = HostPath("C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax");
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  EXPECT_EQ(CopyDriverFiles(), 0);
  EXPECT_TRUE(Exists(HostPath("C:\\WINNT\\system32\\drivers\\corvaneq.cat")));
}

TEST_F(DeployTest, FromTheRootOfADriveTheDoubleBackslashIsPassedOn) {
  PutPackageFiles();
  strcpy(SetupSettings.SourceDir, "C:\\");
  EXPECT_EQ(CopyDriverFiles(), 0) << "C:\\\\qiv.sys names no package file";
  WriteFile(HostPath("C:\\qiv.sys"), "from the root");
  EXPECT_EQ(CopyDriverFiles(), 0) << "the second file is not in the root either";
  EXPECT_EQ(ReadFile(HostPath("C:\\WINNT\\system32\\drivers\\qiv.sys")), "from the root");
}

TEST_F(DeployTest, APathPastMaxPathFailsTheStepInsteadOfBeingCut) {
  PutPackageFiles();
  std::string long_dir = "C:\\" + std::string(250, 'd');
  strcpy(SetupSettings.SourceDir, long_dir.c_str());
  EXPECT_EQ(CopyDriverFiles(), 0);
}

TEST_F(DeployTest, WritesTheFiveValuesWithTheirTypes) {
  strcpy(SetupSettings.CountryCode, "49");
  EXPECT_EQ(WriteModemRegistry(), 1);
  const struct {
    const char *path;
    const char *name;
    DWORD type;
    std::string data;
  } rows[] = {
      {kParameters, "DeviceDesc", REG_SZ, std::string("Corvane Qiv Data Fax", 21)},
      {kParameters, "Mfg", REG_SZ, std::string("Corvane Technologies", 21)},
      {kParameters, "CurrentCountry", REG_DWORD, std::string("\x31\0\0\0", 4)},
      {kEntry, "DisplayName", REG_SZ, std::string("Corvane Qiv Data Fax", 21)},
      {kEntry, "UninstallString", REG_SZ,
       std::string("\"C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer.exe\" -u") +
           std::string(1, '\0')},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(ReadValue(row.path, row.name, &type, &data));
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(data, row.data);
  }
  DWORD type;
  std::string data;
  EXPECT_FALSE(ReadValue(kParameters, "ServiceName", &type, &data)) << "never written";
}

TEST_F(DeployTest, TheCountryCodeIsConvertedAsADoubleWord) {
  const struct {
    const char *text;
    std::string bytes;
  } rows[] = {
      {"1", std::string("\x01\0\0\0", 4)},   {"-1", std::string("\xff\xff\xff\xff", 4)},
      {"abc", std::string("\0\0\0\0", 4)},   {" 7x", std::string("\x07\0\0\0", 4)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    strcpy(SetupSettings.CountryCode, row.text);
    ASSERT_EQ(WriteModemRegistry(), 1);
    DWORD type;
    std::string data;
    ASSERT_TRUE(ReadValue(kParameters, "CurrentCountry", &type, &data));
    EXPECT_EQ(data, row.bytes);
  }
}

TEST_F(DeployTest, AnEmptyModemNameIsWrittenAsTheTerminatorAlone) {
  SetupSettings.ModemName[0] = 0;
  ASSERT_EQ(WriteModemRegistry(), 1);
  DWORD type;
  std::string data;
  ASSERT_TRUE(ReadValue(kParameters, "DeviceDesc", &type, &data));
  EXPECT_EQ(data, std::string(1, '\0'));
}

TEST_F(DeployTest, WithoutAdministratorRightsEveryStepFails) {
  SetConfig("user", "administrator", "no");
  PutPackageFiles();
  EXPECT_EQ(WriteModemRegistry(), 0);
  SetAnswers("OK");
  EXPECT_EQ(CreateDriverService(), 0);
  EXPECT_NE(TranscriptText().find("caption \"Modem service not created\""), std::string::npos);
}

TEST_F(DeployTest, TheUninstallEntryIsDeletedUnlessItHasSubkeys) {
  ASSERT_EQ(WriteModemRegistry(), 1);
  DeleteUninstallEntry();
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEntry, 0, KEY_READ, &key), ERROR_SUCCESS);
  DeleteUninstallEntry();  // missing: nothing happens

  ASSERT_EQ(WriteModemRegistry(), 1);
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kEntry) + "\\Other").c_str(), &key), 0);
  RegCloseKey(key);
  DeleteUninstallEntry();
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEntry, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(DeployTest, TheServiceIsRegisteredOnTheParametersKeyAndRunning) {
  PutPackageFiles();
  PutRealDriver();
  ASSERT_EQ(CopyDriverFiles(), 1);
  ASSERT_EQ(WriteModemRegistry(), 1);
  EXPECT_EQ(CreateDriverService(), 1) << TranscriptText();
  const char key_path[] = "SYSTEM\\CurrentControlSet\\Services\\qiv";
  const struct {
    const char *name;
    DWORD number;
  } numbers[] = {{"Type", 1}, {"Start", 2}, {"ErrorControl", 1}};
  for (const auto &row : numbers) {
    DWORD type;
    std::string data;
    ASSERT_TRUE(ReadValue(key_path, row.name, &type, &data)) << row.name;
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(data, std::string((const char *)&row.number, 4)) << row.name;
  }
  DWORD type;
  std::string data;
  ASSERT_TRUE(ReadValue(key_path, "Group", &type, &data));
  EXPECT_EQ(data, std::string("PCI Configuration", 18));
  ASSERT_TRUE(ReadValue(key_path, "ImagePath", &type, &data));
  EXPECT_EQ(std::string(data.c_str()), "C:\\WINNT\\system32\\drivers\\qiv.sys");
  ASSERT_TRUE(ReadValue(kParameters, "DeviceDesc", &type, &data)) << "the parameters stay";

  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, "qiv", SERVICE_ALL_ACCESS);
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_RUNNING);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(DeployTest, ServiceFailuresShowTheSystemsTextUnderTheirCaptions) {
  PutPackageFiles();
  ASSERT_EQ(CopyDriverFiles(), 1);  // qiv.sys is not an image
  SetAnswers("OK,OK");
  EXPECT_EQ(CreateDriverService(), 0);
  EXPECT_NE(TranscriptText().find("caption \"INFO\""), std::string::npos);
  EXPECT_NE(TranscriptText().find("type 0x00000010"), std::string::npos);
  EXPECT_EQ(CreateDriverService(), 0) << "the service stays registered";
  EXPECT_NE(TranscriptText().find("caption \"Modem service not created\""), std::string::npos);
}

TEST_F(DeployTest, RemovingTheServiceTakesItsKeyAndParameters) {
  PutPackageFiles();
  PutRealDriver();
  ASSERT_EQ(CopyDriverFiles(), 1);
  ASSERT_EQ(WriteModemRegistry(), 1);
  ASSERT_EQ(CreateDriverService(), 1);
  EXPECT_EQ(RemoveDriverService(), 1);
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RemoveDriverService(), 1) << "nothing there: still 1";
}

TEST_F(DeployTest, RemovingWhenOnlyTheParametersKeyExistsLeavesTheKey) {
  ASSERT_EQ(WriteModemRegistry(), 1);
  EXPECT_EQ(RemoveDriverService(), 1);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParameters, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(DeployTest, TheShortcutIsSavedAndRemovedWithItsFolder) {
  const std::string folder = "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies";
  EXPECT_EQ(CreateToolShortcut(), 1);
  EXPECT_TRUE(Exists(HostPath(folder + "\\qivtool.lnk")));
  EXPECT_EQ(CreateToolShortcut(), 1) << "an existing folder is fine";
  EXPECT_EQ(RemoveToolShortcut(), 1);
  EXPECT_FALSE(Exists(HostPath(folder)));
  EXPECT_EQ(RemoveToolShortcut(), 1) << "nothing there";
}

TEST_F(DeployTest, AFolderWithOtherFilesStaysAfterTheShortcutGoes) {
  const std::string folder = "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Corvane Technologies";
  ASSERT_EQ(CreateToolShortcut(), 1);
  WriteFile(HostPath(folder + "\\readme.txt"), "other");
  EXPECT_EQ(RemoveToolShortcut(), 1);
  EXPECT_FALSE(Exists(HostPath(folder + "\\qivtool.lnk")));
  EXPECT_TRUE(Exists(HostPath(folder + "\\readme.txt")));
}

TEST_F(DeployTest, TheShortcutFailsWithoutTheProgramsFolderOrTheLinkObject) {
  ASSERT_EQ(system(("rm -rf '" + HostPath("C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs") + "'").c_str()), 0);
  EXPECT_EQ(CreateToolShortcut(), 0);
  ASSERT_EQ(mkdir(HostPath("C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs").c_str(), 0755), 0);
  SetConfig("faults", "shell_link_unavailable", "yes");
  EXPECT_LT(SaveShellLink("C:\\x.exe", "C:\\x.lnk", "x"), 0);
  EXPECT_EQ(CreateToolShortcut(), 0);
}

// Names that are not one plain file, folder or key name: empty, the folder
// itself or the one above, what Windows trims to nothing, names that hold a
// separator or a drive's colon. (Every kind is in the name test's table.)
const char *const kUnsoundNames[] = {"", ".", "..", " ", "..\\..\\WINNT", "a/b", "C:x"};

TEST_F(DeployTest, ANameThatIsNotOnePlainNameFailsEachStepThatUsesItAndTouchesNothingElse) {
  // Which steps use each field: 0 where the step must fail, 1 where it runs
  // as usual. Every step that fails has written nothing.
  const struct {
    const char *name;
    size_t offset;
    int copy, registry, shortcut;
  } rows[] = {
      {"Manufacturer", offsetof(SETUP_SETTINGS, Manufacturer), 1, 0, 0},
      {"ServiceName", offsetof(SETUP_SETTINGS, ServiceName), 1, 0, 1},
      {"DriverFile", offsetof(SETUP_SETTINGS, DriverFile), 0, 1, 1},
      {"DriverInf", offsetof(SETUP_SETTINGS, DriverInf), 0, 1, 1},
      {"Driver50File", offsetof(SETUP_SETTINGS, Driver50File), 0, 1, 1},
      {"Driver50Inf", offsetof(SETUP_SETTINGS, Driver50Inf), 0, 1, 1},
      {"CatalogFile", offsetof(SETUP_SETTINGS, CatalogFile), 0, 1, 1},
      {"SetupProgram", offsetof(SETUP_SETTINGS, SetupProgram), 0, 0, 1},
      {"ToolProgram", offsetof(SETUP_SETTINGS, ToolProgram), 0, 1, 0},
      {"ShortcutFile", offsetof(SETUP_SETTINGS, ShortcutFile), 1, 1, 0},
  };
  PutPackageFiles();
  PutRealDriver();
  const SETUP_SETTINGS loaded = SetupSettings;
  for (const auto &row : rows) {
    for (const char *unsound : kUnsoundNames) {
      SCOPED_TRACE(std::string(row.name) + " = \"" + unsound + "\"");
      SetupSettings = loaded;
      strcpy((char *)&SetupSettings + row.offset, unsound);
      testsupport::MachineState before = testsupport::TakeMachineState(dir_);
      EXPECT_EQ(CopyDriverFiles(), row.copy);
      EXPECT_EQ(WriteModemRegistry(), row.registry);
      EXPECT_EQ(CreateToolShortcut(), row.shortcut);
      // The key of no service (the parent of them all) is never found.
      if (row.offset == offsetof(SETUP_SETTINGS, ServiceName)) EXPECT_EQ(IsModemInstalled(), 0);
      DeleteUninstallEntry();
      RemoveToolShortcut();
      EXPECT_EQ(testsupport::ChangesOutside(before, testsupport::TakeMachineState(dir_),
                                            testsupport::SamplePackagePlaces()),
                std::vector<std::string>{});
    }
  }
}

TEST_F(DeployTest, AnUnsoundDriverFileIsRefusedByTheServiceStepAsANameTooLong) {
  PutPackageFiles();
  ASSERT_EQ(WriteModemRegistry(), 1);
  SetAnswers("OK");
  strcpy(SetupSettings.DriverFile, "..\\qiv.sys");
  EXPECT_EQ(CreateDriverService(), 0);
  EXPECT_NE(TranscriptText().find("caption \"Modem service not created\""), std::string::npos);
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(OpenServiceA(manager, "qiv", SERVICE_ALL_ACCESS), (SC_HANDLE)NULL) << "not registered";
  CloseServiceHandle(manager);
}

TEST_F(DeployTest, AnEmptyProgramDirectoryFailsTheStepsThatUseItNeverTheDrivesRoot) {
  PutPackageFiles();
  SetupSettings.InstallDir[0] = 0;
  testsupport::MachineState before = testsupport::TakeMachineState(dir_);
  EXPECT_EQ(CopyDriverFiles(), 0);
  EXPECT_TRUE(Exists(HostPath("C:\\WINNT\\system32\\drivers\\corvaneq.cat"))) << "the five before it";
  EXPECT_EQ(WriteModemRegistry(), 0) << "no command to record";
  DWORD type;
  std::string data;
  EXPECT_FALSE(ReadValue(kEntry, "DisplayName", &type, &data)) << "the entry is not begun";
  EXPECT_EQ(CreateToolShortcut(), 0) << "no target";
  EXPECT_FALSE(Exists(HostPath("C:\\installer.exe")));
  EXPECT_EQ(testsupport::ChangesOutside(before, testsupport::TakeMachineState(dir_),
                                        testsupport::SamplePackagePlaces()),
            std::vector<std::string>{});
}

}  // namespace
