// Keys and values through the registry calls, as Windows NT gives them.
#include <string.h>

#include <string>
#include <vector>

#include "registry/registry_internal.h"
#include "registry_fixture.h"

namespace {

using regtest::RegistryTest;

const BYTE kMarker = 0xCD;

TEST_F(RegistryTest, CreateMakesEveryMissingKeyOnThePathAndOpensExistingOnes) {
  HKEY params = Create("SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters");
  ASSERT_EQ(SetString(params, "DeviceDesc", "Modem"), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(params), ERROR_SUCCESS);

  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\qiv"));
  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters"));
  std::string hive = HiveText();
  EXPECT_NE(hive.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\qiv]\n"),
            std::string::npos)
      << hive;

  // Creating it again opens it, values and all.
  HKEY again = Create("SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters");
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(again, "DeviceDesc", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("Modem", 6));
  RegCloseKey(again);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseOfCreation) {
  HKEY made = Create("SOFTWARE\\MixedCase Co");
  ASSERT_EQ(SetDword(made, "Count", 7), ERROR_SUCCESS);
  RegCloseKey(made);

  HKEY upper = Create("software\\MIXEDCASE CO");  // the same key, not a second one
  ASSERT_EQ(SetDword(upper, "COUNT", 8), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Query(upper, "count", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("\x08\0\0\0", 4));
  RegCloseKey(upper);

  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[64];
  for (DWORD i = 0; RegEnumKeyA(software, i, name, sizeof name) == ERROR_SUCCESS; i++)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Microsoft", "MixedCase Co"}));
  RegCloseKey(software);

  // The value kept the name it was first given.
  std::string hive = HiveText();
  EXPECT_NE(hive.find("\"Count\"=dword:00000008\n"), std::string::npos) << hive;
}

TEST_F(RegistryTest, OpenFailsAsWindowsDoes) {
  HKEY made = Create("SOFTWARE\\Open Me");
  RegCloseKey(made);
  struct Row {
    const char *what;
    HKEY root;
    const char *sub_key;
    DWORD options;
    LONG expected;
  } rows[] = {
      {"existing key", HKEY_LOCAL_MACHINE, "SOFTWARE\\Open Me", 0, ERROR_SUCCESS},
      {"other case", HKEY_LOCAL_MACHINE, "software\\OPEN ME", 0, ERROR_SUCCESS},
      {"trailing backslash", HKEY_LOCAL_MACHINE, "SOFTWARE\\Open Me\\", 0, ERROR_SUCCESS},
      {"missing key", HKEY_LOCAL_MACHINE, "SOFTWARE\\Not There", 0, ERROR_FILE_NOT_FOUND},
      {"missing in between", HKEY_LOCAL_MACHINE, "SOFTWARE\\No\\Open Me", 0, ERROR_FILE_NOT_FOUND},
      {"other root", HKEY_CURRENT_USER, "SOFTWARE\\Open Me", 0, ERROR_FILE_NOT_FOUND},
      {"options not 0", HKEY_LOCAL_MACHINE, "SOFTWARE\\Open Me", 1, ERROR_INVALID_PARAMETER},
      {"leading backslash", HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Open Me", 0, ERROR_BAD_PATHNAME},
      {"doubled backslash", HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Open Me", 0, ERROR_SUCCESS},
      {"two trailing backslashes", HKEY_LOCAL_MACHINE, "SOFTWARE\\Open Me\\\\", 0, ERROR_SUCCESS},
      {"not a handle", (HKEY)(uintptr_t)0x7777, "SOFTWARE", 0, ERROR_INVALID_HANDLE},
      {"null handle", nullptr, "SOFTWARE", 0, ERROR_INVALID_HANDLE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    HKEY key = (HKEY)(uintptr_t)0x5555;
    LONG rc = RegOpenKeyExA(row.root, row.sub_key, row.options, KEY_READ, &key);
    EXPECT_EQ(rc, row.expected);
    if (rc == ERROR_SUCCESS) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    } else {
      EXPECT_EQ(key, nullptr);  // a failed open sets the handle to null
    }
  }
}

TEST_F(RegistryTest, OpenWithoutSubKey) {
  HKEY key = Create("SOFTWARE\\Self");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);

  // RegOpenKeyA gives back the very handle it was given.
  for (const char *empty : {(const char *)nullptr, ""}) {
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyA(key, empty, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
  }
  HKEY bad = nullptr;
  EXPECT_EQ(RegOpenKeyA((HKEY)(uintptr_t)0x7777, nullptr, &bad), ERROR_INVALID_HANDLE);

  // RegOpenKeyExA makes a new handle to the same key, closed on its own.
  HKEY second = nullptr;
  ASSERT_EQ(RegOpenKeyExA(key, nullptr, 0, KEY_READ, &second), ERROR_SUCCESS);
  EXPECT_NE(second, key);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(second, "v", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryValueSizeRules) {
  HKEY key = Create("SOFTWARE\\Sizes");
  ASSERT_EQ(SetString(key, "Text", "12345"), ERROR_SUCCESS);  // 6 bytes with the zero
  const std::string stored("12345", 6);

  struct Row {
    const char *what;
    bool give_data;
    DWORD size_in;
    LONG expected;
    DWORD size_out;
    bool filled;
  } rows[] = {
      {"size only", false, 0, ERROR_SUCCESS, 6, false},
      {"size only, size given", false, 99, ERROR_SUCCESS, 6, false},
      {"exact room", true, 6, ERROR_SUCCESS, 6, true},
      {"more room", true, 20, ERROR_SUCCESS, 6, true},
      {"one byte short", true, 5, ERROR_MORE_DATA, 6, false},
      {"no room", true, 0, ERROR_MORE_DATA, 6, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    BYTE buffer[32];
    memset(buffer, kMarker, sizeof buffer);
    DWORD type = 0xdeadbeef, size = row.size_in;
    LONG rc =
        RegQueryValueExA(key, "Text", nullptr, &type, row.give_data ? buffer : nullptr, &size);
    EXPECT_EQ(rc, row.expected);
    EXPECT_EQ(size, row.size_out);
    if (rc == ERROR_SUCCESS) {
      EXPECT_EQ(type, (DWORD)REG_SZ);
    }
    if (row.filled) {
      EXPECT_EQ(std::string((char *)buffer, 6), stored);
    }
    // Nothing past the bytes of the value, nor past the room given.
    size_t untouched_from = row.filled ? 6 : row.give_data ? row.size_in : 0;
    for (size_t i = untouched_from; i < sizeof buffer; i++) {
      ASSERT_EQ(buffer[i], kMarker) << "byte " << i << " was written";
    }
  }

  DWORD type = 0, size = 4;
  BYTE buffer[4];
  EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Text", &reserved, &type, nullptr, &size),
            ERROR_INVALID_PARAMETER);
  // Neither type, data nor size: only whether the value is there.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, SetValueKeepsExactlyWhatWasGiven) {
  HKEY key = Create("SOFTWARE\\Set");
  // A string counted without its terminator, but followed by it, is kept
  // with it; one cut short of its end stays without one.
  ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, (const BYTE *)"abc", 3), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Query(key, "Bare", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("abc", 4));
  ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, (const BYTE *)"abcd", 3), ERROR_SUCCESS);
  ASSERT_EQ(Query(key, "Bare", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, "abc");

  // Setting again replaces type and data.
  ASSERT_EQ(SetDword(key, "Bare", 0x01020304), ERROR_SUCCESS);
  ASSERT_EQ(Query(key, "Bare", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_DWORD);
  EXPECT_EQ(data, std::string("\x04\x03\x02\x01", 4));

  // NULL and "" both name the default value.
  ASSERT_EQ(SetString(key, nullptr, "default"), ERROR_SUCCESS);
  ASSERT_EQ(Query(key, "", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("default", 8));

  ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(Query(key, "Empty", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_BINARY);
  EXPECT_EQ(data, "");

  EXPECT_EQ(RegSetValueExA(key, "NoData", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(Query(key, "NoData", &type, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
  HKEY leaf = Create("SOFTWARE\\Corvane Technologies\\Leaf");
  ASSERT_EQ(SetString(leaf, "DisplayName", "x"), ERROR_SUCCESS);
  RegCloseKey(leaf);

  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane Technologies"),
            ERROR_ACCESS_DENIED);
  EXPECT_TRUE(KeyExists("SOFTWARE\\Corvane Technologies\\Leaf"));

  // A key with values but no subkeys goes, values and all.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\corvane technologies\\LEAF"),
            ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists("SOFTWARE\\Corvane Technologies\\Leaf"));
  EXPECT_EQ(HiveText().find("DisplayName"), std::string::npos);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane Technologies"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane Technologies"),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\No\\Such"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // the root itself
  EXPECT_TRUE(KeyExists("SOFTWARE"));
}

TEST_F(RegistryTest, DeleteValue) {
  HKEY key = Create("SOFTWARE\\Values");
  ASSERT_EQ(SetDword(key, "Keep", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "Drop", 2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "DROP"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Drop"), ERROR_FILE_NOT_FOUND);
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, "Drop", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(key, "Keep", &type, &data), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumKeyOrderAndRoom) {
  HKEY parent = Create("SOFTWARE\\Enum");
  for (const char *name : {"beta", "Alpha", "GAMMA"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyA(parent, name, &child), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  std::vector<std::string> names;
  char name[16];
  DWORD i = 0;
  LONG rc;
  while ((rc = RegEnumKeyA(parent, i, name, sizeof name)) == ERROR_SUCCESS) {
    names.push_back(name);
    i++;
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));

  char small[8];
  memset(small, (char)kMarker, sizeof small);
  EXPECT_EQ(RegEnumKeyA(parent, 0, small, 5), ERROR_MORE_DATA);  // "Alpha" needs 6
  for (size_t j = 5; j < sizeof small; j++) EXPECT_EQ((BYTE)small[j], kMarker);
  EXPECT_EQ(RegEnumKeyA(parent, 0, small, 6), ERROR_SUCCESS);
  EXPECT_STREQ(small, "Alpha");
  RegCloseKey(parent);
}

TEST_F(RegistryTest, CloseKey) {
  HKEY key = Create("SOFTWARE\\Close");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey((HKEY)(uintptr_t)0x7777), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  // The predefined roots stay usable after being "closed".
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists("SOFTWARE"));
}

TEST_F(RegistryTest, HandleAccessIsChecked) {
  HKEY made = Create("SOFTWARE\\Access");
  ASSERT_EQ(SetDword(made, "v", 1), ERROR_SUCCESS);
  RegCloseKey(made);

  struct Row {
    REGSAM access;
    LONG query, set, enumerate;
  } rows[] = {
      {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_NO_MORE_ITEMS},
      {KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_NO_MORE_ITEMS},
      {GENERIC_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_NO_MORE_ITEMS},
      {MAXIMUM_ALLOWED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_NO_MORE_ITEMS},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "access 0x" << std::hex << row.access);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access", 0, row.access, &key),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), row.query);
    EXPECT_EQ(SetDword(key, "v", 2), row.set);
    EXPECT_EQ(RegDeleteValueA(key, "absent"),
              row.set == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : row.set);
    char name[8];
    EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), row.enumerate);
    RegCloseKey(key);
  }
}

TEST_F(RegistryTest, NoNewKeyDirectlyUnderTheMachineRoot) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Stray\\Below", &key), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(KeyExists("Stray"));
  EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Mine", &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, HandleOfADeletedKeyFails) {
  HKEY parent = Create("SOFTWARE\\Doomed");
  HKEY child = Create("SOFTWARE\\Doomed\\Child");
  ASSERT_EQ(SetDword(child, "v", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_SUCCESS);

  DWORD size = 0;
  HKEY sub = nullptr;
  char name[8];
  EXPECT_EQ(RegQueryValueExA(child, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(child, "v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueA(child, "v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyA(child, 0, name, sizeof name), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyA(child, "Sub", &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExA(child, nullptr, 0, KEY_READ, &sub), ERROR_KEY_DELETED);

  // A key made anew under the old name is another key: the old handle stays dead.
  HKEY again = Create("SOFTWARE\\Doomed\\Child");
  EXPECT_EQ(SetDword(child, "v", 3), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  RegCloseKey(again);

  // The system's removal of a whole tree does the same to the handles below it.
  HKEY deep = Create("SOFTWARE\\Doomed\\Child\\Deep");
  EXPECT_TRUE(winsim::DeleteRegistryTree("SOFTWARE\\Doomed"));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Doomed"));
  EXPECT_EQ(SetDword(deep, "v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(parent, "v", 1), ERROR_KEY_DELETED);
  EXPECT_FALSE(winsim::DeleteRegistryTree("SOFTWARE\\Doomed"));
  RegCloseKey(deep);
  RegCloseKey(parent);
}

}  // namespace
