// The machine's ANSI code page, Windows-1252: every text of the machine
// (names of files, registry keys and values, window and box texts) is
// kept in it, and every text that goes to a person or comes from one is
// UTF-8. The conversions between them are made here and nowhere else.
#pragma once
#include <string>
#include <string_view>

#include "winsim/types.h"

namespace winsim {

// The Unicode character of a byte of the code page. The five bytes that
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for
// the control characters of the same number, as Windows converts them.
WCHAR AnsiToWide(unsigned char byte);
// The byte of the code page for the Unicode character CODE; false when the
// code page has none.
bool WideToAnsi(unsigned code, char *byte);

// TEXT, bytes of the code page, in UTF-8.
std::string AnsiToUtf8(std::string_view text);

// Whether TEXT is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// TEXT, UTF-8, in the code page. False when it cannot be: *code is then
// the first character the code page lacks, or kNotUtf8 when TEXT is not
// UTF-8 at all.
inline constexpr unsigned kNotUtf8 = 0xFFFFFFFF;
bool Utf8ToAnsi(std::string_view text, std::string *ansi, unsigned *code);

// Why a UTF-8 text has no form in the code page, from the CODE that
// Utf8ToAnsi gave, for a message: "the character 'Ł' (U+0141), which the
// machine's code page, Windows-1252, lacks" or "bytes that are not UTF-8".
std::string MissingCharacter(unsigned code);

}  // namespace winsim
