// The rights of a user without administrator rights, and of the system.
#include <string>
#include <thread>

#include "registry/registry_internal.h"
#include "registry_fixture.h"

namespace {

class UserRegistryTest : public regtest::RegistryTest {
 protected:
  winsim::MachineOptions Options() override {
    winsim::MachineOptions options = RegistryTest::Options();
    options.administrator = false;
    return options;
  }
};

TEST_F(UserRegistryTest, MachineWidePartIsReadOnly) {
  const std::string before = HiveText();
  HKEY key = (HKEY)(uintptr_t)0x5555;
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Deeper", &key), ERROR_ACCESS_DENIED);
  for (REGSAM access : {(REGSAM)KEY_SET_VALUE, (REGSAM)KEY_WRITE, (REGSAM)KEY_ALL_ACCESS,
                        (REGSAM)KEY_CREATE_SUB_KEY, (REGSAM)GENERIC_WRITE}) {
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, access, &key), ERROR_ACCESS_DENIED)
        << std::hex << access;
  }
  // An absent key is reported absent, not refused.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", 0, KEY_ALL_ACCESS, &key),
            ERROR_FILE_NOT_FOUND);

  // Reading works; the handle then refuses changes.
  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_READ, &read),
            ERROR_SUCCESS);
  EXPECT_EQ(SetDword(read, "v", 1), ERROR_ACCESS_DENIED);
  char name[32];
  EXPECT_EQ(RegEnumKeyA(read, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Windows");
  RegCloseKey(read);

  // RegOpenKeyA gets what the user may have: enough to read, not to write.
  HKEY plain = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", &plain), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKeyA(plain, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(plain, "v", 1), ERROR_ACCESS_DENIED);
  RegCloseKey(plain);

  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
      ERROR_ACCESS_DENIED);
  EXPECT_EQ(HiveText(), before);

  // The user's own part is theirs.
  HKEY mine = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Mine", &mine), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(mine, "v", 1), ERROR_SUCCESS);
  RegCloseKey(mine);
}

TEST_F(UserRegistryTest, SystemRightsHoldOnTheirThreadWhileTheyLive) {
  HKEY service = nullptr;
  {
    winsim::SystemRegistryRights system;
    ASSERT_EQ(
        RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv", &service),
        ERROR_SUCCESS);
    EXPECT_EQ(SetDword(service, "Type", 1), ERROR_SUCCESS);

    // Another thread is still the user.
    LONG other = -1;
    std::thread([&] {
      HKEY key = nullptr;
      other = RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv", &key);
    }).join();
    EXPECT_EQ(other, ERROR_ACCESS_DENIED);
  }
  // Rights are checked when a handle is opened: this one keeps what it was given.
  EXPECT_EQ(SetDword(service, "Start", 2), ERROR_SUCCESS);
  RegCloseKey(service);

  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv", &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qiv"),
            ERROR_ACCESS_DENIED);
  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\qiv"));
  // The system removes it whatever the user may do.
  EXPECT_TRUE(winsim::DeleteRegistryTree("SYSTEM\\CurrentControlSet\\Services\\qiv"));
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\qiv"));
}

}  // namespace
