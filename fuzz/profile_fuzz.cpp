// The profile reader over arbitrary text: binary data, no line end, huge
// lines. The first two lines of the input name the section and the key; the
// rest is the profile. Besides not crashing, the result must hold to what
// the reader promises: a value of one line, without blanks around it, cut
// to the room given, terminated, and nothing written past the room.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "files/profile.h"

namespace {

std::string TakeLine(const uint8_t *&data, size_t &size) {
  const uint8_t *end = (const uint8_t *)memchr(data, '\n', size);
  size_t length = end ? (size_t)(end - data) : size;
  std::string line((const char *)data, length);
  size_t used = end ? length + 1 : length;
  data += used;
  size -= used;
  return line;
}

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string section = TakeLine(data, size);
  std::string key = TakeLine(data, size);
  std::string content((const char *)data, size);

  std::string value;
  if (winsim::ProfileLookup(content, section.c_str(), key.c_str(), &value)) {
    Check(value.find('\n') == std::string::npos && value.find('\r') == std::string::npos);
    Check(value.size() <= content.size());
  }

  // Copied into rooms of several sizes, with a marker behind the room.
  const char kMarker = '\x5a';
  static char buffer[4096 + 16];
  const DWORD rooms[] = {0, 1, 2, 100, 4096};
  for (DWORD room : rooms) {
    memset(buffer, kMarker, sizeof buffer);
    DWORD copied = winsim::ProfileCopyValue(value, buffer, room);
    if (room == 0) {
      Check(copied == 0 && buffer[0] == kMarker);
      continue;
    }
    Check(copied < room && copied <= value.size());
    Check(buffer[copied] == 0);
    Check(memcmp(buffer, winsim::ProfileUnquoted(value).data(), copied) == 0);
    for (size_t i = room; i < sizeof buffer; i++) Check(buffer[i] == kMarker);
  }
  return 0;
}
