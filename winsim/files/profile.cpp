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

bool Quoted(const std::string &text) {
  return text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0];
}

}  // namespace

std::string ProfileUnquoted(const std::string &text) {
  return Quoted(text) ? text.substr(1, text.size() - 2) : text;
}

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
    *value = std::string(text, text_end);
    return true;
  }
  return false;
}

DWORD ProfileCopyValue(const std::string &text, char *destination, DWORD size) {
  if (!destination || size == 0) return 0;
  // A quoted value is cut with its closing mark: the text copied is the
  // value and that mark, cut to SIZE - 1 characters, and the last character
  // comes off whenever the whole of it reached the room's end or less. So
  // the mark goes when it was copied, and when the cut left it out (a value
  // of exactly SIZE - 1 characters) a character of the value goes instead.
  // Wine cuts so. No description or test of NT 4.0's reader that we found
  // covers a quoted value at the room's end, so winsim follows Wine here
  // (docs/winsim.md, "The profile reader"); the package checks keep every
  // value clear of that end.
  bool quoted = Quoted(text);
  const char *begin = text.data() + (quoted ? 1 : 0);
  size_t length = text.size() - (quoted ? 1 : 0);  // with the closing mark
  size_t count = length < (size_t)size - 1 ? length : (size_t)size - 1;
  if (quoted && length <= size && count > 0) count--;
  // memmove: the text may have come from the destination itself.
  memmove(destination, begin, count);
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
  // the destination itself as its default. Its trailing blanks come off,
  // and the copy takes quotation marks off it as off a value.
  std::string fallback = default_value ? default_value : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();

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
  // A file that was read leaves the last error as it was, found or not.
  std::string value;
  if (!ProfileLookup(content, section, key, &value)) value = fallback;
  return ProfileCopyValue(value, destination, size);
}
