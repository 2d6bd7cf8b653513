// The call layer's writer and failure switch: one line for each call, made
// while the call runs and written when it returns, with one write so that
// the lines of two threads never mix. The writer keeps the thread's last
// error as the program left it: it reads the error before and after the
// call and gives it back after its own work.
#include "writer.h"

namespace layer {

int g_state = 0;

namespace {

unsigned long g_calls = 0;  // calls begun
long g_threads = 0;         // threads numbered

// The switch: fail the OCCURRENCE-th call of the function at INDEX (on
// THREAD, or any when 0) with ERROR. It holds a short list of such calls,
// so that a call reached only after a failure can be failed in its turn.
struct Failure {
  int index;
  long occurrence;
  long thread;
  uint32_t error;
  long seen;
};
const int kFailureRoom = 4;
Failure g_failures[kFailureRoom];
int g_failure_count = 0;
bool g_write = false;  // set once by Decide, before the state says 2

// The thread's word: its number in the bits above 16, its depth below.
const uintptr_t kDepthMask = 0xffff;

size_t Length(const char *text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

bool Same(const char *a, const char *b, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (a[i] != b[i]) return false;
  return b[length] == 0;
}

void Append(TraceCall *call, const char *piece, size_t length) {
  if (!call->write || call->cut) return;
  if (call->used + length > call->room) {
    length = call->room > call->used ? call->room - call->used : 0;
    call->cut = true;
  }
  for (size_t i = 0; i < length; i++) call->text[call->used + i] = piece[i];
  call->used += length;
  if (call->cut) {
    for (size_t i = 0; i < 3; i++) call->text[call->used + i] = '.';
    call->used += 3;
  }
}

// A number as hexadecimal, at least DIGITS digits.
void AppendHex(TraceCall *call, uint64_t value, int digits) {
  char piece[16];
  int n = 0;
  do {
    piece[15 - n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value || n < digits);
  Append(call, piece + 16 - n, (size_t)n);
}

void AppendDecimal(TraceCall *call, uint64_t value) {
  char piece[24];
  int n = 0;
  do {
    piece[23 - n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  Append(call, piece + 24 - n, (size_t)n);
}

// One character of a text: \\ \" \n \r \t, every other byte below 0x20,
// 0x7f and every byte from 0x80 up as \xNN, a wide character above 0xff as
// \uNNNN.
void AppendChar(TraceCall *call, unsigned value) {
  switch (value) {
    case '\n': Append(call, "\\n", 2); return;
    case '\r': Append(call, "\\r", 2); return;
    case '\t': Append(call, "\\t", 2); return;
    case '\\': Append(call, "\\\\", 2); return;
    case '"': Append(call, "\\\"", 2); return;
  }
  if (value >= 0x20 && value < 0x7f) {
    char c = (char)value;
    Append(call, &c, 1);
  } else if (value > 0xff) {
    Append(call, "\\u", 2);
    AppendHex(call, value & 0xffff, 4);
  } else {
    Append(call, "\\x", 2);
    AppendHex(call, value, 2);
  }
}

// Reads "dll.Function[#K][@T][:ERROR]" (one item of the list, up to its
// comma) against the table; refuses a text it cannot read, a call the table
// does not have and a call that cannot fail. SPEC is the whole list, for the
// message.
const char *ReadFailure(const char *spec, const char *item, const CallInfo *calls, int count) {
  char message[256];
  size_t used = 0;
  auto say = [&](const char *piece) {
    for (size_t i = 0; piece[i] && used + 1 < sizeof message; i++) message[used++] = piece[i];
    message[used] = 0;
  };
  auto refuse = [&](const char *why) {
    say("WINSIM_FAIL=");
    say(spec);
    say(": ");
    say(why);
    system::Refuse(message);
  };
  size_t name_length = 0;
  while (item[name_length] && item[name_length] != '#' && item[name_length] != '@' &&
         item[name_length] != ':' && item[name_length] != ',')
    name_length++;
  int index = -1;
  for (int i = 0; i < count; i++)
    if (Same(item, calls[i].name, name_length)) index = i;
  if (index < 0) refuse("not a call of the table (dll.Function, e.g. kernel32.CreateFileA)");
  if (!calls[index].can_fail) refuse("this call cannot fail (the table marks it nofail)");
  Failure failure = {index, 1, 0, calls[index].error, 0};
  const char *p = item + name_length;
  // A number: decimal, or hexadecimal after 0x.
  auto number = [&](uint64_t limit) -> uint64_t {
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    }
    uint64_t value = 0;
    int digits = 0;
    for (;; p++, digits++) {
      int digit = *p >= '0' && *p <= '9'   ? *p - '0'
                  : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                  : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                           : 99;
      if (digit >= base) break;
      value = value * base + digit;
      if (value > limit) refuse("a number is too large");
    }
    if (!digits) refuse("a number is missing (dll.Function[#K][@T][:ERROR])");
    return value;
  };
  if (*p == '#') {
    p++;
    failure.occurrence = (long)number(0x7fffffff);
    if (failure.occurrence == 0) refuse("occurrences count from 1");
  }
  if (*p == '@') {
    p++;
    failure.thread = (long)number(0x7fffffff);
    if (failure.thread == 0) refuse("threads count from 1");
  }
  if (*p == ':') {
    p++;
    failure.error = (uint32_t)number(0xffffffffu);
    if (calls[index].report == kErrorCode && failure.error == 0)
      refuse("a returned error of 0 is success");
    if (calls[index].report == kErrorHresult && !(failure.error & 0x80000000u))
      refuse("a failing HRESULT has its top bit set");
  }
  if (*p && *p != ',') refuse("cannot read it (dll.Function[#K][@T][:ERROR])");
  if (*p == ',' && !p[1]) refuse("the list ends in a comma");
  if (g_failure_count == kFailureRoom) refuse("at most 4 calls can be failed at once");
  g_failures[g_failure_count++] = failure;
  return *p ? p + 1 : p;
}

}  // namespace

bool Decide(const CallInfo *calls, int count) {
  int expected = 0;
  if (__atomic_compare_exchange_n(&g_state, &expected, 3, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    uint32_t error = system::GetError();
    char fail[256];
    bool write = system::Start(fail, sizeof fail);
    // A comma-separated list: each item fails one call.
    for (const char *item = fail; *item;) item = ReadFailure(fail, item, calls, count);
    g_write = write;
    system::SetError(error);
    __atomic_store_n(&g_state, write || fail[0] ? 2 : 1, __ATOMIC_RELEASE);
  }
  int state;
  while ((state = __atomic_load_n(&g_state, __ATOMIC_ACQUIRE)) == 3) system::Pause();
  return state == 2;
}

void Begin(TraceCall *call, const CallInfo *calls, int index) {
  call->error = system::GetError();
  uintptr_t word = system::ThreadWord();
  if (word == 0) word = (uintptr_t)__atomic_add_fetch(&g_threads, 1, __ATOMIC_RELAXED) << 16;
  long thread = (long)(word >> 16);
  unsigned long depth = word & kDepthMask;
  system::SetThreadWord(word + 1);
  unsigned long number = __atomic_add_fetch(&g_calls, 1, __ATOMIC_RELAXED);

  call->failed = false;
  for (int i = 0; i < g_failure_count; i++) {
    Failure &failure = g_failures[i];
    if (index == failure.index && (failure.thread == 0 || failure.thread == thread) &&
        __atomic_add_fetch(&failure.seen, 1, __ATOMIC_RELAXED) == failure.occurrence &&
        !call->failed) {
      call->failed = true;
      call->fail_error = failure.error;
    }
  }
  call->write = g_write;
  call->outs = false;
  call->cut = false;
  call->used = 0;
  call->room = sizeof call->text - kResultRoom;
  AppendDecimal(call, number);
  Append(call, " ", 1);
  AppendDecimal(call, (uint64_t)thread);
  Append(call, " ", 1);
  AppendDecimal(call, depth);
  Append(call, " ", 1);
  Piece(call, calls[index].name);
  Append(call, "(", 1);
  system::SetError(call->error);
}

void Piece(TraceCall *call, const char *text) { Append(call, text, Length(text)); }

void Value(TraceCall *call, uint64_t bits) { AppendHex(call, bits, 8); }

void Text(TraceCall *call, const char *text) {
  if ((uintptr_t)text < 0x10000)
    Value(call, (uintptr_t)text);
  else
    TextLength(call, text, -1);
}

void TextLength(TraceCall *call, const char *text, long length) {
  if (!call->write) return;
  if (!text) {
    Value(call, 0);
    return;
  }
  Append(call, "\"", 1);
  for (long i = 0; (length < 0 ? text[i] != 0 : i < length) && !call->cut; i++)
    AppendChar(call, (unsigned char)text[i]);
  Append(call, "\"", 1);
}

void TextRoom(TraceCall *call, const char *text, size_t room) {
  size_t length = 0;
  while (length < room && text[length]) length++;
  TextLength(call, text, (long)length);
}

void Bytes(TraceCall *call, const void *bytes, size_t size) {
  TextLength(call, (const char *)bytes, bytes ? (long)size : 0);
}

void Wide(TraceCall *call, const WCHAR *text, long length) {
  if (!call->write) return;
  if (!text) {
    Value(call, 0);
    return;
  }
  Append(call, "L\"", 2);
  for (long i = 0; (length < 0 ? text[i] != 0 : i < length) && !call->cut; i++)
    AppendChar(call, text[i]);
  Append(call, "\"", 1);
}

void Guid(TraceCall *call, const GUID *guid) {
  if (!call->write) return;
  if (!guid) {
    Value(call, 0);
    return;
  }
  Append(call, "{", 1);
  AppendHex(call, guid->Data1, 8);
  Append(call, "-", 1);
  AppendHex(call, guid->Data2, 4);
  Append(call, "-", 1);
  AppendHex(call, guid->Data3, 4);
  Append(call, "-", 1);
  for (int i = 0; i < 8; i++) {
    if (i == 2) Append(call, "-", 1);
    AppendHex(call, guid->Data4[i], 2);
  }
  Append(call, "}", 1);
}

void SetError(uint32_t error) { system::SetError(error); }

namespace {
void Close(TraceCall *call, const uint64_t *bits) {
  call->error = system::GetError();
  system::SetThreadWord(system::ThreadWord() - 1);
  if (!call->write) return;
  // The result and the error always fit: the arguments left room for them.
  call->cut = false;
  call->room = sizeof call->text - 16;
  Append(call, ") = ", 4);
  if (bits)
    Value(call, *bits);
  else
    Append(call, "-", 1);
  Append(call, " error ", 7);
  AppendDecimal(call, call->error);
}
}  // namespace

void Result(TraceCall *call, uint64_t bits) { Close(call, &bits); }

void NoResult(TraceCall *call) { Close(call, nullptr); }

void Out(TraceCall *call, const char *name) {
  Append(call, call->outs ? " " : " -> ", call->outs ? 1 : 4);
  call->outs = true;
  Piece(call, name);
  Append(call, "=", 1);
}

void End(TraceCall *call) {
  if (call->write) {
    // Close left room for the mark and the end of the line.
    call->cut = false;
    call->room = sizeof call->text - 1;
    if (call->failed) Append(call, " failed", 7);
    call->text[call->used++] = '\n';
    system::Write(call->text, call->used);
  }
  system::SetError(call->error);
}

}  // namespace layer
