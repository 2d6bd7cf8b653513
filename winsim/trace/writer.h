// The call layer's writer and failure switch, used by the wrappers that
// tools/gen_calls.py makes from src/calls.table. The same code runs in the
// host program (over winsim) and in installer-traced.exe (over the system's
// DLLs); only the few system services it needs differ (host.cpp,
// windows.cpp). docs/calls.md describes the trace and the switch.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include "winsim.h"
#endif

namespace layer {

// How a call reports its error (the table's error=).
enum ErrorReport { kErrorLast, kErrorCode, kErrorHresult, kErrorNone };

// One row of the table, as the switch needs it.
struct CallInfo {
  const char *name;   // "kernel32.GetVersionExA"
  bool can_fail;      // false for the calls marked nofail
  uint8_t report;     // ErrorReport
  uint32_t error;     // the error a failure sets or returns by default
};

// A line is at most this long; its arguments end in "..." when they would
// leave less than kResultRoom for the result and the error.
const size_t kLineRoom = 4096;
const size_t kResultRoom = 96;

// One call going through the layer. Begin it, put its arguments, make or
// fail the call, give its result, put what it handed back, end it.
struct TraceCall {
  bool write;              // the trace is being written
  bool failed;             // the switch fails this call
  bool outs;               // " -> " written
  bool cut;                // the line reached its room
  uint32_t fail_error;     // the error the failed call sets or returns
  uint32_t error;          // the last error: before the call, then after it
  size_t used;
  size_t room;
  char text[kLineRoom];
};

// 0 not decided yet, 1 neither a trace nor a failure asked for, 2 on,
// 3 being decided. With nothing asked for, each wrapper costs one load, one
// test and a jump (Off); anything else goes to the wrapper's traced part,
// which decides at the first call (On).
extern int g_state;
bool Decide(const CallInfo *calls, int count);
inline bool Off() { return __builtin_expect(__atomic_load_n(&g_state, __ATOMIC_ACQUIRE) == 1, 1); }
inline bool On(const CallInfo *calls, int count) {
  int state = __atomic_load_n(&g_state, __ATOMIC_ACQUIRE);
  if (__builtin_expect(state == 1, 1)) return false;
  return state == 2 || Decide(calls, count);
}

// A value as the trace shows it: an integer or pointer as its bits, a
// value that 32 bits hold shown as those 32 bits.
template <class T>
inline uint64_t Bits(T value) {
  uint64_t bits;
  if constexpr (std::is_pointer<T>::value)
    bits = (uint64_t)(uintptr_t)value;
  else
    bits = (uint64_t)(int64_t)value;
  if ((uint64_t)(int64_t)(int32_t)bits == bits) bits &= 0xffffffffu;
  return bits;
}
// The value of type T whose 32 bits are VALUE, sign-extended (a failed
// CreateFileA's INVALID_HANDLE_VALUE from the table's -1).
template <class T>
inline T Make(int32_t value) {
  if constexpr (std::is_pointer<T>::value)
    return reinterpret_cast<T>((intptr_t)value);
  else
    return (T)value;
}

// Starts the call's line and decides whether the switch fails it.
void Begin(TraceCall *call, const CallInfo *calls, int index);
// Pieces of the line: literal text, a number or handle, a text (a null
// pointer or a resource number shown as a number), a text of LENGTH bytes
// (up to its NUL when LENGTH is negative), a text in an array of ROOM bytes
// (up to its NUL), bytes, a wide text, an identifier.
void Piece(TraceCall *call, const char *text);
void Value(TraceCall *call, uint64_t bits);
void Text(TraceCall *call, const char *text);
void TextLength(TraceCall *call, const char *text, long length);
void TextRoom(TraceCall *call, const char *text, size_t room);
void Bytes(TraceCall *call, const void *bytes, size_t size);
void Wide(TraceCall *call, const WCHAR *text, long length);
void Guid(TraceCall *call, const GUID *guid);
// Sets the last error of a failed call that reports it so.
void SetError(uint32_t error);
// Closes the arguments with the result (or "-") and the last error, read
// now; the call runs no deeper after it.
void Result(TraceCall *call, uint64_t bits);
void NoResult(TraceCall *call);
// Starts an item of what the call handed back: " -> NAME=" or " NAME=".
void Out(TraceCall *call, const char *name);
// Writes the line (with " failed" for a failed call) and gives the thread
// back the last error the call left.
void End(TraceCall *call);

// The system services the writer uses (host.cpp, windows.cpp).
namespace system {
// Reads WINSIM_TRACE and WINSIM_FAIL and takes both out of the environment,
// so that a program this one starts does not write into the same trace or
// fail the same call. Opens the trace; FAIL gets the switch's text ("" when
// not set). Returns whether the trace is written.
bool Start(char *fail, size_t fail_room);
void Write(const char *text, size_t length);
// The thread's word of the layer (its number and depth), 0 at first.
uintptr_t ThreadWord();
void SetThreadWord(uintptr_t word);
uint32_t GetError();
void SetError(uint32_t error);
void Pause();
// Says MESSAGE on the standard error and ends the process with exit code 2.
[[noreturn]] void Refuse(const char *message);
}  // namespace system

}  // namespace layer
