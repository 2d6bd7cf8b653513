// A fresh machine with helpers to reach its registry and its registry file.
#pragma once

#include <string>

#include "support/machine_fixture.h"
#include "winsim.h"

namespace regtest {

class RegistryTest : public testsupport::MachineTest {
 protected:
  std::string HivePath() const { return dir_ + "/registry.reg"; }
  std::string HiveText() const { return ReadFile(HivePath()); }
  void SetHiveText(const std::string &text) const { WriteFile(HivePath(), text); }
  // Changes the file's text without changing what it says, as another
  // process's write would, so that the next call reads the file anew.
  void TouchHive() const { WriteFile(HivePath(), HiveText() + "\n"); }

  // Creates (or opens) a key of HKEY_LOCAL_MACHINE and fails the test if it cannot.
  HKEY Create(const char *path) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key);
    EXPECT_EQ(rc, ERROR_SUCCESS) << path;
    return key;
  }
  bool KeyExists(const char *path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  LONG SetString(HKEY key, const char *name, const std::string &text) {
    return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text.c_str(), (DWORD)text.size() + 1);
  }
  LONG SetDword(HKEY key, const char *name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
  }
  // The value's type and bytes; the result of the query.
  LONG Query(HKEY key, const char *name, DWORD *type, std::string *data) {
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data->assign(size, '\0');
    DWORD got = size;
    BYTE none = 0;
    rc = RegQueryValueExA(key, name, nullptr, type, size ? (BYTE *)&(*data)[0] : &none, &got);
    if (rc == ERROR_SUCCESS && got != size) ADD_FAILURE() << "size changed between queries";
    return rc;
  }
};

}  // namespace regtest
