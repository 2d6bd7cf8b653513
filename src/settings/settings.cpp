#include "settings/settings.h"

#include "settings/text.h"

SETUP_SETTINGS SetupSettings;

int ComposeParametersKey(char *path, size_t room) {
  return ComposeKeyPath(path, room, "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters",
                        SetupSettings.ServiceName);
}
