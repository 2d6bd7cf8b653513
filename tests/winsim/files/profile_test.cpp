// The profile reader as the settings use it on the INF file: "Strings"
// section, fields of 100 bytes that are their own default.
#include <string.h>

#include <string>

#include "files_fixture.h"
#include "files/profile.h"

namespace {

using filestest::FilesTest;

const char kInf[] =
    "; Modem INF\r\n"
    "[Version]\r\n"
    "Signature=\"$CHICAGO$\"\r\n"
    "\r\n"
    "  [ strings ]  ; the names\r\n"
    "ModemName = \"Corvane Qiv Data Fax\"  \r\n"
    "Oem='Corvane Technologies'\r\n"
    "\tCurrentCountry\t=\t49\t\r\n"
    "ServiceName=\"qivx\r\n"
    "Quoted Inside=\"  kept blanks  \"\r\n"
    "Mixed=\"abc'\r\n"
    "Pair=\"a\" \"b\"\r\n"
    "Lone=\"\r\n"
    "Empty=\r\n"
    "EmptyQuotes=''\r\n"
    "NoEquals\r\n"
    "Semicolon=x ; not a comment\r\n"
    ";Commented=yes\r\n"
    "  ;Indented=yes\r\n"
    "Twice=first\r\n"
    "Twice=second\r\n"
    "Split = a = b\r\n"
    "Cr=one\rAfterCr=two\n"
    "[Strings]\r\n"
    "SecondSection=not read\r\n"
    "[Last]\n"
    "NoNewline=end";

TEST(ProfileLookupTest, ValuesAsTheSettingsRelyOnThem) {
  struct Row {
    const char *section, *key;
    bool found;
    const char *value;
  } rows[] = {
      {"Strings", "ModemName", true, "Corvane Qiv Data Fax"},
      // Section and key without regard to case or blanks around them.
      {"STRINGS", "modemname", true, "Corvane Qiv Data Fax"},
      {" Strings ", " ModemName ", true, "Corvane Qiv Data Fax"},
      {"Strings", "Oem", true, "Corvane Technologies"},
      {"Strings", "CurrentCountry", true, "49"},
      // Quotation marks come off only as a matching pair around the value.
      {"Strings", "ServiceName", true, "\"qivx"},
      {"Strings", "Quoted Inside", true, "  kept blanks  "},
      {"Strings", "Mixed", true, "\"abc'"},
      {"Strings", "Pair", true, "a\" \"b"},
      {"Strings", "Lone", true, "\""},
      {"Strings", "Empty", true, ""},
      {"Strings", "EmptyQuotes", true, ""},
      {"Strings", "Semicolon", true, "x ; not a comment"},
      {"Strings", "Twice", true, "first"},
      {"Strings", "Split", true, "a = b"},
      {"Strings", "Cr", true, "one"},
      {"Strings", "AfterCr", true, "two"},  // a lone CR ends a line too
      {"Version", "Signature", true, "$CHICAGO$"},
      {"Last", "NoNewline", true, "end"},
      {"Strings", "NoEquals", false, nullptr},
      {"Strings", "Commented", false, nullptr},
      {"Strings", "Indented", false, nullptr},
      {"Strings", ";Commented", false, nullptr},
      // Only the first section of a name is read.
      {"Strings", "SecondSection", false, nullptr},
      {"Strings", "Missing", false, nullptr},
      {"Missing", "ModemName", false, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.section) + "/" + row.key);
    std::string value = "poison";
    EXPECT_EQ(winsim::ProfileLookup(kInf, row.section, row.key, &value), row.found);
    // The lookup gives the value as the file has it; the copy unquotes it.
    if (row.found) EXPECT_EQ(winsim::ProfileUnquoted(value), row.value);
  }
}

class ProfileTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    WriteFile(HostPath("TEMP\\Mdmqiv40.inf"), kInf);
    EnterDirectory(HostPath("TEMP"));
  }
};

TEST_F(ProfileTest, FieldsThatAreTheirOwnDefault) {
  // A file that was read leaves the last error as it was.
  const DWORD kLeft = 0xdeadbeef;
  struct Row {
    const char *file, *section, *key;
    DWORD error;           // the last error afterwards (kLeft: as it was)
    const char *expected;  // the field afterwards; "" keeps the field's old text
  } rows[] = {
      {".\\Mdmqiv40.inf", "Strings", "ModemName", kLeft, "Corvane Qiv Data Fax"},
      {".\\MDMQIV40.INF", "Strings", "Oem", kLeft, "Corvane Technologies"},
      // Missing key, section or file: the default, which is the field itself.
      {".\\Mdmqiv40.inf", "Strings", "Missing", kLeft, ""},
      {".\\Mdmqiv40.inf", "Missing", "ModemName", kLeft, ""},
      {".\\Missing.inf", "Strings", "ModemName", ERROR_FILE_NOT_FOUND, ""},
      {".\\Missing\\Mdmqiv40.inf", "Strings", "ModemName", ERROR_PATH_NOT_FOUND, ""},
      // A bare file name is looked for in the Windows directory, not here.
      {"Mdmqiv40.inf", "Strings", "ModemName", ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.file) + " " + row.section + "/" + row.key);
    char field[100 + 8];
    memset(field, '\x7e', sizeof field);
    strcpy(field, "Built-in default");
    SetLastError(0xdeadbeef);
    DWORD result = GetPrivateProfileStringA(row.section, row.key, field, field, 100, row.file);
    std::string expected = *row.expected ? row.expected : "Built-in default";
    EXPECT_STREQ(field, expected.c_str());
    EXPECT_EQ(result, expected.size());
    EXPECT_EQ(GetLastError(), row.error);
    for (size_t i = 100; i < sizeof field; i++) ASSERT_EQ(field[i], '\x7e') << i;
  }
  WriteFile(HostPath("WINNT\\Mdmqiv40.inf"), "[Strings]\nModemName=from the Windows directory\n");
  char field[100];
  EXPECT_EQ(GetPrivateProfileStringA("Strings", "ModemName", "", field, sizeof field,
                                     "Mdmqiv40.inf"),
            strlen("from the Windows directory"));
  EXPECT_STREQ(field, "from the Windows directory");
}

TEST_F(ProfileTest, ValuesAndDefaultsAreCutToTheRoom) {
  std::string long_value(150, 'v');
  for (size_t i = 0; i < long_value.size(); i++) long_value[i] = (char)('a' + i % 26);
  WriteFile(HostPath("TEMP\\long.inf"), "[Strings]\r\nModemName=\"" + long_value + "\"\r\n");
  struct Row {
    const char *key, *default_value;
    DWORD size;
    std::string expected;
  } rows[] = {
      // 150 characters in quotation marks: their first 99 in a field of 100.
      {"ModemName", "", 100, long_value.substr(0, 99)},
      // In a room of 151 the closing mark is what the cut leaves out, and
      // a character of the value goes instead (as Wine cuts).
      {"ModemName", "", 152, long_value},
      {"ModemName", "", 151, long_value.substr(0, 149)},
      {"ModemName", "", 5, long_value.substr(0, 4)},
      {"ModemName", "", 1, ""},
      {"Missing", "a default too long", 10, "a default"},
      // Trailing blanks come off the default; leading ones stay.
      {"Missing", "  spaced   ", 100, "  spaced"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.key) + " in " + std::to_string(row.size));
    char field[200];
    memset(field, '\x7e', sizeof field);
    DWORD result =
        GetPrivateProfileStringA("Strings", row.key, row.default_value, field, row.size, ".\\long.inf");
    EXPECT_EQ(result, row.expected.size());
    EXPECT_EQ(std::string(field), row.expected);
    for (size_t i = row.size; i < sizeof field; i++) ASSERT_EQ(field[i], '\x7e') << i;
  }

  // The default is cut in its own buffer without harm.
  char field[100];
  strcpy(field, long_value.substr(0, 99).c_str());
  EXPECT_EQ(GetPrivateProfileStringA("Strings", "Missing", field, field, 50, ".\\long.inf"), 49u);
  EXPECT_EQ(std::string(field), long_value.substr(0, 49));

  // No room at all: nothing is written.
  memset(field, '\x7e', sizeof field);
  EXPECT_EQ(GetPrivateProfileStringA("Strings", "ModemName", "d", field, 0, ".\\long.inf"), 0u);
  EXPECT_EQ(field[0], '\x7e');
}

TEST_F(ProfileTest, ListingNamesIsRefusedOpenly) {
  char field[100];
  memset(field, '\x7e', sizeof field);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetPrivateProfileStringA("Strings", nullptr, "d", field, sizeof field, ".\\Mdmqiv40.inf"), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(field[0], 0);
}

}  // namespace
