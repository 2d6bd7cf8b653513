// The settings record: built-in defaults from the string table, replaced by
// the registry values of an earlier installation or, on a first
// installation, by the INF file's "Strings" section; and the program
// directory derived from them.
#include "resources/resource.h"
#include "settings/settings.h"
#include "settings/text.h"
#include "setup/setup.h"

int BuiltInServiceNameLoaded;

namespace {

// A string-table entry into its field; a missing entry leaves it empty.
// Returns whether it loaded.
int LoadName(HINSTANCE instance, UINT id, char *field) {
  field[0] = 0;
  int loaded = LoadStringA(instance, id, field, NAME_ROOM) > 0;
  field[NAME_ROOM - 1] = 0;
  return loaded;
}

// A registry value straight into its field. A value that is absent or has
// no data at all leaves the field as it was; one that does not fit (the read
// fails, the room's content undefined) is put back as it was too; one that is
// not terminated is made a terminated text again.
void QueryName(HKEY key, const char *value_name, char *field) {
  char saved[NAME_ROOM];
  memcpy(saved, field, NAME_ROOM);
  DWORD type = 0;
  DWORD size = NAME_ROOM;
  LONG result = RegQueryValueExA(key, value_name, NULL, &type, (LPBYTE)field, &size);
  if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && size == 0)) {
    memcpy(field, saved, NAME_ROOM);  // too long for the room, or no data: keep the old text
    return;
  }
  if (result == ERROR_SUCCESS && size < NAME_ROOM) field[size] = 0;
  field[NAME_ROOM - 1] = 0;
}

}  // namespace

void LoadSetupSettings(HINSTANCE instance) {
  LoadName(instance, IDS_WINDOW_TITLE, SetupSettings.WindowTitle);
  LoadName(instance, IDS_WINDOW_CLASS, SetupSettings.WindowClass);
  LoadName(instance, IDS_DRIVER_FILE, SetupSettings.DriverFile);
  LoadName(instance, IDS_DRIVER_INF, SetupSettings.DriverInf);
  LoadName(instance, IDS_DRIVER50_FILE, SetupSettings.Driver50File);
  LoadName(instance, IDS_DRIVER50_INF, SetupSettings.Driver50Inf);
  LoadName(instance, IDS_CATALOG_FILE, SetupSettings.CatalogFile);
  BuiltInServiceNameLoaded = LoadName(instance, IDS_SERVICE_NAME, SetupSettings.ServiceName);
  LoadName(instance, IDS_COUNTRY_CODE, SetupSettings.CountryCode);
  LoadName(instance, IDS_MODEM_NAME, SetupSettings.ModemName);
  LoadName(instance, IDS_MANUFACTURER, SetupSettings.Manufacturer);
  LoadName(instance, IDS_SETUP_PROGRAM, SetupSettings.SetupProgram);
  LoadName(instance, IDS_TOOL_PROGRAM, SetupSettings.ToolProgram);
  LoadName(instance, IDS_SHORTCUT_FILE, SetupSettings.ShortcutFile);

  GetCurrentDirectoryA(DIR_ROOM, SetupSettings.SourceDir);
  GetWindowsDirectoryA(SetupSettings.WindowsDir, DIR_ROOM);
  GetSystemDirectoryA(SetupSettings.SystemDir, DIR_ROOM);

  if (!ReadSettingsFromRegistry()) ReadSettingsFromInf();
}

int ReadSettingsFromRegistry(void) {
  char path[PARAMETERS_KEY_ROOM];
  if (!ComposeParametersKey(path, sizeof path)) return 0;
  HKEY key;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return 0;
  QueryName(key, "DeviceDesc", SetupSettings.ModemName);
  QueryName(key, "Mfg", SetupSettings.Manufacturer);
  QueryName(key, "ServiceName", SetupSettings.ServiceName);
  RegCloseKey(key);
  return 1;
}

int ReadSettingsFromInf(void) {
  char path[2 + NAME_ROOM];
  if (!ComposePath(path, sizeof path, "%s\\%s", ".", SetupSettings.DriverInf)) return 1;
  GetPrivateProfileStringA("Strings", "CurrentCountry", SetupSettings.CountryCode,
                           SetupSettings.CountryCode, NAME_ROOM, path);
  GetPrivateProfileStringA("Strings", "ModemName", SetupSettings.ModemName,
                           SetupSettings.ModemName, NAME_ROOM, path);
  GetPrivateProfileStringA("Strings", "Oem", SetupSettings.Manufacturer,
                           SetupSettings.Manufacturer, NAME_ROOM, path);
  GetPrivateProfileStringA("Strings", "ServiceName", SetupSettings.ServiceName,
                           SetupSettings.ServiceName, NAME_ROOM, path);
  return 1;
}

void PrepareInstallDir(void) {
  char *install_dir = SetupSettings.InstallDir;
  install_dir[0] = 0;
  // The drive: the Windows directory up to the colon of its first ":\".
  char drive[DIR_ROOM];
  CopyBounded(drive, sizeof drive, SetupSettings.WindowsDir);
  char *colon = strstr(drive, ":\\");
  // No drive letter: there is no place to build the program directory on.
  // The start-up goes on with an empty one, and every use of it fails.
  if (!colon) return;
  colon[1] = 0;
  // A manufacturer or modem name that is not one plain folder name leaves the
  // program directory empty as well, before any folder is made from it.
  if (!ComposePath(install_dir, DIR_ROOM, "%s\\Program Files\\%s", drive,
                   SetupSettings.Manufacturer))
    return;
  _mkdir(install_dir);
  if (!ComposePath(install_dir, DIR_ROOM, "%s\\Program Files\\%s\\%s", drive,
                   SetupSettings.Manufacturer, SetupSettings.ModemName))
    return;
  _mkdir(install_dir);
}
