// Setup control: filling the settings record, the entry and flow, the
// prompts and the already-installed dialog. The top of the program: nothing
// below includes this header.
#pragma once
#include "platform.h"

// settings.cpp
void LoadSetupSettings(HINSTANCE instance);
int ReadSettingsFromRegistry(void);
int ReadSettingsFromInf(void);
void PrepareInstallDir(void);

// entry.cpp
int RunSetup(HINSTANCE instance, const char *command_tail, int show_command);
int IsModemInstalled(void);

// startup.cpp: the process entry and the two values it cuts for RunSetup.
const char *CutCommandTail(const char *command_line);
int PickShowCommand(const STARTUPINFOA *startup_info);

// prompts.cpp
int AskInstall(void);
int ConfirmUninstall(void);
int ConfirmReinstall(void);
INT_PTR ChooseExistingAction(HINSTANCE instance, HWND owner);
INT_PTR CALLBACK ExistingActionDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The already-installed dialog's results that lead somewhere.
#define IDC_UNINSTALL_CHOICE 1000
#define IDC_REINSTALL_CHOICE 1001
