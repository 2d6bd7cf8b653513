#include "settings/text.h"

// Measures first and writes only a text that fits, so that nothing of a
// text too long for its room is ever written.
int ComposeTextV(char *out, size_t room, const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  size_t length = 0;
  for (const char *f = format; *f; f++) {
    if (f[0] == '%' && f[1] == 's') {
      length += strlen(va_arg(measure, const char *));
      f++;
    } else {
      if (f[0] == '%' && f[1] == '%') f++;
      length++;
    }
  }
  va_end(measure);
  if (length >= room) {
    if (room > 0) out[0] = 0;
    return 0;
  }
  char *p = out;
  for (const char *f = format; *f; f++) {
    if (f[0] == '%' && f[1] == 's') {
      const char *piece = va_arg(args, const char *);
      size_t piece_length = strlen(piece);
      memcpy(p, piece, piece_length);
      p += piece_length;
      f++;
    } else {
      if (f[0] == '%' && f[1] == '%') f++;
      *p++ = *f;
    }
  }
  *p = 0;
  return 1;
}

int ComposeText(char *out, size_t room, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int whole = ComposeTextV(out, room, format, args);
  va_end(args);
  return whole;
}

void CopyBounded(char *out, size_t room, const char *source) {
  size_t length = strlen(source);
  if (length > room - 1) length = room - 1;
  memcpy(out, source, length);
  out[length] = 0;
}

LONG DecimalTextToLong(const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  int negative = 0;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    p++;
  }
  DWORD value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + (DWORD)(*p - '0');
    p++;
  }
  if (negative) value = 0u - value;
  return (LONG)value;
}
