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
// 1 when the service is gone, marked for deletion or was never there; 0 when
// it stays, after the reason has been shown.
int RemoveDriverService(void);

// shortcut.cpp
int CreateToolShortcut(void);
HRESULT SaveShellLink(const char *target, const char *link_path, const char *description);
int RemoveToolShortcut(void);
