// A whole run of the installer with drive C full: the copy fails as it
// fails on Windows, the program says so in its own words and the run goes
// on to its end. Drive C is a small tmpfs in a mount namespace of this
// test's own (root only).
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

#include "runs/run_support.h"

namespace {

class FullDiskRun : public testsupport::InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    if (unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no mount namespace of its own: " << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    // The package is on drive D, a host directory beside the machine that
    // [drives] maps; drive C moves onto a tmpfs just big enough for it,
    // which is then filled.
    package_ = dir_ + "-package";
    PutSamplePackage();
    SetConfig("drives", "D", package_);
    drive_ = dir_ + "/drives/C";
    std::string keep = dir_ + "/C-before";
    ASSERT_EQ(rename(drive_.c_str(), keep.c_str()), 0);
    ASSERT_EQ(mkdir(drive_.c_str(), 0755), 0);
    std::string size = "size=" + std::to_string(DiskUse(keep) + 1024 * 1024);
    ASSERT_EQ(mount("tmpfs", drive_.c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
    mounted_ = true;
    std::string copy = "cp -a '" + keep + "/.' '" + drive_ + "/' && rm -rf '" + keep + "'";
    ASSERT_EQ(system(copy.c_str()), 0);
    int fd = open((drive_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(65536, 'f');
    for (size_t size = block.size(); size > 0; size /= 2)
      while (write(fd, block.data(), size) == (ssize_t)size) {
      }
    close(fd);
  }

  void TearDown() override {
    if (mounted_) umount2(drive_.c_str(), MNT_DETACH);
    InstallerRun::TearDown();
    if (!package_.empty()) system(("rm -rf '" + package_ + "'").c_str());
  }

  // The bytes the files under DIR take.
  static long long DiskUse(const std::string &dir) {
    std::string command = "du -sb '" + dir + "'";
    FILE *out = popen(command.c_str(), "r");
    long long bytes = 0;
    if (out && fscanf(out, "%lld", &bytes) != 1) bytes = 0;
    if (out) pclose(out);
    return bytes;
  }

  std::string drive_;
  bool mounted_ = false;
};

TEST_F(FullDiskRun, TheProgramReportsTheFailedCopyAndTheRunEndsNormally) {
  EXPECT_EQ(Run("Yes,OK,OK"), 0) << errors_;
  ExpectInOrder({"message box: caption \"Modem Install Error\" text \"Failed to copy modem system "
                 "files\" type 0x00000010 owner none",
                 "message box answered: caption \"Modem Install Error\" result IDOK"});
  EXPECT_EQ(BoxCaptions().back(), "Modem not installed");
  EXPECT_EQ(errors_.find("winsim:"), std::string::npos) << errors_;
  EXPECT_FALSE(testsupport::KeyExists("SYSTEM\\CurrentControlSet\\Services\\qiv"));
}

}  // namespace
