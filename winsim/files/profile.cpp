// The profile (INI) reader: GetPrivateProfileStringA and the text parser
// behind it.
#include "files/profile.h"

#include <string.h>

#include <string>

#include "core/machine.h"
#include "files/files_internal.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The part of [begin, end) without blanks at either end.
void TrimRange(const char *&begin, const char *&end) {
  while (begin < end && IsBlank(*begin)) begin++;
  while (end > begin && IsBlank(end[-1])) end--;
}

std::string Trimmed(const char *text) {
  const char *begin = text, *end = text + strlen(text);
  TrimRange(begin, end);
  return std::string(begin, end);
}

bool SameName(const char *begin, const char *end, const std::string &name) {
  return EqualNoCase(std::string(begin, end), name);
}

// One pair of matching quotation marks around a text is taken off.
std::string Unquoted(const char *begin, const char *end) {
  if (end - begin >= 2 && (*begin == '"' || *begin == '\'') && end[-1] == *begin)
    return std::string(begin + 1, end - 1);
  return std::string(begin, end);
}

}  // namespace

bool ProfileLookup(const std::string &content, const char *section, const char *key,
                   std::string *value) {
  if (!section || !key) return false;
  std::string wanted_section = Trimmed(section);
  std::string wanted_key = Trimmed(key);
  // Lines before the first section header belong to a section without a name.
  bool in_section = wanted_section.empty();
  bool section_seen = in_section;
  const char *p = content.data();
  const char *stop = p + content.size();
  while (p < stop) {
    const char *line = p;
    while (p < stop && *p != '\n' && *p != '\r') p++;
    const char *line_end = p;
    if (p < stop) p++;
    TrimRange(line, line_end);
    if (line == line_end || *line == ';') continue;
    if (*line == '[') {
      const char *close = (const char *)memchr(line, ']', (size_t)(line_end - line));
      if (close) {
        // Only the first section of a name is read.
        if (section_seen) return false;
        const char *name = line + 1, *name_end = close;
        TrimRange(name, name_end);
        in_section = section_seen = SameName(name, name_end, wanted_section);
        continue;
      }
      // A "[" without its "]" heads no section; the line is an entry.
    }
    if (!in_section) continue;
    const char *equals = (const char *)memchr(line, '=', (size_t)(line_end - line));
    if (!equals) continue;
    const char *name = line, *name_end = equals;
    TrimRange(name, name_end);
    if (!SameName(name, name_end, wanted_key)) continue;
    const char *text = equals + 1, *text_end = line_end;
    TrimRange(text, text_end);
    *value = Unquoted(text, text_end);
    return true;
  }
  return false;
}

DWORD ProfileCopyValue(const std::string &text, char *destination, DWORD size) {
  if (!destination || size == 0) return 0;
  size_t count = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
  // memmove: the text may have come from the destination itself.
  memmove(destination, text.data(), count);
  destination[count] = 0;
  return (DWORD)count;
}

}  // namespace winsim

using namespace winsim;

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                      LPSTR destination, DWORD size, LPCSTR file_name) {
  if (!destination || size == 0) return 0;
  // Listing the sections or the keys of a section (a null section or key)
  // is not part of this machine.
  if (!section || !key) {
    destination[0] = 0;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  // The default is taken before anything is written: the caller may pass
  // the destination itself as its default. Trailing blanks and one pair of
  // quotation marks come off it as they would off a value.
  std::string fallback = default_value ? default_value : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  fallback = Unquoted(fallback.data(), fallback.data() + fallback.size());

  // A bare file name is looked for in the Windows directory; a name with a
  // directory part (".\setup.inf" too) is taken as a path.
  std::string name = file_name ? file_name : "win.ini";
  if (name.find_first_of("\\/:") == std::string::npos) {
    char windows_dir[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows_dir, sizeof windows_dir);
    if (length == 0 || length >= sizeof windows_dir) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return ProfileCopyValue(fallback, destination, size);
    }
    name = std::string(windows_dir) + "\\" + name;
  }
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name.c_str(), &path, &error)) {
    SetLastError(error);
    return ProfileCopyValue(fallback, destination, size);
  }
  std::string content;
  if (!path.parent_exists || !path.exists || path.IsDirectory() ||
      !ReadWholeFile(path.host, &content)) {
    SetLastError(!path.parent_exists ? ERROR_PATH_NOT_FOUND
                 : !path.exists      ? ERROR_FILE_NOT_FOUND
                                     : ERROR_ACCESS_DENIED);
    return ProfileCopyValue(fallback, destination, size);
  }
  SetLastError(NO_ERROR);
  std::string value;
  if (!ProfileLookup(content, section, key, &value)) value = fallback;
  return ProfileCopyValue(value, destination, size);
}
