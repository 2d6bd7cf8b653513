// GetPrivateProfileStringA as the setup reads its INF file: section and key
// without regard to case, the value trimmed and unquoted, cut to the room,
// and the default (often the destination itself) when anything is missing.
// A file that was read leaves the last error as it was.
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

const char kMarker = 0x5A;

const std::string kLong150(150, 'x');
// Quoted values at the end of a room of 100: 98, 99 and 100 characters.
const std::string kQuoted98(98, 'q');
const std::string kQuoted99 = std::string(98, 'q') + "r";
const std::string kQuoted100 = std::string(99, 'q') + "r";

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
         "Unquoted99=" + kQuoted99 + "\r\n"
         "Quoted98=\"" + kQuoted98 + "\"\r\n"
         "Quoted99=\"" + kQuoted99 + "\"\r\n"
         "SingleQuoted99='" + kQuoted99 + "'\r\n"
         "Quoted100=\"" + kQuoted100 + "\"\r\n"
         "QuotedShort=\"abcdef\"\r\n"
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
  DWORD error;  // the last error after the call: kPoison when left as it was
};

const DWORD kPoison = 0xdeadbeef;

}  // namespace

PLATFORM_TEST(profile_strings) {
  const std::string path = TestPath("Mdmqiv40.inf");
  CHECK(WriteWholeFile(path, ProfileText()));
  const std::string missing_file = TestPath("missing.inf");
  const std::string missing_folder = TestPath("no folder\\Mdmqiv40.inf");
  const std::string first99 = kLong150.substr(0, 99);
  // A quoted value of 99 characters in a room of 100 loses its last
  // character: the cut counts the closing mark. Wine cuts so; NT 4.0's cut
  // there is not described anywhere we found, so winsim follows Wine and
  // the package checks keep quoted values to 98 characters.
  const std::string quoted99_cut = kQuoted99.substr(0, 98);
  const std::string quoted100_cut = kQuoted100.substr(0, 99);

  const ProfileRow rows[] = {
      {"value trimmed", nullptr, "Strings", "ModemName", "d", 100, "Corvane Qiv Data Fax", kPoison},
      {"section and key in other case", nullptr, "STRINGS", "modemNAME", "d", 100,
       "Corvane Qiv Data Fax", kPoison},
      {"double quotes off, inner blanks kept", nullptr, "Strings", "Oem", "d", 100,
       "  Corvane Technologies  ", kPoison},
      {"single quotes off", nullptr, "Strings", "ServiceName", "d", 100, "qiv", kPoison},
      {"number as text", nullptr, "Strings", "CurrentCountry", "1", 100, "49", kPoison},
      {"key with blanks, '=' in the value", nullptr, "Strings", "Indented Key", "d", 100,
       "a value = with a sign", kPoison},
      {"empty value", nullptr, "Strings", "Empty", "d", 100, "", kPoison},
      {"empty quoted value", nullptr, "Strings", "EmptyQuotes", "d", 100, "", kPoison},
      {"150 characters cut to 99", nullptr, "Strings", "Long", "d", 100, first99.c_str(), kPoison},
      {"99 characters whole", nullptr, "Strings", "Unquoted99", "d", 100, kQuoted99.c_str(),
       kPoison},
      {"98 characters quoted, whole", nullptr, "Strings", "Quoted98", "d", 100,
       kQuoted98.c_str(), kPoison},
      {"99 characters quoted, the last lost", nullptr, "Strings", "Quoted99", "d", 100,
       quoted99_cut.c_str(), kPoison},
      {"99 characters in single quotes, the last lost", nullptr, "Strings", "SingleQuoted99", "d",
       100, quoted99_cut.c_str(), kPoison},
      {"100 characters quoted, cut to 99", nullptr, "Strings", "Quoted100", "d", 100,
       quoted100_cut.c_str(), kPoison},
      {"quoted, room for all but the closing mark", nullptr, "Strings", "QuotedShort", "d", 7,
       "abcde", kPoison},
      {"quoted, exact room", nullptr, "Strings", "QuotedShort", "d", 8, "abcdef", kPoison},
      {"cut to size - 1", nullptr, "Strings", "ModemName", "d", 8, "Corvane", kPoison},
      {"exact room", nullptr, "Strings", "ModemName", "d", 21, "Corvane Qiv Data Fax", kPoison},
      {"other section's key", nullptr, "Version", "ModemName", "d", 100, "not this section",
       kPoison},
      {"section name is whole", nullptr, "Strings", "Only2", "dflt", 100, "dflt", kPoison},
      {"the last line, without a line break", nullptr, "Strings2", "Only2", "d", 100, "two",
       kPoison},
      {"missing key", nullptr, "Strings", "NoSuchKey", "dflt", 100, "dflt", kPoison},
      {"missing section", nullptr, "NoSection", "ModemName", "dflt", 100, "dflt", kPoison},
      {"missing file", missing_file.c_str(), "Strings", "ModemName", "dflt", 100, "dflt",
       ERROR_FILE_NOT_FOUND},
      {"missing folder", missing_folder.c_str(), "Strings", "ModemName", "dflt", 100, "dflt",
       ERROR_PATH_NOT_FOUND},
      {"default cut to size - 1", nullptr, "Strings", "NoSuchKey", "default", 4, "def", kPoison},
      {"default's trailing blanks go", nullptr, "Strings", "NoSuchKey", "dflt  ", 100, "dflt",
       kPoison},
      {"no default", nullptr, "Strings", "NoSuchKey", nullptr, 100, "", kPoison},
      {"a commented entry", nullptr, "Strings", "Commented", "dflt", 100, "dflt", kPoison},
      {"room for the terminator only", nullptr, "Strings", "ModemName", "d", 1, "", kPoison},
  };
  for (const ProfileRow &row : rows) {
    ROW("%s", row.label);
    char buffer[200];
    memset(buffer, kMarker, sizeof buffer);
    SetLastError(kPoison);
    DWORD length = GetPrivateProfileStringA(row.section, row.key, row.default_value, buffer,
                                            row.size, row.file ? row.file : path.c_str());
    DWORD error = GetLastError();
    CHECK_STR(buffer, row.expected);
    CHECK_EQ(length, strlen(row.expected));
    KNOWN_DIFFERENCE(row.error == kPoison ? kWine : 0,
                     "Wine's profile reader sets the last error to 0 when it has read the file") {
      CHECK_EQ(error, row.error);
    }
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
    // A UTF-8 byte-order mark is three characters of text to the reader:
    // the first line, a section heading behind them, heads no section, and
    // that section's keys are not found. The sections after it are read.
    ROW("a UTF-8 byte-order mark before the first heading");
    const std::string marked = TestPath("marked.inf");
    CHECK(WriteWholeFile(marked, "\xEF\xBB\xBF[Strings]\r\nOem=first\r\n"
                                 "[Version]\r\nClass=Modem\r\n"));
    char buffer[100];
    DWORD length = GetPrivateProfileStringA("Strings", "Oem", "dflt", buffer, sizeof buffer,
                                            marked.c_str());
    KNOWN_DIFFERENCE(kWine, "Wine takes a UTF-8 byte-order mark as the file's encoding") {
      CHECK_STR(buffer, "dflt");
      CHECK_EQ(length, 4);
    }
    CHECK_EQ(GetPrivateProfileStringA("Version", "Class", "dflt", buffer, sizeof buffer,
                                      marked.c_str()),
             5);
    CHECK_STR(buffer, "Modem");
    CHECK(DeleteFileA(marked.c_str()));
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
