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
// around it and without one pair of matching quotation marks (" or ')
// around it. Lines end at CR or LF; lines that begin with ";" are comments.
// Returns false when the section or the key is missing.
bool ProfileLookup(const std::string &content, const char *section, const char *key,
                   std::string *value);

// Copies TEXT into DESTINATION of SIZE bytes as the profile reader returns a
// value: cut to SIZE - 1 characters and terminated. Returns the number of
// characters copied. SIZE 0 writes nothing.
DWORD ProfileCopyValue(const std::string &text, char *destination, DWORD size);

}  // namespace winsim
