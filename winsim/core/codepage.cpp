#include "core/codepage.h"

#include <stdio.h>

namespace winsim {

namespace {

// Bytes 0x80..0x9F; the rest of the code page is Latin-1.
const WCHAR kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string *out, unsigned c) {
  if (c < 0x80) {
    *out += (char)c;
  } else if (c < 0x800) {
    *out += (char)(0xC0 | c >> 6);
    *out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += (char)(0xE0 | c >> 12);
    *out += (char)(0x80 | (c >> 6 & 0x3F));
    *out += (char)(0x80 | (c & 0x3F));
  } else {
    *out += (char)(0xF0 | c >> 18);
    *out += (char)(0x80 | (c >> 12 & 0x3F));
    *out += (char)(0x80 | (c >> 6 & 0x3F));
    *out += (char)(0x80 | (c & 0x3F));
  }
}

// The character that starts at TEXT[*at], moving *at past it; kNotUtf8
// for a byte that starts no character of well-formed UTF-8 (overlong
// forms and surrogates included).
unsigned NextUtf8(std::string_view text, size_t *at) {
  unsigned char first = (unsigned char)text[*at];
  size_t length = first < 0x80         ? 1
                  : (first >> 5) == 6  ? 2
                  : (first >> 4) == 14 ? 3
                  : (first >> 3) == 30 ? 4
                                       : 0;
  if (length == 0 || *at + length > text.size()) return kNotUtf8;
  unsigned code = length == 1 ? first : first & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    unsigned char next = (unsigned char)text[*at + i];
    if ((next & 0xC0) != 0x80) return kNotUtf8;
    code = code << 6 | (next & 0x3F);
  }
  static const unsigned kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
    return kNotUtf8;
  *at += length;
  return code;
}

}  // namespace

WCHAR AnsiToWide(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : (WCHAR)byte;
}

bool WideToAnsi(unsigned code, char *byte) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    *byte = (char)code;
    return true;
  }
  for (int i = 0; i < 32; i++) {
    if (kHigh[i] == code) {
      *byte = (char)(0x80 + i);
      return true;
    }
  }
  return false;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (unsigned char byte : text) AppendUtf8(&out, AnsiToWide(byte));
  return out;
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();)
    if (NextUtf8(text, &at) == kNotUtf8) return false;
  return true;
}

bool Utf8ToAnsi(std::string_view text, std::string *ansi, unsigned *code) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned c = NextUtf8(text, &at);
    char byte = 0;
    if (c == kNotUtf8 || !WideToAnsi(c, &byte)) {
      *code = c;
      return false;
    }
    out += byte;
  }
  *ansi = std::move(out);
  return true;
}

std::string MissingCharacter(unsigned code) {
  if (code == kNotUtf8) return "bytes that are not UTF-8";
  std::string character;
  AppendUtf8(&character, code);
  char number[16];
  snprintf(number, sizeof number, "U+%04X", code);
  return "the character '" + character + "' (" + number +
         "), which the machine's code page, Windows-1252, lacks";
}

}  // namespace winsim
