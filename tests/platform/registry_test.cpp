// The registry calls the setup makes, on a key of the test's own under
// HKEY_CURRENT_USER\Software: creation of a path, typed values and the size
// rules of a query, replacement, the refusal to delete a key with subkeys,
// and RegOpenKeyA with an empty sub key.
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

const BYTE kMarker = 0xA5;
const char kTopKey[] = "Software\\winsim platform test";
const char kTestKey[] = "Software\\winsim platform test\\registry";
const char kParametersKey[] = "Software\\winsim platform test\\registry\\Parameters";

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
