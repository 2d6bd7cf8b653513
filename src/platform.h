// The one door to the platform. On Windows it is the real Win32 interface;
// elsewhere winsim's declarations of the same calls, types and values.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <process.h>
#include <direct.h>
#include <io.h>
#else
#include "winsim.h"
#endif

// The program's own sources (not the tests that include its headers) call
// the platform through the call layer, made from src/calls.table: on the
// host always, on Windows in installer-traced.exe (installer.exe calls the
// system directly).
#ifdef WINSIM_TRACE_CALLS
#include "calls_layer.h"
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
