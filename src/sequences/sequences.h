// Install and uninstall sequences, and the hand-over to the modem control panel.
#pragma once
#include <atomic>

#include "platform.h"

// control_panel.cpp: runs {SystemDir}\rundll32.exe with ARGUMENT and waits
// until it ends. Nothing is reported; when the program is missing or cannot
// be started it returns at once.
void RunModemControlPanel(const char *argument);

// install.cpp
int InstallModem(void);

// uninstall.cpp
// The completion flag the notice worker sets, with release ordering, as its
// last act; the main thread polls it with acquire ordering. Never cleared.
extern std::atomic<bool> UninstallNoticeDone;
// 1 when the sequence ran to its end; 0 when the service could not be
// removed, with nothing else taken back.
int UninstallModem(void);
void __cdecl UninstallNoticeThread(void *unused);
// The worker's work without the thread's end: the notice, then the panel.
void ShowUninstallNotice(void);
