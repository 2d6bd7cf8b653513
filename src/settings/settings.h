// The settings record: every name and directory the setup works with. Every
// part of the program reads it; setup control fills it at start-up.
#pragma once
#include "platform.h"

#define NAME_ROOM 100
#define DIR_ROOM MAX_PATH

// Filled once at start-up on the main thread, read-only afterwards.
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

// Whether the string table's service name loaded at start-up. Without it,
// and with no other source naming the service, the installed service cannot
// be found.
extern int BuiltInServiceNameLoaded;

// The driver's parameters key under HKEY_LOCAL_MACHINE, for ServiceName:
// "SYSTEM\CurrentControlSet\Services\" (34), the name (99), "\Parameters" (11).
// Read back at start-up, written by an installation.
#define PARAMETERS_KEY_ROOM (34 + NAME_ROOM + 11)
int ComposeParametersKey(char *path, size_t room);
