// The simulated Win32 interface: everything the setup program and its tests
// call, declared with the Windows names, types and values.
#pragma once
#include "winsim/types.h"
#include "winsim/kernel.h"
#include "winsim/files.h"
#include "winsim/registry.h"
#include "winsim/services.h"
#include "winsim/user.h"
#include "winsim/gdi.h"
#include "winsim/shell.h"
