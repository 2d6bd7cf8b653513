// FormatMessageA as the service step calls it: the system's text for an
// error code, insert marks left as they are, into storage of 256. The
// words differ between implementations; what the setup relies on is tested.
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const char kMarker = 0x5A;

}  // namespace

PLATFORM_TEST(format_message) {
  struct TextRow {
    DWORD code;
    bool has_insert;  // the system's text names the object as %1
  } rows[] = {
      {ERROR_SUCCESS, false},
      {ERROR_FILE_NOT_FOUND, false},
      {ERROR_PATH_NOT_FOUND, false},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_BAD_EXE_FORMAT, true},
      {ERROR_SERVICE_ALREADY_RUNNING, false},
      {ERROR_SERVICE_MARKED_FOR_DELETE, false},
      {ERROR_SERVICE_EXISTS, false},
      {ERROR_DLL_INIT_FAILED, false},
      {ERROR_MR_MID_NOT_FOUND, true},
  };
  for (const TextRow &row : rows) {
    ROW("code %lu", (unsigned long)row.code);
    char text[300];
    memset(text, kMarker, sizeof text);
    DWORD length = FormatMessageA(kFlags, nullptr, row.code, 0, text, 256, nullptr);
    if (!CHECK(length > 2)) continue;
    CHECK_EQ(length, strlen(text));
    // A system text is one or more sentences ending in a line break.
    CHECK(length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n');
    CHECK_EQ(strstr(text, "%1") != nullptr, row.has_insert);
    bool untouched = true;
    for (size_t i = 256; i < sizeof text; i++) untouched = untouched && text[i] == kMarker;
    CHECK(untouched);

    // Room for the text and its terminator is enough; one less is refused.
    char exact[300];
    memset(exact, kMarker, sizeof exact);
    CHECK_EQ(FormatMessageA(kFlags, nullptr, row.code, 0, exact, length + 1, nullptr), length);
    CHECK_STR(exact, text);
    char short_room[300];
    memset(short_room, kMarker, sizeof short_room);
    SetLastError(0xdeadbeef);
    CHECK_EQ(FormatMessageA(kFlags, nullptr, row.code, 0, short_room, length, nullptr), 0);
    CHECK_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    untouched = true;
    for (size_t i = length; i < sizeof short_room; i++)
      untouched = untouched && short_room[i] == kMarker;
    CHECK(untouched);
  }

  {
    ROW("a code without a text");
    char text[256];
    memset(text, kMarker, sizeof text);
    SetLastError(0xdeadbeef);
    CHECK_EQ(FormatMessageA(kFlags, nullptr, 0xDEAD, 0, text, sizeof text, nullptr), 0);
    CHECK_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  }
}
