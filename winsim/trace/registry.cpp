// Traced registry calls. They return their error; none sets the last error.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include "trace/log.h"

using namespace winsim;

// Each function here tests the trace, records the arguments, runs the real call once, writes the
// result and returns it unchanged. Recording comes before the call, so the line shows what the
// program passed; an output such as result_key appears as the address the program gave, not as the
// opened handle.
LONG WINAPI TracedRegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result_key) {
  if (!TraceOn()) return RegOpenKeyA(key, sub_key, result_key);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegOpenKeyA");
  TracePointer(&call, key);
  TraceText(&call, sub_key);
  TracePointer(&call, result_key);
  LONG result = RegOpenKeyA(key, sub_key, result_key);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// options and access are plain 32-bit values, so they go through TraceNumber: KEY_READ, 0x20019,
// is written as 00020019.
LONG WINAPI TracedRegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                                PHKEY result_key) {
  if (!TraceOn()) return RegOpenKeyExA(key, sub_key, options, access, result_key);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegOpenKeyExA");
  TracePointer(&call, key);
  TraceText(&call, sub_key);
  TraceNumber(&call, options);
  TraceNumber(&call, access);
  TracePointer(&call, result_key);
  LONG result = RegOpenKeyExA(key, sub_key, options, access, result_key);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// Opening an existing key and creating a new one both return 0, so the result in the trace does
// not tell which happened.
LONG WINAPI TracedRegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result_key) {
  if (!TraceOn()) return RegCreateKeyA(key, sub_key, result_key);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegCreateKeyA");
  TracePointer(&call, key);
  TraceText(&call, sub_key);
  TracePointer(&call, result_key);
  LONG result = RegCreateKeyA(key, sub_key, result_key);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// The call both reads and writes size, but only its address is recorded, as with type and data. A
// buffer that is too small therefore shows only in the result: ERROR_MORE_DATA, 234, is written as
// 000000ea.
LONG WINAPI TracedRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                                   LPBYTE data, LPDWORD size) {
  if (!TraceOn()) return RegQueryValueExA(key, name, reserved, type, data, size);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegQueryValueExA");
  TracePointer(&call, key);
  TraceText(&call, name);
  TracePointer(&call, reserved);
  TracePointer(&call, type);
  TracePointer(&call, data);
  TracePointer(&call, size);
  LONG result = RegQueryValueExA(key, name, reserved, type, data, size);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// data can hold any registry type and need not end in NUL, so its address is recorded and not its
// bytes, even for REG_SZ. size counts bytes, the NUL included: the text abc gives 00000004.
LONG WINAPI TracedRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                 const BYTE *data, DWORD size) {
  if (!TraceOn()) return RegSetValueExA(key, name, reserved, type, data, size);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegSetValueExA");
  TracePointer(&call, key);
  TraceText(&call, name);
  TraceNumber(&call, reserved);
  TraceNumber(&call, type);
  TracePointer(&call, data);
  TraceNumber(&call, size);
  LONG result = RegSetValueExA(key, name, reserved, type, data, size);
  TraceResult(&call, (uint32_t)result);
  return result;
}

LONG WINAPI TracedRegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (!TraceOn()) return RegDeleteKeyA(key, sub_key);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegDeleteKeyA");
  TracePointer(&call, key);
  TraceText(&call, sub_key);
  LONG result = RegDeleteKeyA(key, sub_key);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// The handle is recorded by value before it is closed. That value may be given out again later, so
// the same number further on in a trace can mean another key.
LONG WINAPI TracedRegCloseKey(HKEY key) {
  if (!TraceOn()) return RegCloseKey(key);
  TraceCall call;
  TraceBegin(&call, "advapi32.RegCloseKey");
  TracePointer(&call, key);
  LONG result = RegCloseKey(key);
  TraceResult(&call, (uint32_t)result);
  return result;
}
