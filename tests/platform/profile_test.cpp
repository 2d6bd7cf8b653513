// GetPrivateProfileStringA as the setup reads its INF file: section and key
// without regard to case, the value trimmed and unquoted, cut to the room,
// and the default (often the destination itself) when anything is missing.
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

const char kMarker = 0x5A;

const std::string kLong150(150, 'x');

std::string ProfileText() {
  return "; the driver package's strings\r\n"
         "[Version]\r\n"
         "Signature=\"$CHICAGO$\"\r\n"
         "ModemName=not this section\r\n"
         "[Strings]\r\n"
         "ModemName = Corvane Qiv Data Fax   \r\n"
         "Oem=\"  Corvane Technologies  \"\r\n"
         "ServiceName='qiv'\r\n"
         "CurrentCountry=49\r\n"
         "  Indented Key  =  a value = with a sign \r\n"
         "Empty=\r\n"
         "EmptyQuotes=\"\"\r\n"
         "Long=" + kLong150 + "\r\n"
         "; Commented=yes\r\n"
         "ModemName=a second entry of the key\r\n"
         "[Strings2]\r\n"
         "Only2=two";  // the last line without a line break
}

struct ProfileRow {
  const char *label;
  const char *file;  // null: the test's profile
  const char *section;
  const char *key;
  const char *default_value;
  DWORD size;
  const char *expected;
};

}  // namespace

PLATFORM_TEST(profile_strings) {
  const std::string path = TestPath("Mdmqiv40.inf");
  CHECK(WriteWholeFile(path, ProfileText()));
  const std::string missing_file = TestPath("missing.inf");
  const std::string missing_folder = TestPath("no folder\\Mdmqiv40.inf");
  const std::string first99 = kLong150.substr(0, 99);

  const ProfileRow rows[] = {
      {"value trimmed", nullptr, "Strings", "ModemName", "d", 100, "Corvane Qiv Data Fax"},
      {"section and key in other case", nullptr, "STRINGS", "modemNAME", "d", 100,
       "Corvane Qiv Data Fax"},
      {"double quotes off, inner blanks kept", nullptr, "Strings", "Oem", "d", 100,
       "  Corvane Technologies  "},
      {"single quotes off", nullptr, "Strings", "ServiceName", "d", 100, "qiv"},
      {"number as text", nullptr, "Strings", "CurrentCountry", "1", 100, "49"},
      {"key with blanks, '=' in the value", nullptr, "Strings", "Indented Key", "d", 100,
       "a value = with a sign"},
      {"empty value", nullptr, "Strings", "Empty", "d", 100, ""},
      {"empty quoted value", nullptr, "Strings", "EmptyQuotes", "d", 100, ""},
      {"150 characters cut to 99", nullptr, "Strings", "Long", "d", 100, first99.c_str()},
      {"cut to size - 1", nullptr, "Strings", "ModemName", "d", 8, "Corvane"},
      {"exact room", nullptr, "Strings", "ModemName", "d", 21, "Corvane Qiv Data Fax"},
      {"other section's key", nullptr, "Version", "ModemName", "d", 100, "not this section"},
      {"section name is whole", nullptr, "Strings", "Only2", "dflt", 100, "dflt"},
      {"the last line, without a line break", nullptr, "Strings2", "Only2", "d", 100, "two"},
      {"missing key", nullptr, "Strings", "NoSuchKey", "dflt", 100, "dflt"},
      {"missing section", nullptr, "NoSection", "ModemName", "dflt", 100, "dflt"},
      {"missing file", missing_file.c_str(), "Strings", "ModemName", "dflt", 100, "dflt"},
      {"missing folder", missing_folder.c_str(), "Strings", "ModemName", "dflt", 100, "dflt"},
      {"default cut to size - 1", nullptr, "Strings", "NoSuchKey", "default", 4, "def"},
      {"default's trailing blanks go", nullptr, "Strings", "NoSuchKey", "dflt  ", 100, "dflt"},
      {"no default", nullptr, "Strings", "NoSuchKey", nullptr, 100, ""},
      {"a commented entry", nullptr, "Strings", "Commented", "dflt", 100, "dflt"},
      {"room for the terminator only", nullptr, "Strings", "ModemName", "d", 1, ""},
  };
  for (const ProfileRow &row : rows) {
    ROW("%s", row.label);
    char buffer[200];
    memset(buffer, kMarker, sizeof buffer);
    DWORD length = GetPrivateProfileStringA(row.section, row.key, row.default_value, buffer,
                                            row.size, row.file ? row.file : path.c_str());
    CHECK_STR(buffer, row.expected);
    CHECK_EQ(length, strlen(row.expected));
    bool untouched = true;
    for (size_t i = row.size; i < sizeof buffer; i++) untouched = untouched && buffer[i] == kMarker;
    CHECK(untouched);
  }

  // The setup passes a field as both the default and the destination: a
  // missing key leaves the field as it was, a present one replaces it.
  struct SameBufferRow {
    const char *label;
    const char *file;
    const char *key;
    const char *expected;
  } same_rows[] = {
      {"missing key keeps the field", path.c_str(), "NoSuchKey", "Corvane Technologies"},
      {"missing file keeps the field", missing_file.c_str(), "Oem", "Corvane Technologies"},
      {"present key replaces it", path.c_str(), "ServiceName", "qiv"},
  };
  for (const SameBufferRow &row : same_rows) {
    ROW("%s", row.label);
    char field[100];
    memset(field, kMarker, sizeof field);
    strcpy(field, "Corvane Technologies");
    DWORD length = GetPrivateProfileStringA("Strings", row.key, field, field, sizeof field,
                                            row.file);
    CHECK_STR(field, row.expected);
    CHECK_EQ(length, strlen(row.expected));
  }

  {
    // The setup names its INF file ".\NAME": the current directory. A bare
    // name is looked for in the Windows directory instead.
    ROW("relative to the current directory");
    std::string name = std::string(CurrentTestName()) + ".inf";
    std::string relative = ".\\" + name;
    CHECK(WriteWholeFile(relative, ProfileText()));
    char buffer[100];
    CHECK_EQ(GetPrivateProfileStringA("Strings", "ServiceName", "d", buffer, sizeof buffer,
                                      relative.c_str()),
             3);
    CHECK_STR(buffer, "qiv");
    CHECK_EQ(GetPrivateProfileStringA("Strings", "ServiceName", "d", buffer, sizeof buffer,
                                      name.c_str()),
             1);
    CHECK_STR(buffer, "d");
    CHECK(DeleteFileA(relative.c_str()));
  }
  CHECK(DeleteFileA(path.c_str()));
}
