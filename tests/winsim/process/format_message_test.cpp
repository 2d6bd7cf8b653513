// FormatMessageA over the machine's message table.
#include <stdarg.h>
#include <string.h>

#include <string>

#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

const DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(FormatMessage, EveryErrorOfTheMachineHasALineEndedText) {
  const DWORD codes[] = {2,    3,    5,    6,    8,    32,   80,   87,   122,  123,  183,  193,
                         206,  1052, 1056, 1058, 1060, 1061, 1062, 1072, 1073, 1114, 1722};
  for (DWORD code : codes) {
    SCOPED_TRACE(code);
    char buffer[256];
    memset(buffer, 'X', sizeof buffer);
    SetLastError(0xdeadbeef);
    DWORD length = FormatMessageA(kSystem, nullptr, code, 0, buffer, sizeof buffer, nullptr);
    ASSERT_GT(length, 2u) << GetLastError();
    EXPECT_EQ(length, strlen(buffer));
    EXPECT_EQ(std::string(buffer + length - 2), "\r\n");
    EXPECT_EQ(strstr(buffer, "\r\n"), buffer + length - 2);  // one line
  }
}

TEST(FormatMessage, InsertMarksStayUnderIgnoreInsertsAndAreFilledOtherwise) {
  char buffer[256];
  ASSERT_GT(FormatMessageA(kSystem, nullptr, ERROR_BAD_EXE_FORMAT, 0, buffer, sizeof buffer,
                           nullptr),
            0u);
  EXPECT_EQ(strncmp(buffer, "%1 ", 3), 0) << buffer;

  const char *path = "C:\\WINNT\\system32\\drivers\\qiv.sys";
  DWORD_PTR inserts[] = {(DWORD_PTR)path};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                                ERROR_BAD_EXE_FORMAT, 0, buffer, sizeof buffer,
                                (va_list *)inserts);
  ASSERT_GT(length, 0u) << GetLastError();
  EXPECT_EQ(std::string(buffer).find(path), 0u) << buffer;
  EXPECT_EQ(strchr(buffer, '%'), nullptr);
}

TEST(FormatMessage, UnknownCodeLanguageAndSmallBuffer) {
  char buffer[64];
  memset(buffer, 'X', sizeof buffer);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 0x7777, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(buffer[0], 'X');

  EXPECT_GT(FormatMessageA(kSystem, nullptr, 2, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buffer,
                           sizeof buffer, nullptr),
            0u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 2, MAKELANGID(0x07, SUBLANG_DEFAULT), buffer,
                           sizeof buffer, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_LANG_NOT_FOUND);

  char whole[256];
  DWORD length = FormatMessageA(kSystem, nullptr, 2, 0, whole, sizeof whole, nullptr);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length + 1, sizeof buffer);
  memset(buffer, 'X', sizeof buffer);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 2, 0, buffer, length, nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = length; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], 'X') << i;
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 2, 0, buffer, length + 1, nullptr), length);
  EXPECT_STREQ(buffer, whole);
}

DWORD FromString(char *buffer, DWORD size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buffer, size, &arguments);
  va_end(arguments);
  return length;
}

TEST(FormatMessage, FromStringWithEscapesAndFormats) {
  struct Case {
    const char *format;
    const char *expected;
  };
  const Case cases[] = {
      {"%2 then %1", "two then one"},
      {"%3!d! and %3!04X!", "42 and 002A"},
      {"100%% sure%.%n", "100% sure.\r\n"},
      {"cut here%0 not this", "cut here"},
      {"tab%tend", "tab\tend"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    char buffer[64];
    SetLastError(0xdeadbeef);
    DWORD length = FromString(buffer, sizeof buffer, c.format, "one", "two", 42);
    EXPECT_EQ(length, strlen(c.expected)) << GetLastError();
    EXPECT_STREQ(buffer, c.expected);
  }
  char buffer[64];
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FromString(buffer, sizeof buffer, "%1!f!", "x"), 0u);  // no floating point
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, WidthMaskJoinsTheLines) {
  char buffer[256];
  DWORD length = FormatMessageA(kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, 1072, 0, buffer,
                                sizeof buffer, nullptr);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(strpbrk(buffer, "\r\n"), nullptr) << buffer;
}

}  // namespace
