// A machine for the file tests, with a way to work in one of its
// directories for the length of a test.
#pragma once
#include <limits.h>
#include <unistd.h>

#include <string>

#include "support/machine_fixture.h"
#include "winsim.h"

namespace filestest {

class FilesTest : public testsupport::MachineTest {
 protected:
  void TearDown() override {
    if (!saved_cwd_.empty()) EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    MachineTest::TearDown();
  }

  // Makes HOST the process's working directory until the test ends.
  void EnterDirectory(const std::string &host) {
    if (saved_cwd_.empty()) {
      char cwd[PATH_MAX];
      ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
      saved_cwd_ = cwd;
    }
    ASSERT_EQ(chdir(host.c_str()), 0) << host;
  }

  // Attributes as winsim reports them, read fresh through the API.
  DWORD Attributes(const char *windows_path) { return GetFileAttributesA(windows_path); }

 private:
  std::string saved_cwd_;
};

}  // namespace filestest
