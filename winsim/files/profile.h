// The profile (INI) reader behind GetPrivateProfileStringA, over a text so
// that it can be driven without a machine.
#pragma once
#include <string>

#include "winsim/types.h"

namespace winsim {

// Looks KEY up in SECTION of the profile text CONTENT. Section and key are
// matched without regard to case and with surrounding blanks ignored; the
// first section of that name is the one searched, and in it the first line
// of that key. The value is the text after the first "=", without blanks
// around it, as the file has it (quotation marks around it are taken off
// by ProfileCopyValue). Lines end at CR or LF; lines that begin with ";"
// are comments. Returns false when the section or the key is missing.
bool ProfileLookup(const std::string &content, const char *section, const char *key,
                   std::string *value);

// TEXT without one pair of matching quotation marks (" or ') around it.
std::string ProfileUnquoted(const std::string &text);

// Copies TEXT, a value as the file has it, into DESTINATION of SIZE bytes as
// the profile reader returns it: without one pair of matching quotation
// marks around it, cut to SIZE - 1 characters and terminated. A quoted
// value is cut with its closing mark still counted, and when that mark is
// what the cut leaves out, one character more comes off: a quoted value of
// exactly SIZE - 1 characters arrives with SIZE - 2. Returns the number of
// characters copied. SIZE 0 writes nothing.
DWORD ProfileCopyValue(const std::string &text, char *destination, DWORD size);

}  // namespace winsim
