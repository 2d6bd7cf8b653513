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

int IsNameComponent(const char *name) {
  int named = 0;  // a character other than a dot or a blank seen
  // By characters: the second byte of a double-byte character may have the
  // code of a backslash without being one. Only a byte from 128 up can begin
  // such a character, so a name in plain ASCII is read byte by byte.
  for (const char *p = name; *p; p = (unsigned char)*p >= 0x80 ? CharNextA(p) : p + 1) {
    if (*p == '\\' || *p == '/' || *p == ':') return 0;
    if (*p != '.' && *p != ' ') named = 1;
  }
  return named;  // 0 when empty, or dots and blanks alone
}

namespace {

// Whether each text that FORMAT puts in is sound there: the first a
// non-empty directory when FIRST_IS_DIRECTORY, every other a name component.
int PiecesAreSound(const char *format, va_list args, int first_is_directory) {
  va_list pieces;
  va_copy(pieces, args);
  int sound = 1;
  int first = 1;
  for (const char *f = format; *f && sound; f++) {
    if (f[0] == '%' && f[1] == 's') {
      const char *piece = va_arg(pieces, const char *);
      if (first && first_is_directory)
        sound = piece[0] != 0;
      else
        sound = IsNameComponent(piece);
      first = 0;
      f++;
    } else if (f[0] == '%' && f[1] == '%') {
      f++;
    }
  }
  va_end(pieces);
  return sound;
}

int ComposeChecked(char *out, size_t room, const char *format, va_list args,
                   int first_is_directory) {
  if (!PiecesAreSound(format, args, first_is_directory)) {
    if (room > 0) out[0] = 0;
    return 0;
  }
  return ComposeTextV(out, room, format, args);
}

}  // namespace

int ComposePath(char *out, size_t room, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int whole = ComposeChecked(out, room, format, args, 1);
  va_end(args);
  return whole;
}

int ComposeKeyPath(char *out, size_t room, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int whole = ComposeChecked(out, room, format, args, 0);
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
