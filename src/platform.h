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

#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
