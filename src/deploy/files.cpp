// Puts the seven files of the driver package in their places.
#include "deploy/deploy.h"
#include "settings/settings.h"
#include "settings/text.h"

namespace {

struct FILE_COPY {
  const char *Name;         // field of the settings: the file's name
  const char *Destination;  // format of the destination, filled with directory and name
  const char *Directory;    // the destination's directory
};

// Copies one file from the source directory, overwriting. A path that would
// not fit in MAX_PATH counts as a failed copy rather than being cut short, and
// so does an empty directory or a name that is not one plain file name.
int CopyPackageFile(const FILE_COPY &copy) {
  char source[MAX_PATH];
  char destination[MAX_PATH];
  if (!ComposePath(source, sizeof source, "%s\\%s", SetupSettings.SourceDir, copy.Name))
    return 0;
  if (!ComposePath(destination, sizeof destination, copy.Destination, copy.Directory, copy.Name))
    return 0;
  SetFileAttributesA(destination, FILE_ATTRIBUTE_NORMAL);
  return CopyFileA(source, destination, FALSE) ? 1 : 0;
}

}  // namespace

int CopyDriverFiles(void) {
  const SETUP_SETTINGS &s = SetupSettings;
  const FILE_COPY copies[] = {
      {s.DriverFile, "%s\\drivers\\%s", s.SystemDir},
      {s.DriverInf, "%s\\inf\\%s", s.WindowsDir},
      {s.Driver50File, "%s\\drivers\\%s", s.SystemDir},
      {s.Driver50Inf, "%s\\inf\\%s", s.WindowsDir},
      {s.CatalogFile, "%s\\drivers\\%s", s.SystemDir},
      {s.SetupProgram, "%s\\%s", s.InstallDir},
      {s.ToolProgram, "%s\\%s", s.InstallDir},
  };
  for (const FILE_COPY &copy : copies) {
    if (!CopyPackageFile(copy)) return 0;
  }
  return 1;
}
