// Composing texts whole into fixed rooms, and reading decimal numbers.
#pragma once
#include "platform.h"

// Writes FORMAT into OUT, each "%s" replaced by the next text argument and
// "%%" by "%". Returns 1 when the whole text fits in ROOM bytes with its
// terminator; otherwise OUT is left empty and the result is 0, so that no
// text is ever used cut short.
int ComposeText(char *out, size_t room, const char *format, ...);
int ComposeTextV(char *out, size_t room, const char *format, va_list args);
// Copies SOURCE into OUT with room ROOM, cutting it to ROOM - 1 characters.
void CopyBounded(char *out, size_t room, const char *source);
// Reads a decimal number as the run-time library's text-to-integer
// conversion does: leading white space, one optional sign, digits up to the
// first non-digit; no digits give 0; the value wraps around in 32 bits.
LONG DecimalTextToLong(const char *text);
