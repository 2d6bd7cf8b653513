// Names of another case found while the process follows a directory:
// changes made by other processes, renames, a directory replaced, a child
// after fork, and what the copy does with them.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files_fixture.h"
#include "files/paths.h"

namespace {

using filestest::FilesTest;

class NamesTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    WriteFile(HostPath("TEMP\\qiv.sys"), "driver image");
  }
  // Runs ACTION in a child process, as another program of the machine.
  template <typename Action>
  void InAnotherProcess(Action action) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      action();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string Host(const char *name) {
    std::string host = "poison";
    DWORD error = 0;
    EXPECT_TRUE(winsim::WindowsToHost(name, &host, &error)) << error;
    return host;
  }
};

TEST_F(NamesTest, ChangesOfOtherProcessesAreSeen) {
  const std::string inf = HostPath("WINNT\\inf");
  // The directory is looked in (and followed) while the name is new.
  EXPECT_EQ(Host("C:\\WINNT\\inf\\QIV.SYS"), inf + "/QIV.SYS");
  InAnotherProcess([&] { WriteFile(inf + "/qiv.SYS", "other"); });
  EXPECT_EQ(Host("C:\\WINNT\\inf\\QIV.SYS"), inf + "/qiv.SYS");
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\WINNT\\inf\\QIV.SYS", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\WINNT\\inf\\QIV.SYS", FALSE));
  EXPECT_EQ(ReadFile(inf + "/qiv.SYS"), "driver image");
  EXPECT_FALSE(Exists(inf + "/QIV.SYS"));

  // Removed by another process: the name is new again.
  InAnotherProcess([&] { unlink((inf + "/qiv.SYS").c_str()); });
  EXPECT_EQ(Host("C:\\WINNT\\inf\\QIV.SYS"), inf + "/QIV.SYS");
  // Renamed by another process, and two names exchanged.
  WriteFile(inf + "/a.txt", "a");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\A.TXT"), inf + "/a.txt");
  InAnotherProcess([&] { rename((inf + "/a.txt").c_str(), (inf + "/B.txt").c_str()); });
  EXPECT_EQ(Host("C:\\WINNT\\inf\\A.TXT"), inf + "/A.TXT");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\b.txt"), inf + "/B.txt");
  WriteFile(inf + "/c.txt", "c");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\C.TXT"), inf + "/c.txt");
  InAnotherProcess([&] {
    renameat2(AT_FDCWD, (inf + "/B.txt").c_str(), AT_FDCWD, (inf + "/c.txt").c_str(),
              RENAME_EXCHANGE);
  });
  EXPECT_EQ(Host("C:\\WINNT\\inf\\b.TXT"), inf + "/B.txt");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\C.TXT"), inf + "/c.txt");
  EXPECT_EQ(ReadFile(inf + "/B.txt"), "c");
}

TEST_F(NamesTest, ADirectoryReplacedIsReadAgain) {
  const std::string dir = HostPath("TEMP\\sub");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/Old.txt", "old");
  EXPECT_EQ(Host("C:\\TEMP\\sub\\OLD.TXT"), dir + "/Old.txt");
  // Another directory takes its place, renamed in or made anew.
  ASSERT_EQ(rename(dir.c_str(), (dir + "-gone").c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/NEW.txt", "new");
  EXPECT_EQ(Host("C:\\TEMP\\sub\\OLD.TXT"), dir + "/OLD.TXT");
  EXPECT_EQ(Host("C:\\TEMP\\sub\\new.TXT"), dir + "/NEW.txt");
  ASSERT_EQ(unlink((dir + "/NEW.txt").c_str()), 0);
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/third.txt", "3");
  EXPECT_EQ(Host("C:\\TEMP\\sub\\new.TXT"), dir + "/new.TXT");
  EXPECT_EQ(Host("C:\\TEMP\\sub\\THIRD.txt"), dir + "/third.txt");
}

// What this process knows of where a followed directory lies and of the
// drives holds only until another process changes it.
TEST_F(NamesTest, LinksAndDrivesMadeByOtherProcessesAreSeen) {
  char pattern[] = "/tmp/winsim-decoy-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string decoy = pattern;
  const std::string dir = HostPath("TEMP\\sub");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\SUB\\first.sys", TRUE)) << GetLastError();
  // Another process puts a link out of the machine in the directory's place.
  InAnotherProcess([&] {
    if (rename(dir.c_str(), (dir + "-gone").c_str()) != 0 || symlink(decoy.c_str(), dir.c_str()) != 0)
      _exit(1);
  });
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\SUB\\second.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(Exists(decoy + "/second.sys"));
  EXPECT_FALSE(Exists(decoy + "/SECOND.SYS"));

  // A drive folder made by another process is a drive from then on, and
  // no longer one once it is gone.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "D:\\qiv.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  const std::string d = dir_ + "/drives/D";
  InAnotherProcess([&] { _exit(mkdir(d.c_str(), 0755) == 0 ? 0 : 1); });
  EXPECT_TRUE(CopyFileA("C:\\TEMP\\qiv.sys", "D:\\qiv.sys", TRUE)) << GetLastError();
  EXPECT_EQ(ReadFile(d + "/qiv.sys"), "driver image");
  InAnotherProcess([&] {
    _exit(unlink((d + "/qiv.sys").c_str()) == 0 && rmdir(d.c_str()) == 0 ? 0 : 1);
  });
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "D:\\qiv.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // Nor does a drive folder that another process makes a link out count.
  InAnotherProcess([&] { _exit(symlink(decoy.c_str(), d.c_str()) == 0 ? 0 : 1); });
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "D:\\qiv.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(Exists(decoy + "/qiv.sys"));
  EXPECT_EQ(system(("rm -rf '" + decoy + "'").c_str()), 0);
}

// A followed directory is known by its path only while no directory on the
// way has changed: another process that renames, replaces or links away a
// directory above it, up to the machine directory itself, is seen at once.
TEST_F(NamesTest, DirectoriesOnTheWayChangedByOthersAreSeen) {
  char pattern[] = "/tmp/winsim-decoy-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string decoy = pattern;
  ASSERT_EQ(mkdir((decoy + "/b").c_str(), 0755), 0);
  const std::string a = HostPath("TEMP\\a");
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((a + "/b").c_str(), 0755), 0);
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\A\\B\\first.sys", TRUE)) << GetLastError();
  EXPECT_EQ(Host("C:\\TEMP\\a\\b\\OTHER.TXT"), a + "/b/OTHER.TXT");

  // A directory above it renamed away, and another of the same names made
  // in its place.
  InAnotherProcess([&] {
    _exit(rename(a.c_str(), (a + "-old").c_str()) == 0 && mkdir(a.c_str(), 0755) == 0 &&
                  mkdir((a + "/b").c_str(), 0755) == 0 &&
                  close(open((a + "/b/Other.txt").c_str(), O_CREAT | O_WRONLY, 0644)) == 0
              ? 0
              : 1);
  });
  EXPECT_EQ(Host("C:\\TEMP\\a\\b\\OTHER.TXT"), a + "/b/Other.txt");
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\A\\B\\second.sys", TRUE)) << GetLastError();
  EXPECT_EQ(ReadFile(a + "/b/second.sys"), "driver image");
  EXPECT_FALSE(Exists(a + "-old/b/second.sys"));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\A\\B\\first.sys", "C:\\TEMP\\third.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  // Replaced by a link out of the machine: nothing there is reached.
  InAnotherProcess([&] {
    _exit(rename(a.c_str(), (a + "-gone").c_str()) == 0 && symlink(decoy.c_str(), a.c_str()) == 0
              ? 0
              : 1);
  });
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\A\\B\\fourth.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(Exists(decoy + "/b/fourth.sys"));
  InAnotherProcess([&] {
    _exit(unlink(a.c_str()) == 0 && rename((a + "-gone").c_str(), a.c_str()) == 0 ? 0 : 1);
  });
  EXPECT_TRUE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\A\\B\\fourth.sys", TRUE)) << GetLastError();
  EXPECT_TRUE(Exists(a + "/b/fourth.sys"));

  // The whole machine moved away and a copy of it, with other files, put
  // in its place: the copy is what the names mean now.
  const std::string inf = HostPath("WINNT\\inf");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\QIV.SYS"), inf + "/QIV.SYS");
  const std::string moved = dir_ + "-moved";
  InAnotherProcess([&] {
    std::string command = "mv '" + dir_ + "' '" + moved + "' && cp -a '" + moved + "' '" + dir_ +
                          "' && rm '" + dir_ + "/drives/C/TEMP/qiv.sys' && echo x > '" + inf +
                          "/Qiv.Sys'";
    _exit(system(command.c_str()) == 0 ? 0 : 1);
  });
  EXPECT_EQ(Host("C:\\WINNT\\inf\\QIV.SYS"), inf + "/Qiv.Sys");
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\qiv.sys", "C:\\TEMP\\A\\B\\fifth.sys", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(system(("rm -rf '" + decoy + "' '" + moved + "'").c_str()), 0);
}

TEST_F(NamesTest, AChildFollowsOnItsOwn) {
  const std::string inf = HostPath("WINNT\\inf");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\X.SYS"), inf + "/X.SYS");
  // The child looks (and would read the parent's changes if it shared them)
  // while the parent changes the directory.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    std::string host;
    DWORD error;
    bool ok = winsim::WindowsToHost("C:\\WINNT\\inf\\X.SYS", &host, &error) && host == inf + "/X.SYS";
    if (write(to_parent[1], "1", 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(2);
    ok = ok && winsim::WindowsToHost("C:\\WINNT\\inf\\X.SYS", &host, &error) && host == inf + "/x.sys";
    _exit(ok ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  WriteFile(inf + "/x.sys", "x");
  EXPECT_EQ(Host("C:\\WINNT\\inf\\X.SYS"), inf + "/x.sys");
  ASSERT_EQ(write(to_child[1], "1", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // And the parent still follows after the child read its own queue.
  ASSERT_EQ(unlink((inf + "/x.sys").c_str()), 0);
  EXPECT_EQ(Host("C:\\WINNT\\inf\\X.SYS"), inf + "/X.SYS");
}

// How many directories below DIR this process holds open.
int DirectoriesHeldBelow(const std::string &dir) {
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return -1;
  const std::string below = std::string(real) + "/";
  int held = 0;
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (struct dirent *entry = readdir(fds)) {
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    struct stat st;
    if (n > 0 && std::string(target, (size_t)n).rfind(below, 0) == 0 &&
        stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      held++;
  }
  closedir(fds);
  return held;
}

// These tests run twice: following directories, and with following
// switched off (WINSIM_FOLLOW_DIRECTORIES=0), where no directory is
// followed, as where one cannot be, and every look reads the disk. Both
// give the same answers.
TEST_F(NamesTest, DirectoriesAreFollowedUnlessThatIsSwitchedOff) {
  EXPECT_EQ(Host("C:\\WINNT\\inf\\QIV.SYS"), HostPath("WINNT\\inf") + "/QIV.SYS");
  const char *follow = getenv("WINSIM_FOLLOW_DIRECTORIES");
  if (follow && strcmp(follow, "0") == 0)
    EXPECT_EQ(DirectoriesHeldBelow(dir_), 0);
  else
    EXPECT_GE(DirectoriesHeldBelow(dir_), 1);  // WINNT\inf, and the way to it
}

TEST_F(NamesTest, ManyDirectories) {
  // More directories than are followed at once: the oldest are let go and
  // read again when they are used.
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 200; i++) {
      std::string dir = HostPath("TEMP") + "/d" + std::to_string(i);
      if (round == 0) {
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        WriteFile(dir + "/File" + std::to_string(i), "f");
      }
      std::string windows = "C:\\TEMP\\d" + std::to_string(i) + "\\FILE" + std::to_string(i);
      EXPECT_EQ(Host(windows.c_str()), dir + "/File" + std::to_string(i));
    }
  }
}

}  // namespace

namespace {

TEST_F(NamesTest, AttributesChangedByOthersAreSeenAtOnce) {
  // Changes of the same size, one after the other, each by another
  // process, while this one keeps what it read.
  const char kFile[] = "C:\\TEMP\\qiv.sys";
  const DWORD bits[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                        FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM};
  for (int round = 0; round < 20; round++) {
    for (DWORD b : bits) {
      SCOPED_TRACE(b);
      InAnotherProcess([&] { SetFileAttributesA(kFile, b); });
      ASSERT_EQ(GetFileAttributesA(kFile), b);
    }
  }
  // A copy takes its source's attributes as another process left them.
  InAnotherProcess([&] { SetFileAttributesA(kFile, FILE_ATTRIBUTE_HIDDEN); });
  ASSERT_TRUE(CopyFileA(kFile, "C:\\TEMP\\copy.sys", TRUE)) << GetLastError();
  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\copy.sys"),
            (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // The store written over in place (by hand, say), not renamed into place.
  const std::string store = dir_ + "/attributes";
  const std::string hidden = ReadFile(store);
  InAnotherProcess([&] { SetFileAttributesA(kFile, FILE_ATTRIBUTE_READONLY); });
  ASSERT_EQ(GetFileAttributesA(kFile), (DWORD)FILE_ATTRIBUTE_READONLY);
  InAnotherProcess([&] {
    int fd = open(store.c_str(), O_WRONLY | O_TRUNC);
    bool ok = fd >= 0 && write(fd, hidden.data(), hidden.size()) == (ssize_t)hidden.size();
    _exit(fd >= 0 && close(fd) == 0 && ok ? 0 : 1);
  });
  EXPECT_EQ(GetFileAttributesA(kFile), (DWORD)FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
