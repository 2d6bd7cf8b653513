// A registry file that cannot be read is said once, as one that does not
// parse is, and every call fails until it is repaired.
#include <sys/stat.h>
#include <unistd.h>

#include "registry_fixture.h"

namespace {

class RegistryFaultsTest : public regtest::RegistryTest {};

TEST_F(RegistryFaultsTest, AnUnreadableRegistryFileIsSaidOnceAndFailsEveryCall) {
  std::string text = HiveText();
  ASSERT_EQ(unlink(HivePath().c_str()), 0);
  ASSERT_EQ(mkdir(HivePath().c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_CANTREAD);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", &key), ERROR_CANTREAD);
  std::string said = testing::internal::GetCapturedStderr();
  std::string line = "winsim: the registry file " + HivePath() +
                     " cannot be read (not a file); registry calls fail until it is repaired\n";
  EXPECT_EQ(said, line) << "said once";
  ASSERT_EQ(rmdir(HivePath().c_str()), 0);
  SetHiveText(text);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
