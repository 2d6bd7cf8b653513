// The registry file: what reaches registry.reg, what is read back from it,
// and what happens to a file that does not parse.
#include <string>
#include <vector>

#include "registry/registry_internal.h"
#include "registry_fixture.h"

namespace {

using regtest::RegistryTest;

struct Typed {
  const char *name;
  DWORD type;
  std::string data;
  const char *line;  // the line expected in the file, or nullptr to not check it
};

// A string with its terminating zero, as the program stores strings.
std::string Sz(const std::string &text) { return text + '\0'; }

std::string Bytes(int count) {
  std::string bytes;
  for (int i = 0; i < count; i++) bytes.push_back((char)(i * 7));
  return bytes;
}

TEST_F(RegistryTest, TypedValuesRoundTripExactlyThroughTheFile) {
  const std::vector<Typed> rows = {
      {"Plain", REG_SZ, Sz("Corvane Qiv"), "\"Plain\"=\"Corvane Qiv\""},
      {"Empty", REG_SZ, Sz(""), "\"Empty\"=\"\""},
      {"Path", REG_SZ, Sz("\"C:\\Program Files\\x\\installer.exe\" -u"),
       "\"Path\"=\"\\\"C:\\\\Program Files\\\\x\\\\installer.exe\\\" -u\""},
      {"Unterminated", REG_SZ, "abc", "\"Unterminated\"=hex(1):61,62,63"},
      {"Zero inside", REG_SZ, std::string("a\0b\0", 4), "\"Zero inside\"=hex(1):61,00,62,00"},
      {"Twice ended", REG_SZ, std::string("a\0\0", 3), nullptr},
      {"No bytes", REG_SZ, "", "\"No bytes\"=hex(1):"},
      {"Lines", REG_SZ, Sz("one\ntwo\r\nthree"),
       "\"Lines\"=hex(1):6f,6e,65,0a,74,77,6f,0d,0a,74,68,72,65,65,00"},
      {"Odd chars", REG_SZ, Sz("[x]=;@\t\xe9\xff"), "\"Odd chars\"=\"[x]=;@\t\xe9\xff\""},
      {"Dword", REG_DWORD, std::string("\x2a\0\0\0", 4), "\"Dword\"=dword:0000002a"},
      {"All bits", REG_DWORD, std::string("\xff\xff\xff\xff", 4), "\"All bits\"=dword:ffffffff"},
      {"Short dword", REG_DWORD, std::string("\x01\x02", 2), "\"Short dword\"=hex(4):01,02"},
      {"Binary", REG_BINARY, std::string("\x00\x10\xfe", 3), "\"Binary\"=hex:00,10,fe"},
      {"Long binary", REG_BINARY, Bytes(300), nullptr},
      {"Expand", REG_EXPAND_SZ, Sz("%SystemRoot%"), nullptr},
      {"Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "\"Multi\"=hex(7):61,00,62,00,00"},
      {"Odd type", 0x12345, "x", "\"Odd type\"=hex(12345):78"},
      {"", REG_SZ, Sz("default"), "@=\"default\""},
      {"Name \"quoted\" \\ back", REG_DWORD, std::string("\1\0\0\0", 4),
       "\"Name \\\"quoted\\\" \\\\ back\"=dword:00000001"},
      {"Name\nwith break", REG_DWORD, std::string("\2\0\0\0", 4),
       "\"Name\\nwith break\"=dword:00000002"},
  };
  HKEY key = Create("SOFTWARE\\Odd]Key [name]");
  for (const Typed &row : rows) {
    // A byte other than zero after the data, so that a text without its
    // zero is stored as it is (one followed by a zero is given it).
    std::string given = row.data + '\x7f';
    ASSERT_EQ(RegSetValueExA(key, row.name, 0, row.type, (const BYTE *)given.data(),
                             (DWORD)row.data.size()),
              ERROR_SUCCESS)
        << row.name;
  }
  std::string hive = HiveText();
  EXPECT_NE(hive.find("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Odd]Key [name]]\n"), std::string::npos)
      << hive;
  for (const Typed &row : rows) {
    if (!row.line) continue;
    EXPECT_NE(hive.find(std::string("\n") + row.line + "\n"), std::string::npos)
        << row.line << "\nin\n"
        << hive;
  }

  TouchHive();  // what follows comes from the file, not from memory
  for (const Typed &row : rows) {
    SCOPED_TRACE(row.name);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Query(key, row.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(data, row.data);
  }
  RegCloseKey(key);
  // And the file read back writes the same text again.
  HKEY other = Create("SOFTWARE\\Other");
  RegCloseKey(other);
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other"), ERROR_SUCCESS);
  EXPECT_EQ(HiveText(), hive);
}

TEST_F(RegistryTest, AFileWrittenByHandIsRead) {
  SetHiveText(
      "REGEDIT4\r\n"
      "\r\n"
      "; written by a person\r\n"
      "[hkey_local_machine\\SOFTWARE\\Hand\\Made]\r\n"
      "\"Text\" = \"a \\\"b\\\" \\\\c\"\r\n"
      "\"Short\"=dword:2A\r\n"
      "\"Wrapped\"=hex:01,02,\\\r\n"
      "    03,04\r\n"
      "@=\"def\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HAND]\r\n"
      "\"Upper\"=hex(2):41,00\r\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Hand\\Made", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  const Typed rows[] = {
      {"Text", REG_SZ, Sz("a \"b\" \\c"), nullptr},
      {"Short", REG_DWORD, std::string("\x2a\0\0\0", 4), nullptr},
      {"Wrapped", REG_BINARY, "\x01\x02\x03\x04", nullptr},
      {"", REG_SZ, Sz("def"), nullptr},
  };
  for (const Typed &row : rows) {
    SCOPED_TRACE(row.name);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Query(key, row.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(data, row.data);
  }
  RegCloseKey(key);
  // The keys kept the case they were first written in.
  std::string text, error;
  ASSERT_TRUE(winsim::RegistryExportText("HKLM\\software\\hand", &text, &error)) << error;
  EXPECT_EQ(text,
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hand]\n"
            "\"Upper\"=hex(2):41,00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hand\\Made]\n"
            "\"Text\"=\"a \\\"b\\\" \\\\c\"\n"
            "\"Short\"=dword:0000002a\n"
            "\"Wrapped\"=hex:01,02,03,04\n"
            "@=\"def\"\n\n");
  EXPECT_FALSE(winsim::RegistryExportText("HKLM\\SOFTWARE\\Nowhere", &text, &error));
}

TEST_F(RegistryTest, ADamagedFileFailsTheCallsAndIsKept) {
  const std::string good = HiveText();
  struct Row {
    const char *what;
    std::string text;
  } rows[] = {
      {"empty file", ""},
      {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"},
      {"other header", "Windows Registry Editor Version 5.00\n\n"},
      {"cut in a value", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"Name\"=\"no end\n"},
      {"stray line", good + "this is not registry text\n"},
      {"value without a key", "REGEDIT4\n\n\"v\"=dword:00000001\n"},
      {"unknown root", good + "[HKEY_NOWHERE\\X]\n"},
      {"empty key name", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\X]\n"},
      {"unclosed section", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n"},
      {"bad hex", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"b\"=hex:0g\n"},
      {"hex past the end", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"b\"=hex:01,\\\n"},
      {"long dword", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"d\"=dword:123456789\n"},
      {"bad escape", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"s\"=\"\\q\"\n"},
      {"unknown data", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"s\"=qword:1\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    SetHiveText(row.text);
    HKEY key = nullptr;
    DWORD one = 1;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", &key), ERROR_BADDB);
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_DWORD, (const BYTE *)&one, 4),
              ERROR_BADDB);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows"), ERROR_BADDB);
    EXPECT_FALSE(winsim::DeleteRegistryTree("SOFTWARE"));
    EXPECT_EQ(HiveText(), row.text);  // not a byte changed
  }
  // Repaired, it works again.
  SetHiveText(good);
  EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft"));
}

TEST_F(RegistryTest, HandlesSurviveABadFileAndWorkOnceItIsRepaired) {
  HKEY key = Create("SOFTWARE\\Survivor");
  ASSERT_EQ(SetDword(key, "v", 5), ERROR_SUCCESS);
  const std::string good = HiveText();
  SetHiveText("garbage");
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, "v", &type, &data), ERROR_BADDB);
  SetHiveText(good);
  EXPECT_EQ(Query(key, "v", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("\5\0\0\0", 4));
  RegCloseKey(key);
}

TEST_F(RegistryTest, AMachineWithoutARegistryFileStartsAnEmptyOne) {
  ASSERT_EQ(remove(HivePath().c_str()), 0);
  EXPECT_FALSE(KeyExists("SOFTWARE"));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Fresh", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(
      HiveText(),
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Fresh]\n\n");
}

TEST_F(RegistryTest, ChangesMadeToTheFileAreSeenByOpenHandles) {
  HKEY key = Create("SOFTWARE\\Watched");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  std::string text = HiveText();
  size_t at = text.find("dword:00000001");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "dword:00000002");
  SetHiveText(text);  // same size: only the content tells
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Query(key, "v", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("\2\0\0\0", 4));
  RegCloseKey(key);
}

}  // namespace
