// The Start-menu shortcut to the tool program, in a folder named after the
// manufacturer in the Start menu of all users.
#include "deploy/deploy.h"
#include "settings/settings.h"
#include "settings/text.h"

#define PROGRAMS_FOLDER "%s\\Profiles\\All Users\\Start Menu\\Programs\\%s"

int CreateToolShortcut(void) {
  const SETUP_SETTINGS &s = SetupSettings;
  char folder[MAX_PATH];
  char link_path[MAX_PATH];
  char target[MAX_PATH];
  // A path that does not fit in MAX_PATH is not cut short, and a name that is
  // not one plain file or folder name is not used: the shortcut step fails,
  // as a save into a missing place would, before any folder is made.
  if (!ComposePath(folder, sizeof folder, PROGRAMS_FOLDER, s.WindowsDir, s.Manufacturer) ||
      !ComposePath(link_path, sizeof link_path, "%s\\%s", folder, s.ShortcutFile) ||
      !ComposePath(target, sizeof target, "%s\\%s", s.InstallDir, s.ToolProgram))
    return 0;
  _mkdir(folder);
  return SaveShellLink(target, link_path, s.ToolProgram) >= 0 ? 1 : 0;
}

HRESULT SaveShellLink(const char *target, const char *link_path, const char *description) {
  CoInitialize(NULL);
  IShellLinkA *link = NULL;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                    (LPVOID *)&link);
  if (result >= 0) {
    link->SetPath(target);
    link->SetDescription(description);
    IPersistFile *file = NULL;
    result = link->QueryInterface(IID_IPersistFile, (void **)&file);
    if (result >= 0) {
      WCHAR wide_path[MAX_PATH];
      // A path that could not be converted is never handed to the save.
      if (MultiByteToWideChar(CP_ACP, 0, link_path, -1, wide_path, MAX_PATH) == 0)
        result = E_FAIL;
      else
        result = file->Save(wide_path, TRUE);
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return result;
}

int RemoveToolShortcut(void) {
  const SETUP_SETTINGS &s = SetupSettings;
  char link_path[MAX_PATH];
  char folder[MAX_PATH];
  if (ComposePath(link_path, sizeof link_path, PROGRAMS_FOLDER "\\%s", s.WindowsDir,
                  s.Manufacturer, s.ShortcutFile))
    _unlink(link_path);
  if (ComposePath(folder, sizeof folder, PROGRAMS_FOLDER, s.WindowsDir, s.Manufacturer))
    _rmdir(folder);
  return 1;
}
