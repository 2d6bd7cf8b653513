// A full disk while winsim writes one of the machine's stores fails the
// program's call with ERROR_DISK_FULL and leaves the machine's files as
// they were; once there is room again the same call works. The disk is a
// small tmpfs in a mount namespace of this test's own (root only).
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/builder.h"
#include "core/machine.h"
#include "winsim.h"

namespace {

const DWORD kDiskFull = 112;  // ERROR_DISK_FULL

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    if (unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no mount namespace of its own: " << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    char pattern[] = "/tmp/winsim-full-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    disk_ = pattern;
    ASSERT_EQ(mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=2m"), 0) << strerror(errno);
    dir_ = disk_ + "/machine";
    std::string error;
    ASSERT_TRUE(winsim::CreateMachine(dir_, winsim::MachineOptions(), &error)) << error;
    setenv("WINSIM_MACHINE", dir_.c_str(), 1);
    unsetenv("WINSIM_ANSWERS");
    winsim::SetMachineDir(dir_);
    winsim::ResetInput();
    // What the calls below work on, made while there is room.
    Write(dir_ + "/drives/C/TEMP/source.sys", std::string(64 * 1024, 's'));
    Write(dir_ + "/drives/C/TEMP/old.sys", "old");
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\old.sys", FILE_ATTRIBUTE_HIDDEN));
  }

  void TearDown() override {
    winsim::SetMachineDir("");
    if (!disk_.empty()) {
      umount2(disk_.c_str(), MNT_DETACH);  // the attribute cache may hold a file open
      rmdir(disk_.c_str());
    }
  }

  static void Write(const std::string &path, const std::string &content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size()) << path;
    close(fd);
  }

  static std::string Read(const std::string &path) {
    std::string content;
    winsim::ReadWholeFile(path, &content);
    return content;
  }

  // Takes every byte that is left.
  void FillDisk() {
    int fd = open((disk_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(65536, 'f');
    for (size_t size = block.size(); size > 0; size /= 2)
      while (write(fd, block.data(), size) == (ssize_t)size) {
      }
    close(fd);
  }

  void FreeDisk() { unlink((disk_ + "/filler").c_str()); }

  // The machine's files that a failed call must leave as they were.
  std::string Snapshot() {
    return Read(dir_ + "/registry.reg") + "\n--\n" + Read(dir_ + "/state") + "\n--\n" +
           Read(dir_ + "/attributes") + "\n--\n" + Read(dir_ + "/drives/C/TEMP/old.sys");
  }

  std::string disk_, dir_;
};

// Each call needs room in one store of the machine.
struct Call {
  const char *what;
  std::function<bool()> run;  // true when the call succeeded
};

bool SetValue() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExA(key, "Name", 0, REG_SZ, (const BYTE *)"Qiv", 4);
  RegCloseKey(key);
  SetLastError((DWORD)rc);
  return rc == ERROR_SUCCESS;
}

bool CreateService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  SC_HANDLE service = CreateServiceA(manager, "qiv", "Qiv", SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, "System32\\drivers\\qiv.sys", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  DWORD error = GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  SetLastError(error);
  return service != nullptr;
}

TEST_F(FullDiskTest, TheCallThatNeedsRoomFailsAndTheMachineStaysAsItWas) {
  const Call calls[] = {
      {"RegSetValueExA", SetValue},
      {"CreateServiceA", CreateService},
      {"SetFileAttributesA", [] { return SetFileAttributesA("C:\\TEMP\\old.sys", FILE_ATTRIBUTE_READONLY) != 0; }},
      {"CopyFileA to a new file", [] { return CopyFileA("C:\\TEMP\\source.sys", "C:\\TEMP\\new.sys", TRUE) != 0; }},
      {"CopyFileA over a smaller file",
       [] {
         return CopyFileA("C:\\TEMP\\source.sys", "C:\\TEMP\\old.sys", FALSE) != 0 ||
                (GetLastError() == ERROR_ACCESS_DENIED &&  // old.sys is hidden; the source is not
                 SetFileAttributesA("C:\\TEMP\\old.sys", FILE_ATTRIBUTE_NORMAL) &&
                 CopyFileA("C:\\TEMP\\source.sys", "C:\\TEMP\\old.sys", FALSE));
       }},
  };
  for (const Call &call : calls) {
    FillDisk();
    std::string before = Snapshot();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(call.run()) << call.what;
    EXPECT_EQ(GetLastError(), kDiskFull) << call.what;
    EXPECT_EQ(Snapshot(), before) << call.what;
    EXPECT_NE(access((dir_ + "/drives/C/TEMP/new.sys").c_str(), F_OK), 0) << call.what;
    FreeDisk();
    EXPECT_TRUE(call.run()) << call.what << " with room: error " << GetLastError();
    DeleteFileA("C:\\TEMP\\new.sys");
  }
  EXPECT_EQ(Read(dir_ + "/drives/C/TEMP/old.sys"), std::string(64 * 1024, 's'));
  EXPECT_NE(Read(dir_ + "/registry.reg").find("\"Name\"=\"Qiv\""), std::string::npos);
  // Nothing half-written is left beside the stores.
  EXPECT_EQ(system(("test -z \"$(ls -A '" + dir_ + "' | grep '\\.tmp')\"").c_str()), 0);
}

void TakeEvent() {
  std::string event;
  winsim::NextInputEvent("test", &event);
  _exit(0);
}

TEST_F(FullDiskTest, ARunWithNoRoomForItsAnswerPositionEnds) {
  FillDisk();
  setenv("WINSIM_ANSWERS", "Yes", 1);
  EXPECT_EXIT(TakeEvent(), testing::ExitedWithCode(4),
              "winsim: error: cannot keep the position in the answers in .*input-.*\\.cursor "
              "\\(No space left on device\\); the run ends");
  unsetenv("WINSIM_ANSWERS");
}

}  // namespace
