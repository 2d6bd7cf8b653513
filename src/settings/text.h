// Composing texts whole into fixed rooms, and reading decimal numbers.
#pragma once
#include "platform.h"

// Writes FORMAT into OUT, each "%s" replaced by the next text argument and
// "%%" by "%". Returns 1 when the whole text fits in ROOM bytes with its
// terminator; otherwise OUT is left empty and the result is 0, so that no
// text is ever used cut short.
int ComposeText(char *out, size_t room, const char *format, ...);
int ComposeTextV(char *out, size_t room, const char *format, va_list args);

// A name that can stand as one component of a path or a registry key path:
// not empty, no "\", "/" or ":", and not made of dots and blanks alone
// ("." and ".." name the folder itself and the one above it, and Windows
// trims trailing dots and blanks, so "..." or " " would come to the same).
// Such a name can neither name the folder or key it is joined to nor lead
// out of it.
int IsNameComponent(const char *name);
// As ComposeText, for a file or folder path: the first "%s" takes a
// directory, which must not be empty (the path would then start at the root
// of the current drive); each further "%s" takes a name component. A text
// that is not sound where it goes makes the result 0 and OUT empty, as one
// that does not fit.
int ComposePath(char *out, size_t room, const char *format, ...);
// As ComposeText, for a registry key path: every "%s" takes a name
// component, so the key is never the parent of the one meant.
int ComposeKeyPath(char *out, size_t room, const char *format, ...);
// Copies SOURCE into OUT with room ROOM, cutting it to ROOM - 1 characters.
void CopyBounded(char *out, size_t room, const char *source);
// Reads a decimal number as the run-time library's text-to-integer
// conversion does: leading white space, one optional sign, digits up to the
// first non-digit; no digits give 0; the value wraps around in 32 bits.
LONG DecimalTextToLong(const char *text);
