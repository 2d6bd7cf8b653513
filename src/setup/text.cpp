#include "setup/setup.h"

int ComposeTextV(char *out, size_t room, const char *format, va_list args) {
  size_t length = 0;
  for (const char *f = format; *f; f++) {
    const char *piece = f;
    size_t piece_length = 1;
    if (f[0] == '%' && f[1] == 's') {
      piece = va_arg(args, const char *);
      piece_length = strlen(piece);
      f++;
    } else if (f[0] == '%' && f[1] == '%') {
      f++;
    }
    if (piece_length >= room - length) {
      if (room > 0) out[0] = 0;
      return 0;
    }
    memcpy(out + length, piece, piece_length);
    length += piece_length;
  }
  if (room == 0) return 0;
  out[length] = 0;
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
