// The call trace's writer: one line for each call that the program makes
// into winsim, composed while the call runs and written when it returns.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "winsim.h"

namespace winsim {

// One traced call. Begin it, add its arguments in order, run the call,
// then end it with its result (or without one).
struct TraceCall {
  bool on;                   // the trace is being written
  unsigned long number;      // the order in which the calls began
  int thread;                // 1 for the first thread that calls, 2 ...
  int depth;                 // calls of the program already running on this thread
  unsigned long error_sets;  // the thread's count of last-error settings at the start
  int arguments;
  size_t used;
  bool cut;
  char text[2048];
};

// Whether the trace is written: decided at the first call the program makes
// (TraceDecide opens the file then), read with one load after that. Each
// traced function begins with
//   if (!TraceOn()) return Call(arguments);
// so that with no trace the call costs one test and a jump.
extern std::atomic<int> g_trace_state;  // 0 not decided yet, 1 not written, 2 written
bool TraceDecide();
inline bool TraceOn() {
  int state = g_trace_state.load(std::memory_order_acquire);
  if (__builtin_expect(state == 1, 1)) return false;
  return state == 2 || TraceDecide();
}

void TraceBegin(TraceCall *call, const char *name);
// A 32-bit number (flags, sizes, counts, colours, messages), as 8 hex digits.
void TraceNumber(TraceCall *call, uint32_t value);
// A handle or pointer, in hex: its 32 bits when it has no more.
void TracePointer(TraceCall *call, const void *value);
// A text the program passes: quoted, escaped as in the transcript; a null
// pointer or a resource number (below 0x10000) as a number.
void TraceText(TraceCall *call, const char *text);
// The first LENGTH characters of a text that need not end in NUL.
void TraceTextLength(TraceCall *call, const char *text, size_t length);
void TraceWideText(TraceCall *call, const WCHAR *text);
// An identifier of a class or interface, as {xxxxxxxx-xxxx-...}.
void TraceGuid(TraceCall *call, const GUID *guid);

// End the call: write its line with the result, and the last error when
// the call set it.
void TraceResult(TraceCall *call, uint32_t result);
void TracePointerResult(TraceCall *call, const void *result);
void TraceNoResult(TraceCall *call);
// A call that does not return (ExitProcess, _endthread): its line is
// written before it runs.
void TraceFinal(TraceCall *call);

}  // namespace winsim
