// The driver's parameters and the entry in the list of removable programs.
#include "deploy/deploy.h"
#include "settings/settings.h"
#include "settings/text.h"

namespace {

LONG SetString(HKEY key, const char *name, const char *text) {
  return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1);
}

// The entry's key: "Software\Microsoft\Windows\CurrentVersion\Uninstall\"
// (52 characters) and the manufacturer.
int ComposeUninstallKey(char *path, size_t room) {
  return ComposeKeyPath(path, room, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s",
                        SetupSettings.Manufacturer);
}

#define UNINSTALL_KEY_ROOM (52 + NAME_ROOM)

}  // namespace

int WriteModemRegistry(void) {
  const SETUP_SETTINGS &s = SetupSettings;
  // Every path and the command first: a name that does not fit, or is not one
  // plain key or file name, fails the step before anything is written.
  char path[PARAMETERS_KEY_ROOM];
  char entry[UNINSTALL_KEY_ROOM];
  // A quotation mark, the program's path, a quotation mark, " -u".
  char command[1 + DIR_ROOM + 1 + NAME_ROOM + 4];
  if (!ComposeParametersKey(path, sizeof path) || !ComposeUninstallKey(entry, sizeof entry) ||
      !ComposePath(command, sizeof command, "\"%s\\%s\" -u", s.InstallDir, s.SetupProgram))
    return 0;

  HKEY key;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return 0;
  DWORD country = (DWORD)DecimalTextToLong(s.CountryCode);
  if (SetString(key, "DeviceDesc", s.ModemName) != ERROR_SUCCESS ||
      SetString(key, "Mfg", s.Manufacturer) != ERROR_SUCCESS ||
      RegSetValueExA(key, "CurrentCountry", 0, REG_DWORD, (const BYTE *)&country,
                     sizeof country) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return 0;
  }
  RegCloseKey(key);

  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, entry, &key) != ERROR_SUCCESS) return 0;
  if (SetString(key, "DisplayName", s.ModemName) != ERROR_SUCCESS ||
      SetString(key, "UninstallString", command) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return 0;
  }
  RegCloseKey(key);
  return 1;
}

void DeleteUninstallEntry(void) {
  char entry[UNINSTALL_KEY_ROOM];
  if (!ComposeUninstallKey(entry, sizeof entry)) return;
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, entry);
}
