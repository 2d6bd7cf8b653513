// Driver deployment operations: the changes an installation makes to the
// system, and their undoing.
#pragma once
#include "platform.h"

// files.cpp
int CopyDriverFiles(void);

// registry.cpp
int WriteModemRegistry(void);
void DeleteUninstallEntry(void);

// service.cpp
int CreateDriverService(void);
int RemoveDriverService(void);

// shortcut.cpp
int CreateToolShortcut(void);
HRESULT SaveShellLink(const char *target, const char *link_path, const char *description);
int RemoveToolShortcut(void);
