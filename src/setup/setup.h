// Setup control: the settings record, the entry and flow, the prompts and
// the already-installed dialog.
#pragma once
#include "platform.h"

#define NAME_ROOM 100
#define DIR_ROOM MAX_PATH

// Every name and directory the setup works with. Filled once at start-up on
// the main thread, read-only afterwards.
struct SETUP_SETTINGS {
  char ModemName[NAME_ROOM];
  char Manufacturer[NAME_ROOM];
  char CountryCode[NAME_ROOM];
  char ServiceName[NAME_ROOM];
  char DriverFile[NAME_ROOM];
  char DriverInf[NAME_ROOM];
  char Driver50File[NAME_ROOM];
  char Driver50Inf[NAME_ROOM];
  char CatalogFile[NAME_ROOM];
  char SetupProgram[NAME_ROOM];
  char ToolProgram[NAME_ROOM];
  char ShortcutFile[NAME_ROOM];
  char WindowTitle[NAME_ROOM];
  char WindowClass[NAME_ROOM];
  char SourceDir[DIR_ROOM];
  char WindowsDir[DIR_ROOM];
  char SystemDir[DIR_ROOM];
  char InstallDir[DIR_ROOM];
};

extern SETUP_SETTINGS SetupSettings;

// settings.cpp
void LoadSetupSettings(HINSTANCE instance);
int ReadSettingsFromRegistry(void);
int ReadSettingsFromInf(void);
void PrepareInstallDir(void);
// The driver's parameters key under HKEY_LOCAL_MACHINE, for ServiceName:
// "SYSTEM\CurrentControlSet\Services\" (34), the name (99), "\Parameters" (11).
#define PARAMETERS_KEY_ROOM (34 + NAME_ROOM + 11)
int ComposeParametersKey(char *path, size_t room);

// text.cpp: composing texts whole into fixed rooms.
// Writes FORMAT into OUT, each "%s" replaced by the next text argument and
// "%%" by "%". Returns 1 when the whole text fits in ROOM bytes with its
// terminator; otherwise OUT is left empty and the result is 0, so that no
// text is ever used cut short.
int ComposeText(char *out, size_t room, const char *format, ...);
int ComposeTextV(char *out, size_t room, const char *format, va_list args);
// Copies SOURCE into OUT with room ROOM, cutting it to ROOM - 1 characters.
void CopyBounded(char *out, size_t room, const char *source);
// Reads a decimal number as the run-time library's text-to-integer
// conversion does: leading white space, one optional sign, digits up to the
// first non-digit; no digits give 0; the value wraps around in 32 bits.
LONG DecimalTextToLong(const char *text);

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
