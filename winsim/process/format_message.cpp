// FormatMessageA over the machine's own message table: texts for the error
// codes the machine produces, written for winsim, each ending in a line
// break as system messages do.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "winsim/kernel.h"
#include "winsim/services.h"

namespace {

struct Message {
  DWORD code;
  const char *text;
};

// Sorted by code.
const Message kMessages[] = {
    {0, "The operation completed without an error.\r\n"},
    {1, "The object does not support the function that was asked of it.\r\n"},
    {2, "No file exists at the path given.\r\n"},
    {3, "A folder named in the path does not exist.\r\n"},
    {4, "Too many files are open at the same time.\r\n"},
    {5, "The rights needed for this operation are missing.\r\n"},
    {6, "The handle does not stand for an open object of the right kind.\r\n"},
    {8, "Memory ran short; the command could not be carried out.\r\n"},
    {11, "The program image is in a form that cannot be loaded.\r\n"},
    {13, "The data passed in is not valid.\r\n"},
    {14, "Memory ran out before the operation could finish.\r\n"},
    {15, "There is no drive with that letter.\r\n"},
    {16, "The current folder of a program cannot be removed.\r\n"},
    {18, "No further files match.\r\n"},
    {19, "The medium does not allow writing.\r\n"},
    {21, "The drive is not ready.\r\n"},
    {32, "Another process has this file open and does not share it for this use.\r\n"},
    {38, "Reading went past the end of the file.\r\n"},
    {50, "This kind of request is not supported.\r\n"},
    {80, "A file of this name is there already.\r\n"},
    {87, "One of the values passed to the function is not acceptable.\r\n"},
    {112, "The disk has no room left.\r\n"},
    {120, "This function is not available on this system.\r\n"},
    {122, "The buffer passed in is too small for the result.\r\n"},
    {123, "The name is not well formed as a file, folder or volume name.\r\n"},
    {126, "A module that was asked for cannot be found.\r\n"},
    {145, "The folder still holds files or folders.\r\n"},
    {161, "The path is not valid.\r\n"},
    {183, "Something of that name exists already, so it cannot be created.\r\n"},
    {193, "%1 is not a program image that this system can run.\r\n"},
    {206, "The name or the whole path is longer than allowed.\r\n"},
    {234, "There is more data than the buffer can take.\r\n"},
    {259, "There are no more entries.\r\n"},
    {267, "The folder name is not valid.\r\n"},
    {317, "There is no text for message number 0x%1 in the message table of %2.\r\n"},
    {998, "The memory given cannot be read or written as the call needs.\r\n"},
    {1004, "The flags passed in are not valid.\r\n"},
    {1009, "The registry's stored data is damaged.\r\n"},
    {1010, "The registry key is not valid.\r\n"},
    {1011, "The registry key cannot be opened.\r\n"},
    {1012, "The registry key cannot be read.\r\n"},
    {1013, "The registry key cannot be written.\r\n"},
    {1018, "The registry key was deleted; nothing more can be done with it.\r\n"},
    {1051, "Services that depend on this one are running, so it cannot be stopped.\r\n"},
    {1052, "This service does not take the control that was sent to it.\r\n"},
    {1053, "The service did not answer its start or control request in time.\r\n"},
    {1056, "The service was started before and is running now.\r\n"},
    {1057, "The account named for the service is not valid.\r\n"},
    {1058, "The service is disabled and cannot be started.\r\n"},
    {1059, "The dependencies given would make services wait for one another in a circle.\r\n"},
    {1060, "No service of that name is installed.\r\n"},
    {1061, "The service cannot take control requests in its present state.\r\n"},
    {1062, "The service is not running.\r\n"},
    {1065, "There is no service database of that name.\r\n"},
    {1072, "The service is marked for deletion; it goes when it has stopped and every "
           "handle to it is closed.\r\n"},
    {1073, "A service of that name is installed already.\r\n"},
    {1077, "The service has not been started since the system started.\r\n"},
    {1078, "That name is taken already, as the name or the display name of another "
           "service.\r\n"},
    {1114, "The start-up routine of a loaded module reported failure.\r\n"},
    {1400, "The window handle is not valid.\r\n"},
    {1407, "No window class of that name can be found.\r\n"},
    {1410, "A window class of that name is registered already.\r\n"},
    {1411, "The window class does not exist.\r\n"},
    {1722, "The computer named cannot be reached.\r\n"},
    {1780, "A pointer that the call needs was not given.\r\n"},
    {1812, "The image file has no resources.\r\n"},
    {1813, "The image file has no resources of that type.\r\n"},
    {1814, "The image file has no resource of that name.\r\n"},
    {1815, "The image file has no resource in that language.\r\n"},
};

const char *FindMessage(DWORD code) {
  size_t low = 0, high = sizeof kMessages / sizeof kMessages[0];
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (kMessages[mid].code == code) return kMessages[mid].text;
    if (kMessages[mid].code < code)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

// The table holds one language, English, which also answers for the
// neutral and the user's and system's default languages.
bool LanguageKnown(DWORD language) {
  WORD primary = PRIMARYLANGID(language);
  return language <= 0xFFFF && (primary == LANG_NEUTRAL || primary == LANG_ENGLISH);
}

// Fetches insert NUMBER (from 1) as a pointer-sized value.
uintptr_t InsertValue(DWORD flags, va_list *arguments, int number) {
  if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) return ((const uintptr_t *)arguments)[number - 1];
  va_list copy;
  va_copy(copy, *arguments);
  uintptr_t value = 0;
  for (int i = 0; i < number; i++) value = va_arg(copy, uintptr_t);
  va_end(copy);
  return value;
}

// A printf conversion of the "%1!...!" kind: flags, width, precision, a
// length and one of the conversions below. "*" widths are not taken.
bool FormatOne(const std::string &directive, uintptr_t value, std::string *out) {
  size_t i = 0;
  while (i < directive.size() && strchr("-+ #0", directive[i])) i++;
  while (i < directive.size() && isdigit((unsigned char)directive[i])) i++;
  if (i < directive.size() && directive[i] == '.') {
    i++;
    while (i < directive.size() && isdigit((unsigned char)directive[i])) i++;
  }
  std::string flags_width = directive.substr(0, i);
  std::string length;
  if (directive.compare(i, 3, "I64") == 0) {
    length = "ll";
    i += 3;
  } else if (directive.compare(i, 2, "ll") == 0) {
    length = "ll";
    i += 2;
  } else if (i < directive.size() && (directive[i] == 'l' || directive[i] == 'h')) {
    length = directive[i] == 'h' ? "h" : "l";
    i++;
  }
  if (i + 1 != directive.size()) return false;
  char conversion = directive[i];
  char piece[512];
  std::string format = "%" + flags_width;
  int n;
  switch (conversion) {
    case 's': {
      const char *text = value ? (const char *)value : "(null)";
      n = snprintf(nullptr, 0, (format + "s").c_str(), text);
      if (n < 0) return false;
      std::string whole((size_t)n + 1, '\0');
      snprintf(&whole[0], whole.size(), (format + "s").c_str(), text);
      whole.resize((size_t)n);
      *out += whole;
      return true;
    }
    case 'c':
      n = snprintf(piece, sizeof piece, (format + "c").c_str(), (int)(unsigned char)value);
      break;
    case 'd':
    case 'i':
      if (length == "ll")
        n = snprintf(piece, sizeof piece, (format + "lld").c_str(), (long long)value);
      else if (length == "h")
        n = snprintf(piece, sizeof piece, (format + "d").c_str(), (int)(short)value);
      else
        n = snprintf(piece, sizeof piece, (format + "d").c_str(), (int)(int32_t)value);
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      std::string conv(1, conversion);
      if (length == "ll")
        n = snprintf(piece, sizeof piece, (format + "ll" + conv).c_str(), (unsigned long long)value);
      else if (length == "h")
        n = snprintf(piece, sizeof piece, (format + conv).c_str(), (unsigned)(WORD)value);
      else
        n = snprintf(piece, sizeof piece, (format + conv).c_str(), (unsigned)(DWORD)value);
      break;
    }
    case 'p':
      n = snprintf(piece, sizeof piece, (format + "p").c_str(), (void *)value);
      break;
    default:
      return false;
  }
  if (n < 0 || (size_t)n >= sizeof piece) return false;  // a width beyond any message
  *out += piece;
  return true;
}

// Breaks the lines of TEXT at blanks so that none is longer than WIDTH.
std::string WrapLines(const std::string &text, size_t width) {
  std::string out;
  size_t line_start = 0;  // in out
  for (char c : text) {
    out += c;
    if (c == '\n') {
      line_start = out.size();
      continue;
    }
    if (out.size() - line_start > width) {
      size_t blank = out.rfind(' ', out.size() - 1);
      if (blank != std::string::npos && blank >= line_start) {
        out.replace(blank, 1, "\r\n");
        line_start = blank + 2;
      }
    }
  }
  return out;
}

}  // namespace

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                            LPSTR buffer, DWORD size, va_list *arguments) {
  const DWORD from = flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE |
                              FORMAT_MESSAGE_FROM_SYSTEM);
  // Allocating the buffer would need LocalFree, which this machine does not
  // offer; the setup program passes buffers of its own.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  if (from == 0 || ((flags & FORMAT_MESSAGE_FROM_STRING) && from != FORMAT_MESSAGE_FROM_STRING) ||
      !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *text = nullptr;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    text = (const char *)source;
    if (!text) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    // The modules of this machine carry no message tables of their own, so
    // a module is searched in vain; the system's table may follow.
    if ((flags & FORMAT_MESSAGE_FROM_HMODULE) && !(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return 0;
    }
    if (!LanguageKnown(language_id)) {
      SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
      return 0;
    }
    text = FindMessage(message_id);
    if (!text) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
  }

  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool inserts = !(flags & FORMAT_MESSAGE_IGNORE_INSERTS);
  std::string out;
  for (const char *p = text; *p; p++) {
    // Under a width the text's own line breaks are blanks; only %n breaks.
    if (width != 0 && (*p == '\r' || *p == '\n')) {
      if (*p == '\r' && p[1] == '\n') p++;
      out += ' ';
      continue;
    }
    if (*p != '%' || !inserts) {
      out += *p;
      continue;
    }
    char c = *++p;
    if (c == 0) break;
    if (c == '0') break;  // the end, without a line break
    if (c == 'n') {
      out += "\r\n";
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else if (c >= '1' && c <= '9') {
      int number = c - '0';
      if (p[1] >= '0' && p[1] <= '9') number = number * 10 + (*++p - '0');
      std::string directive = "s";
      if (p[1] == '!') {
        const char *end = strchr(p + 2, '!');
        if (!end) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        directive.assign(p + 2, (size_t)(end - p - 2));
        p = end;
      }
      if (!arguments) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      if (!FormatOne(directive, InsertValue(flags, arguments, number), &out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
    } else {
      out += c;  // "%%", "%.", "%!", "% " and the like give the character
    }
  }
  if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) out = WrapLines(out, width);

  if (out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, out.c_str(), out.size() + 1);
  return (DWORD)out.size();
}
