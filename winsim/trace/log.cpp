// The call trace's writer. WINSIM_TRACE=FILE asks for it: the file is made
// anew at the first call the program makes, and the variable is taken out
// of the process's environment then, so that a program this one starts
// writes no trace into the same file. Each line is written with one
// write() to a file opened for appending, so the lines of two threads never
// mix.
#include "trace/log.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/machine.h"

namespace winsim {

namespace {

std::once_flag g_open_once;
int g_file = -1;
std::atomic<unsigned long> g_calls{0};
std::atomic<int> g_threads{0};
thread_local int t_thread = 0;
thread_local int t_depth = 0;

void OpenTrace() {
  const char *name = getenv("WINSIM_TRACE");
  if (!name || !*name) return;
  g_file = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (g_file < 0) fprintf(stderr, "winsim: cannot write the call trace %s\n", name);
  unsetenv("WINSIM_TRACE");
}

void Append(TraceCall *call, const char *piece, size_t length) {
  if (call->cut) return;
  // Room is kept for the result, the error and the end of the line.
  const size_t room = sizeof call->text - 64;
  if (call->used + length > room) {
    length = room > call->used ? room - call->used : 0;
    call->cut = true;
  }
  memcpy(call->text + call->used, piece, length);
  call->used += length;
  if (call->cut) {
    memcpy(call->text + call->used, "...", 3);
    call->used += 3;
  }
}

void AppendString(TraceCall *call, const char *piece) { Append(call, piece, strlen(piece)); }

void Separate(TraceCall *call) {
  if (call->arguments++ > 0) Append(call, ",", 1);
}

void AppendChar(TraceCall *call, unsigned value) {
  char piece[8];
  switch (value) {
    case '\n': AppendString(call, "\\n"); return;
    case '\r': AppendString(call, "\\r"); return;
    case '\t': AppendString(call, "\\t"); return;
    case '\\': AppendString(call, "\\\\"); return;
    case '"': AppendString(call, "\\\""); return;
  }
  if (value < 0x20 || value == 0x7f) {
    snprintf(piece, sizeof piece, "\\x%02x", value);
  } else if (value > 0xff) {
    snprintf(piece, sizeof piece, "\\u%04x", value & 0xffff);
  } else {
    piece[0] = (char)value;
    piece[1] = 0;
  }
  AppendString(call, piece);
}

void Finish(TraceCall *call, const char *result) {
  t_depth--;
  AppendString(call, ")");
  // The result and error always fit: Append keeps room for them.
  size_t left = sizeof call->text - call->used;
  int n = 0;
  if (result) n = snprintf(call->text + call->used, left, " = %s", result);
  if (LastErrorSets() != call->error_sets && n >= 0 && (size_t)n < left)
    n += snprintf(call->text + call->used + n, left - n, " error %lu",
                  (unsigned long)GetLastError());
  if (n > 0 && (size_t)n < left) call->used += n;
  call->text[call->used++] = '\n';
  ssize_t written = write(g_file, call->text, call->used);
  (void)written;
}

}  // namespace

std::atomic<int> g_trace_state{0};

bool TraceDecide() {
  std::call_once(g_open_once, OpenTrace);
  bool on = g_file >= 0;
  g_trace_state.store(on ? 2 : 1, std::memory_order_release);
  return on;
}

void TraceBegin(TraceCall *call, const char *name) {
  call->on = TraceOn();
  if (!call->on) return;
  if (t_thread == 0) t_thread = ++g_threads;
  call->number = ++g_calls;
  call->thread = t_thread;
  call->depth = t_depth++;
  call->error_sets = LastErrorSets();
  call->arguments = 0;
  call->used = 0;
  call->cut = false;
  int n = snprintf(call->text, sizeof call->text, "%lu %d %d %s(", call->number, call->thread,
                   call->depth, name);
  call->used = n > 0 && (size_t)n < sizeof call->text ? (size_t)n : 0;
}

void TraceNumber(TraceCall *call, uint32_t value) {
  if (!call->on) return;
  char piece[16];
  snprintf(piece, sizeof piece, "%08x", value);
  Separate(call);
  AppendString(call, piece);
}

void TracePointer(TraceCall *call, const void *value) {
  if (!call->on) return;
  char piece[24];
  uint64_t bits = (uint64_t)(uintptr_t)value;
  // A value that a 32-bit Windows keeps in 32 bits (a predefined key such
  // as 0x80000002, sign-extended here) is shown as those 32 bits.
  if ((uint64_t)(int64_t)(int32_t)bits == bits) bits &= 0xffffffffu;
  snprintf(piece, sizeof piece, "%08llx", (unsigned long long)bits);
  Separate(call);
  AppendString(call, piece);
}

void TraceText(TraceCall *call, const char *text) {
  if (!call->on) return;
  if ((uintptr_t)text < 0x10000) {
    TraceNumber(call, (uint32_t)(uintptr_t)text);
    return;
  }
  TraceTextLength(call, text, strlen(text));
}

void TraceTextLength(TraceCall *call, const char *text, size_t length) {
  if (!call->on) return;
  if (!text) {
    TraceNumber(call, 0);
    return;
  }
  Separate(call);
  AppendString(call, "\"");
  for (size_t i = 0; i < length && !call->cut; i++) AppendChar(call, (unsigned char)text[i]);
  AppendString(call, "\"");
}

void TraceWideText(TraceCall *call, const WCHAR *text) {
  if (!call->on) return;
  if (!text) {
    TraceNumber(call, 0);
    return;
  }
  Separate(call);
  AppendString(call, "L\"");
  for (size_t i = 0; text[i] && !call->cut; i++) AppendChar(call, text[i]);
  AppendString(call, "\"");
}

void TraceGuid(TraceCall *call, const GUID *guid) {
  if (!call->on) return;
  if (!guid) {
    TraceNumber(call, 0);
    return;
  }
  char piece[48];
  snprintf(piece, sizeof piece, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
           (unsigned)guid->Data1, guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
           guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6],
           guid->Data4[7]);
  Separate(call);
  AppendString(call, piece);
}

void TraceResult(TraceCall *call, uint32_t result) {
  if (!call->on) return;
  char piece[16];
  snprintf(piece, sizeof piece, "%08x", result);
  Finish(call, piece);
}

void TracePointerResult(TraceCall *call, const void *result) {
  if (!call->on) return;
  uint64_t bits = (uint64_t)(uintptr_t)result;
  if ((uint64_t)(int64_t)(int32_t)bits == bits) bits &= 0xffffffffu;
  char piece[24];
  snprintf(piece, sizeof piece, "%08llx", (unsigned long long)bits);
  Finish(call, piece);
}

void TraceNoResult(TraceCall *call) {
  if (!call->on) return;
  Finish(call, nullptr);
}

void TraceFinal(TraceCall *call) {
  if (!call->on) return;
  Finish(call, nullptr);
}

}  // namespace winsim
