// The registry calls the setup makes, on a key of the test's own under
// HKEY_CURRENT_USER\Software: creation of a path, typed values and the size
// rules of a query, replacement, the refusal to delete a key with subkeys,
// RegOpenKeyA with an empty sub key; texts stored without their zero, and
// what the opens give back for paths that end in a backslash or lead
// nowhere.
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

const BYTE kMarker = 0xA5;
const char kTopKey[] = "Software\\winsim platform test";
const char kTestKey[] = "Software\\winsim platform test\\registry";
const char kParametersKey[] = "Software\\winsim platform test\\registry\\Parameters";
const char kTextsKey[] = "Software\\winsim platform test\\texts";
const HKEY kPoisonKey = (HKEY)(UINT_PTR)0xdeadbeef;

bool KeyOpens(const char *path) {
  HKEY key;
  if (RegOpenKeyA(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

PLATFORM_TEST(registry_keys_values) {
  // Left by an earlier run that failed half-way.
  RegDeleteKeyA(HKEY_CURRENT_USER, kParametersKey);
  RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey);
  CHECK(!KeyOpens(kTestKey));

  HKEY key = nullptr;
  CHECK_EQ(RegOpenKeyA(HKEY_CURRENT_USER, kParametersKey, &key), ERROR_FILE_NOT_FOUND);

  // Every missing key of the path is created.
  CHECK_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kParametersKey, &key), ERROR_SUCCESS);
  const char modem[] = "Corvane Qiv";
  DWORD country = 49;
  CHECK_EQ(RegSetValueExA(key, "DeviceDesc", 0, REG_SZ, (const BYTE *)modem, sizeof modem),
           ERROR_SUCCESS);
  CHECK_EQ(RegSetValueExA(key, "CurrentCountry", 0, REG_DWORD, (const BYTE *)&country,
                          sizeof country),
           ERROR_SUCCESS);
  CHECK_EQ(RegSetValueExA(key, "Empty", 0, REG_SZ, (const BYTE *)"", 1), ERROR_SUCCESS);
  CHECK_EQ(RegCloseKey(key), ERROR_SUCCESS);
  CHECK(KeyOpens(kTestKey));

  // Opened again, in another case.
  CHECK_EQ(RegOpenKeyA(HKEY_CURRENT_USER,
                       "SOFTWARE\\WINSIM PLATFORM TEST\\Registry\\parameters", &key),
           ERROR_SUCCESS);

  struct QueryRow {
    const char *label;
    const char *name;
    bool with_data;
    DWORD size;  // in
    LONG result;
    DWORD type;
    DWORD size_out;
    const void *data;  // expected when the call succeeds with data
  } rows[] = {
      {"string, room enough", "DeviceDesc", true, 100, ERROR_SUCCESS, REG_SZ, sizeof modem, modem},
      {"string, exact room", "DeviceDesc", true, sizeof modem, ERROR_SUCCESS, REG_SZ,
       sizeof modem, modem},
      {"string, one byte short", "DeviceDesc", true, sizeof modem - 1, ERROR_MORE_DATA, REG_SZ,
       sizeof modem, nullptr},
      {"string, no buffer: the size", "DeviceDesc", false, 0, ERROR_SUCCESS, REG_SZ, sizeof modem,
       nullptr},
      {"value name in other case", "devicedesc", true, 100, ERROR_SUCCESS, REG_SZ, sizeof modem,
       modem},
      {"double word", "CurrentCountry", true, 100, ERROR_SUCCESS, REG_DWORD, 4, &country},
      {"empty string: the terminator", "Empty", true, 100, ERROR_SUCCESS, REG_SZ, 1, ""},
  };
  for (const QueryRow &row : rows) {
    ROW("%s", row.label);
    BYTE data[128];
    memset(data, kMarker, sizeof data);
    DWORD type = 0xdeadbeef;
    DWORD size = row.size;
    LONG rc = RegQueryValueExA(key, row.name, nullptr, &type, row.with_data ? data : nullptr, &size);
    CHECK_EQ(rc, row.result);
    CHECK_EQ(type, row.type);
    CHECK_EQ(size, row.size_out);
    if (row.data && rc == ERROR_SUCCESS) CHECK(memcmp(data, row.data, row.size_out) == 0);
    // Nothing is written past the room given, nor anything at all without data.
    bool untouched = true;
    for (size_t i = row.with_data ? row.size : 0; i < sizeof data; i++)
      untouched = untouched && data[i] == kMarker;
    CHECK(untouched);
  }

  {
    ROW("missing value");
    BYTE data[16];
    DWORD size = sizeof data;
    CHECK_EQ(RegQueryValueExA(key, "ServiceName", nullptr, nullptr, data, &size),
             ERROR_FILE_NOT_FOUND);
  }
  {
    ROW("replaced by a shorter value");
    CHECK_EQ(RegSetValueExA(key, "DeviceDesc", 0, REG_SZ, (const BYTE *)"Qiv", 4), ERROR_SUCCESS);
    char text[100];
    DWORD size = sizeof text;
    DWORD type = 0;
    CHECK_EQ(RegQueryValueExA(key, "DeviceDesc", nullptr, &type, (BYTE *)text, &size),
             ERROR_SUCCESS);
    CHECK_EQ(size, 4);
    CHECK_STR(text, "Qiv");
  }
  {
    // Without a sub key RegOpenKeyA gives back the very handle it was given.
    ROW("RegOpenKeyA with an empty sub key");
    HKEY same = (HKEY)(UINT_PTR)0xdeadbeef;
    CHECK_EQ(RegOpenKeyA(key, "", &same), ERROR_SUCCESS);
    CHECK_EQ(same, key);
    same = (HKEY)(UINT_PTR)0xdeadbeef;
    CHECK_EQ(RegOpenKeyA(key, nullptr, &same), ERROR_SUCCESS);
    CHECK_EQ(same, key);
  }
  CHECK_EQ(RegCloseKey(key), ERROR_SUCCESS);
  {
    // A second installation creates the key again: it opens, values kept.
    ROW("created again");
    CHECK_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kParametersKey, &key), ERROR_SUCCESS);
    char text[100];
    DWORD size = sizeof text;
    CHECK_EQ(RegQueryValueExA(key, "DeviceDesc", nullptr, nullptr, (BYTE *)text, &size),
             ERROR_SUCCESS);
    CHECK_STR(text, "Qiv");
    CHECK_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }

  {
    // A key with subkeys is refused and stays whole.
    ROW("delete refused with a subkey");
    CHECK_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey), ERROR_ACCESS_DENIED);
    CHECK(KeyOpens(kParametersKey));
  }
  {
    ROW("delete of an open key");
    CHECK_EQ(RegOpenKeyA(HKEY_CURRENT_USER, kParametersKey, &key), ERROR_SUCCESS);
    CHECK_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kParametersKey), ERROR_SUCCESS);
    CHECK(!KeyOpens(kParametersKey));
    DWORD size = 0;
    CHECK_EQ(RegQueryValueExA(key, "DeviceDesc", nullptr, nullptr, nullptr, &size),
             ERROR_KEY_DELETED);
    CHECK_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  {
    ROW("delete of the emptied key, then of a missing one");
    CHECK_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
    CHECK(!KeyOpens(kTestKey));
    CHECK_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey), ERROR_FILE_NOT_FOUND);
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, kTopKey);
}

PLATFORM_TEST(registry_texts_and_opens) {
  RegDeleteKeyA(HKEY_CURRENT_USER, kTextsKey);  // left by an earlier run
  HKEY key = nullptr;
  CHECK_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kTextsKey, &key), ERROR_SUCCESS);

  // What is stored for a size given: a text whose zero is left out of the
  // size, but follows it, is stored with its zero; one cut short of its end
  // is stored as given, without one. Other types are stored as given.
  static const char kText[] = "Corvane Qiv";
  const DWORD length = sizeof kText - 1;
  struct SetRow {
    const char *label;
    DWORD type;
    DWORD given;
    DWORD stored;
  } set_rows[] = {
      {"text with its zero", REG_SZ, length + 1, length + 1},
      {"text, zero left out of the size", REG_SZ, length, length + 1},
      {"expandable text, zero left out of the size", REG_EXPAND_SZ, length, length + 1},
      {"text cut one short", REG_SZ, length - 1, length - 1},
      {"binary data before a zero", REG_BINARY, length, length},
  };
  for (const SetRow &row : set_rows) {
    ROW("%s", row.label);
    CHECK_EQ(RegSetValueExA(key, "Text", 0, row.type, (const BYTE *)kText, row.given),
             ERROR_SUCCESS);
    DWORD size = 0xdeadbeef;
    CHECK_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    CHECK_EQ(size, row.stored);

    // Read back with room to spare, and with room for the data only.
    bool text = row.type != REG_BINARY;
    bool unterminated = kText[row.stored - 1] != 0;
    struct RoomRow {
      const char *label;
      DWORD room;
    } rooms[] = {{"room to spare", 32}, {"exact room", row.stored}};
    for (const RoomRow &room : rooms) {
      ROW("%s", room.label);
      BYTE data[40];
      memset(data, kMarker, sizeof data);
      DWORD type = 0xdeadbeef;
      size = room.room;
      CHECK_EQ(RegQueryValueExA(key, "Text", nullptr, &type, data, &size), ERROR_SUCCESS);
      CHECK_EQ(type, row.type);
      CHECK_EQ(size, row.stored);
      CHECK(memcmp(data, kText, row.stored) == 0);
      // A text without its zero is given one where there is room, outside
      // the size told; nothing else is written past the data.
      bool terminated = text && unterminated && room.room > row.stored;
      CHECK_EQ(data[row.stored], terminated ? 0 : kMarker);
      bool untouched = true;
      for (size_t i = row.stored + 1; i < sizeof data; i++)
        untouched = untouched && data[i] == kMarker;
      CHECK(untouched);
    }
  }

  {
    // Asked for its size alone, a missing value has 0 bytes; asked with a
    // buffer, the size and the buffer stay as they were.
    ROW("missing value, the size alone");
    DWORD size = 0xdeadbeef;
    CHECK_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size),
             ERROR_FILE_NOT_FOUND);
    CHECK_EQ(size, 0);
  }
  {
    ROW("missing value, with a buffer");
    BYTE data[16];
    memset(data, kMarker, sizeof data);
    DWORD size = sizeof data;
    CHECK_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, data, &size),
             ERROR_FILE_NOT_FOUND);
    CHECK_EQ(size, sizeof data);
    bool untouched = true;
    for (BYTE byte : data) untouched = untouched && byte == kMarker;
    CHECK(untouched);
  }
  CHECK_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Trailing backslashes name the key itself; a failed open sets the handle
  // to null.
  const std::string texts = kTextsKey;
  struct OpenRow {
    const char *label;
    std::string path;
    LONG result;
  } open_rows[] = {
      {"one trailing backslash", texts + "\\", ERROR_SUCCESS},
      {"two trailing backslashes", texts + "\\\\", ERROR_SUCCESS},
      {"a doubled backslash inside", "Software\\\\winsim platform test\\texts", ERROR_SUCCESS},
      {"a missing key", texts + "\\Missing", ERROR_FILE_NOT_FOUND},
      {"a missing key, with a trailing backslash", texts + "\\Missing\\", ERROR_FILE_NOT_FOUND},
      {"a leading backslash", "\\" + texts, ERROR_BAD_PATHNAME},
  };
  for (const OpenRow &row : open_rows) {
    ROW("%s", row.label);
    {
      ROW("RegOpenKeyA");
      HKEY opened = kPoisonKey;
      CHECK_EQ(RegOpenKeyA(HKEY_CURRENT_USER, row.path.c_str(), &opened), row.result);
      if (row.result == ERROR_SUCCESS) {
        CHECK(opened != kPoisonKey && opened != nullptr);
        CHECK_EQ(RegCloseKey(opened), ERROR_SUCCESS);
      } else {
        CHECK_EQ(opened, nullptr);
      }
    }
    {
      ROW("RegOpenKeyExA");
      HKEY opened = kPoisonKey;
      CHECK_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, row.path.c_str(), 0, KEY_READ, &opened),
               row.result);
      if (row.result == ERROR_SUCCESS) {
        CHECK(opened != kPoisonKey && opened != nullptr);
        CHECK_EQ(RegCloseKey(opened), ERROR_SUCCESS);
      } else {
        CHECK_EQ(opened, nullptr);
      }
    }
  }
  CHECK_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kTextsKey), ERROR_SUCCESS);
  RegDeleteKeyA(HKEY_CURRENT_USER, kTopKey);
}
