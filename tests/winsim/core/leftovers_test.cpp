// Temporary files that a killed writer left beside the machine's stores are
// removed by the next write of that store.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "core/machine.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

class LeftoversTest : public testsupport::MachineTest {};

TEST_F(LeftoversTest, TheNextWriteOfAStoreRemovesWhatKilledWritersLeft) {
  WriteFile(HostPath("C:\\TEMP\\file.txt"), "x");
  struct {
    const char *store;
    std::function<bool()> write;
  } cases[] = {
      {"registry.reg",
       [] {
         HKEY key;
         bool ok = RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", &key) == ERROR_SUCCESS;
         if (ok) RegCloseKey(key);
         return ok;
       }},
      {"state", [] { return winsim::StateSet("test.key", "1") == 0; }},
      {"attributes", [] { return SetFileAttributesA("C:\\TEMP\\file.txt", FILE_ATTRIBUTE_HIDDEN) != 0; }},
  };
  for (const auto &c : cases) {
    std::string base = dir_ + "/" + c.store;
    WriteFile(base + ".tmp4242-17", "half");
    WriteFile(base + ".tmp999-1", "");
    WriteFile(dir_ + "/other.tmp1-1", "not a store's");
    EXPECT_TRUE(c.write()) << c.store;
    EXPECT_FALSE(Exists(base + ".tmp4242-17")) << c.store;
    EXPECT_FALSE(Exists(base + ".tmp999-1")) << c.store;
    EXPECT_TRUE(Exists(dir_ + "/other.tmp1-1")) << c.store;
  }
}

}  // namespace
