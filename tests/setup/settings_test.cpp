// The settings record: string-table defaults, the registry and INF sources,
// the program directory; and the command tail and show command of the start-up.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/settings.h"
#include "settings/text.h"
#include "setup/machine_changes.h"
#include "setup/setup.h"
#include "support/machine_fixture.h"

namespace {

class SettingsTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    memset(&SetupSettings, 0x5A, sizeof SetupSettings);  // poison
    package_ = HostPath("C:\\PACKAGE");
    ASSERT_EQ(mkdir(package_.c_str(), 0755), 0);
    ASSERT_EQ(chdir(package_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    MachineTest::TearDown();
  }
  void WriteInf(const std::string &strings) {
    WriteFile(package_ + "/Mdmqiv40.inf",
              "[Version]\nSignature=\"$CHICAGO$\"\n\n[Strings]\n" + strings);
  }
  void SetRegistryValue(const char *name, const char *text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters",
                            &key),
              ERROR_SUCCESS);
    if (name)
      ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1),
                ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::string package_;
};

TEST_F(SettingsTest, DefaultsComeFromTheStringTableWhenNoSourceApplies) {
  LoadSetupSettings(GetModuleHandleA(NULL));
  const struct {
    const char *field;
    const char *expected;
  } rows[] = {
      {SetupSettings.ModemName, "Corvane Qiv Data Fax"},
      {SetupSettings.Manufacturer, "Corvane Technologies"},
      {SetupSettings.CountryCode, "1"},
      {SetupSettings.ServiceName, "qiv"},
      {SetupSettings.DriverFile, "qiv.sys"},
      {SetupSettings.DriverInf, "Mdmqiv40.inf"},
      {SetupSettings.Driver50File, "qiv50.sys"},
      {SetupSettings.Driver50Inf, "mdmqiv50.inf"},
      {SetupSettings.CatalogFile, "corvaneq.cat"},
      {SetupSettings.SetupProgram, "installer.exe"},
      {SetupSettings.ToolProgram, "qivtool.exe"},
      {SetupSettings.ShortcutFile, "qivtool.lnk"},
      {SetupSettings.WindowTitle, "installer"},
      {SetupSettings.WindowClass, "INSTALLER"},
      {SetupSettings.SourceDir, "C:\\PACKAGE"},
      {SetupSettings.WindowsDir, "C:\\WINNT"},
      {SetupSettings.SystemDir, "C:\\WINNT\\system32"},
  };
  for (const auto &row : rows) EXPECT_STREQ(row.field, row.expected);
}

TEST_F(SettingsTest, InfStringsReplaceTheFourNamesOnAFirstInstallation) {
  WriteInf("CurrentCountry = 49\nModemName = \"Vela 56K Voice\"\noem='Vela Works'\nSERVICENAME=vela\n");
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_STREQ(SetupSettings.CountryCode, "49");
  EXPECT_STREQ(SetupSettings.ModemName, "Vela 56K Voice");
  EXPECT_STREQ(SetupSettings.Manufacturer, "Vela Works");
  EXPECT_STREQ(SetupSettings.ServiceName, "vela");
  EXPECT_STREQ(SetupSettings.DriverFile, "qiv.sys");
}

TEST_F(SettingsTest, MissingInfKeysKeepTheDefaultsAndLongValuesAreCut) {
  std::string name(150, 'n');
  WriteInf("ModemName=" + name + "\n");
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_EQ(std::string(SetupSettings.ModemName), name.substr(0, 99));
  EXPECT_STREQ(SetupSettings.Manufacturer, "Corvane Technologies");
  EXPECT_STREQ(SetupSettings.CountryCode, "1");
  EXPECT_STREQ(SetupSettings.ServiceName, "qiv");
}

TEST_F(SettingsTest, RegistryOfAnEarlierInstallationWinsAndTheInfIsNotRead) {
  WriteInf("CurrentCountry=49\nModemName=From Inf\nOem=Inf Maker\nServiceName=infsvc\n");
  SetRegistryValue("DeviceDesc", "Registry Modem");
  SetRegistryValue("Mfg", "Registry Maker");
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_STREQ(SetupSettings.ModemName, "Registry Modem");
  EXPECT_STREQ(SetupSettings.Manufacturer, "Registry Maker");
  EXPECT_STREQ(SetupSettings.CountryCode, "1") << "the country code never comes from the registry";
  EXPECT_STREQ(SetupSettings.ServiceName, "qiv");
}

TEST_F(SettingsTest, AnEmptyParametersKeyKeepsEveryDefaultAndSkipsTheInf) {
  WriteInf("ModemName=From Inf\n");
  SetRegistryValue(nullptr, nullptr);
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_STREQ(SetupSettings.ModemName, "Corvane Qiv Data Fax");
}

TEST_F(SettingsTest, ARegistryValueTooLongForTheRoomLeavesATerminatedText) {
  SetRegistryValue("DeviceDesc", std::string(150, 'r').c_str());
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_LT(strlen(SetupSettings.ModemName), (size_t)NAME_ROOM);
}

TEST_F(SettingsTest, TheProgramDirectoryIsCreatedInTwoLevelsUnderProgramFiles) {
  LoadSetupSettings(GetModuleHandleA(NULL));
  PrepareInstallDir();
  EXPECT_STREQ(SetupSettings.InstallDir,
               "C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax");
  EXPECT_TRUE(Exists(HostPath("C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax")));
  PrepareInstallDir();  // again: the directories exist, nothing is reported
  EXPECT_TRUE(Exists(HostPath("C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax")));
}

TEST_F(SettingsTest, WithoutProgramFilesNothingIsCreatedAndTheStartGoesOn) {
  ASSERT_EQ(rmdir(HostPath("C:\\Program Files").c_str()), 0);
  LoadSetupSettings(GetModuleHandleA(NULL));
  PrepareInstallDir();
  EXPECT_STREQ(SetupSettings.InstallDir,
               "C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax");
  EXPECT_FALSE(Exists(HostPath("C:\\Program Files")));
}

TEST_F(SettingsTest, AWindowsDirectoryWithoutADriveLeavesNoProgramDirectory) {
  LoadSetupSettings(GetModuleHandleA(NULL));
  strcpy(SetupSettings.WindowsDir, "\\WINNT");
  PrepareInstallDir();
  EXPECT_STREQ(SetupSettings.InstallDir, "");
}

TEST_F(SettingsTest, AManufacturerOrModemNameThatIsNotOneFolderNameLeavesNoProgramDirectory) {
  const char *const unsound[] = {"", ".", "..", "...", " ", "..\\..\\..\\WINNT", "a/b", "C:x"};
  LoadSetupSettings(GetModuleHandleA(NULL));
  const SETUP_SETTINGS loaded = SetupSettings;
  for (char *field : {SetupSettings.Manufacturer, SetupSettings.ModemName}) {
    for (const char *name : unsound) {
      SCOPED_TRACE(std::string(field == SetupSettings.ModemName ? "ModemName" : "Manufacturer") +
                   " = \"" + name + "\"");
      SetupSettings = loaded;
      strcpy(field, name);
      testsupport::MachineState before = testsupport::TakeMachineState(dir_);
      PrepareInstallDir();
      EXPECT_STREQ(SetupSettings.InstallDir, "");
      EXPECT_EQ(testsupport::ChangesOutside(before, testsupport::TakeMachineState(dir_),
                                            testsupport::SamplePackagePlaces()),
                std::vector<std::string>{});
    }
  }
}

TEST_F(SettingsTest, ARegistryValueWithNoDataLeavesItsFieldAsItWas) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters",
                          &key),
            ERROR_SUCCESS);
  for (const char *name : {"DeviceDesc", "Mfg", "ServiceName"})
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)"", 0), ERROR_SUCCESS);
  RegCloseKey(key);
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_STREQ(SetupSettings.ModemName, "Corvane Qiv Data Fax");
  EXPECT_STREQ(SetupSettings.Manufacturer, "Corvane Technologies");
  EXPECT_STREQ(SetupSettings.ServiceName, "qiv");

  SetRegistryValue("Mfg", "");  // one byte, the terminator: an empty text, as before
  LoadSetupSettings(GetModuleHandleA(NULL));
  EXPECT_STREQ(SetupSettings.Manufacturer, "");
}

TEST_F(SettingsTest, AnInfNameThatIsNotOneFileNameIsNotRead) {
  WriteFile(HostPath("C:\\outside.inf"), "[Strings]\nModemName=Outside\n");
  LoadSetupSettings(GetModuleHandleA(NULL));
  strcpy(SetupSettings.DriverInf, "..\\outside.inf");
  EXPECT_EQ(ReadSettingsFromInf(), 1);
  EXPECT_STREQ(SetupSettings.ModemName, "Corvane Qiv Data Fax");
}

TEST(NameComponent, IsOnePlainNameThatLeadsNowhereElse) {
  const struct {
    const char *name;
    int sound;
  } rows[] = {
      {"Corvane Technologies", 1}, {"qiv.sys", 1},  {".hidden", 1},    {"a..b", 1},
      {"Acme.", 1},                {" x", 1},       {"", 0},           {".", 0},
      {"..", 0},                   {"...", 0},      {" ", 0},          {". .", 0},
      {"a\\b", 0},                 {"\\", 0},       {"a/b", 0},        {"C:", 0},
      {"x:stream", 0},             {"..\\WINNT", 0}, {"x\\", 0},          {"Gr\xfcn\xe9", 1},
      {"\xe9\\x", 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsNameComponent(row.name), row.sound);
  }
}

TEST(ComposePath, TakesADirectoryAndNamesAndRefusesWhatIsNotSound) {
  char out[32];
  EXPECT_EQ(ComposePath(out, sizeof out, "%s\\drivers\\%s", "C:\\WINNT", "qiv.sys"), 1);
  EXPECT_STREQ(out, "C:\\WINNT\\drivers\\qiv.sys");
  EXPECT_EQ(ComposePath(out, sizeof out, "%s\\%s\\%s", "C:", "a b", "c"), 1);
  EXPECT_STREQ(out, "C:\\a b\\c");
  const struct {
    const char *directory, *name, *last;
  } refused[] = {
      {"", "qiv.sys", "x"},      // the root of the current drive
      {"C:\\WINNT", "", "x"},    // the directory itself
      {"C:\\WINNT", "..", "x"},  // the one above
      {"C:\\WINNT", "x", "a\\b"}, {"C:\\WINNT", "x", "C:y"},
  };
  for (const auto &row : refused) {
    SCOPED_TRACE(std::string(row.directory) + "|" + row.name + "|" + row.last);
    memset(out, '#', sizeof out);
    EXPECT_EQ(ComposePath(out, sizeof out, "%s\\%s\\%s", row.directory, row.name, row.last), 0);
    EXPECT_STREQ(out, "") << "refused as a text that does not fit";
  }
  EXPECT_EQ(ComposePath(out, 8, "%s\\%s", "C:\\WINNT", "qiv.sys"), 0) << "and one that does not fit";
}

TEST(ComposeKeyPath, TakesOnlyNames) {
  char out[64];
  EXPECT_EQ(ComposeKeyPath(out, sizeof out, "Services\\%s\\Parameters", "qiv"), 1);
  EXPECT_STREQ(out, "Services\\qiv\\Parameters");
  for (const char *name : {"", "..", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ComposeKeyPath(out, sizeof out, "Services\\%s", name), 0);
    EXPECT_STREQ(out, "");
  }
}

TEST(CommandTail, IsCutAsTheStartUpCutsIt) {
  const struct {
    const char *command_line;
    const char *tail;
  } rows[] = {
      {"installer.exe -u", "-u"},
      {"installer.exe", ""},
      {"installer.exe -u ", "-u "},
      {"installer.exe \t -U", "-U"},
      {"\"C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\installer.exe\" -u", "-u"},
      {"\"C:\\Program Files\\x\\installer.exe\"-u", "-u"},
      {"\"C:\\no closing mark -u", ""},
      {"C:\\Program Files\\Corvane Technologies\\installer.exe -u", "Files\\Corvane Technologies\\installer.exe -u"},
      {"inst\xe4ller.exe /u", "/u"},
      {"installer.exe\x01\x1f-u", "-u"},
      {"installer.exe -u extra", "-u extra"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.command_line);
    EXPECT_STREQ(CutCommandTail(row.command_line), row.tail);
  }
}

TEST(ShowCommand, ComesFromTheStartUpInformationOnlyWhenFlagged) {
  STARTUPINFOA info;
  memset(&info, 0, sizeof info);
  info.wShowWindow = SW_SHOWMINIMIZED;
  EXPECT_EQ(PickShowCommand(&info), SW_SHOWDEFAULT);
  info.dwFlags = STARTF_USESHOWWINDOW;
  EXPECT_EQ(PickShowCommand(&info), SW_SHOWMINIMIZED);
}

TEST(ComposeText, FitsWholeOrNotAtAll) {
  char out[8];
  memset(out, '#', sizeof out);
  EXPECT_EQ(ComposeText(out, 8, "%s\\%s", "abc", "def"), 1);
  EXPECT_STREQ(out, "abc\\def");
  memset(out, '#', sizeof out);
  EXPECT_EQ(ComposeText(out, 7, "%s\\%s", "abc", "def"), 0);
  EXPECT_STREQ(out, "") << "a text that does not fit is never used cut short";
  EXPECT_EQ(out[1], '#') << "nothing written past the terminator";
  EXPECT_EQ(ComposeText(out, 8, "100%%"), 1);
  EXPECT_STREQ(out, "100%");
}

TEST(DecimalText, ConvertsAsTheRunTimeLibraryDoes) {
  const struct {
    const char *text;
    DWORD value;
  } rows[] = {
      {"1", 1},          {"49", 49},         {" 7x", 7},          {"", 0},
      {"-", 0},          {"+", 0},           {"abc", 0},          {"-1", 0xFFFFFFFFu},
      {"\t\n\v\f\r 12", 12}, {"+33", 33},   {"4294967297", 1},   {"2147483648", 0x80000000u},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ((DWORD)DecimalTextToLong(row.text), row.value);
  }
}

}  // namespace
