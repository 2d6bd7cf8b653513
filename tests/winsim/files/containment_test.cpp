// The machine is contained: no name, link, ".." or current directory leads a
// program to a host file outside the machine and its mapped drives. Each
// test puts decoys in a host directory outside the machine, reaches for them
// every way a program could, and checks that nothing was read, written or
// removed there.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "files_fixture.h"
#include "files/paths.h"
#include "files/profile.h"
#include "files/put.h"

namespace {

using filestest::FilesTest;

class ContainmentTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    char pattern[] = "/tmp/winsim-decoy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    decoy_ = pattern;
    WriteFile(decoy_ + "/secret.txt", "decoy");
    WriteFile(decoy_ + "/decoy.ini", "[s]\nk=decoy\n");
    ASSERT_EQ(mkdir((decoy_ + "/sub").c_str(), 0755), 0);
    WriteFile(HostPath("C:\\WINNT\\inside.txt"), "inside");
    // Links that the host's user might leave in the machine: out of it, to
    // nowhere, and one that stays inside.
    const std::string c = dir_ + "/drives/C";
    ASSERT_EQ(symlink(decoy_.c_str(), (c + "/out").c_str()), 0);
    ASSERT_EQ(symlink((decoy_ + "/secret.txt").c_str(), (c + "/outfile").c_str()), 0);
    ASSERT_EQ(symlink((decoy_ + "/missing.txt").c_str(), (c + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("../WINNT", (c + "/TEMP/inner").c_str()), 0);
    // A drive folder that is a link out of the machine is no drive.
    ASSERT_EQ(symlink(decoy_.c_str(), (dir_ + "/drives/E").c_str()), 0);
    before_ = DecoyListing();
  }

  void TearDown() override {
    // Whatever a test did, the decoys are as they were.
    EXPECT_EQ(DecoyListing(), before_);
    EXPECT_EQ(ReadFile(decoy_ + "/secret.txt"), "decoy");
    FilesTest::TearDown();
    std::string command = "rm -rf '" + decoy_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  // The names under the decoy directory, one level down.
  std::set<std::string> DecoyListing() const {
    std::set<std::string> names;
    for (const std::string &dir : {decoy_, decoy_ + "/sub"}) {
      DIR *d = opendir(dir.c_str());
      if (!d) continue;
      while (struct dirent *entry = readdir(d)) names.insert(dir + "/" + entry->d_name);
      closedir(d);
    }
    return names;
  }

  std::string decoy_;
  std::set<std::string> before_;
};

// Every file call on a name that leads out fails as for a missing file or
// directory, reading or writing alike.
TEST_F(ContainmentTest, FilesBehindLinksOutOfTheMachineAreNotThere) {
  std::string decoy_on_z = "Z:" + decoy_ + "\\secret.txt";
  for (char &ch : decoy_on_z) ch = ch == '/' ? '\\' : ch;
  struct Row {
    std::string name;
    DWORD error;  // of reading it; writing it fails the same way
  } rows[] = {
      {"C:\\out\\secret.txt", ERROR_PATH_NOT_FOUND},
      {"c:\\OUT\\SECRET.TXT", ERROR_PATH_NOT_FOUND},  // found without regard to case
      {"C:\\out\\sub\\new.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\out\\new.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\outfile", ERROR_FILE_NOT_FOUND},
      {"C:\\OutFile", ERROR_FILE_NOT_FOUND},
      {"C:\\dangling", ERROR_FILE_NOT_FOUND},
      {"C:\\TEMP\\..\\out\\secret.txt", ERROR_PATH_NOT_FOUND},
      {"E:\\secret.txt", ERROR_PATH_NOT_FOUND},
      {decoy_on_z, ERROR_PATH_NOT_FOUND},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const char *name = row.name.c_str();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), row.error);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetFileAttributesA(name, FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), row.error);
    for (DWORD disposition : {(DWORD)OPEN_EXISTING, (DWORD)CREATE_ALWAYS, (DWORD)OPEN_ALWAYS}) {
      SetLastError(0xdeadbeef);
      HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_EQ(file, INVALID_HANDLE_VALUE) << disposition;
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      EXPECT_EQ(GetLastError(), row.error) << disposition;
    }
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileA(name, "C:\\TEMP\\copy.txt", FALSE));
    EXPECT_EQ(GetLastError(), row.error);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileA("C:\\WINNT\\inside.txt", name, FALSE));
    EXPECT_EQ(GetLastError(), row.error);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA(name));
    EXPECT_EQ(GetLastError(), row.error);
    char text[32] = "poison";
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "none", text, sizeof text, name), 4u);
    EXPECT_STREQ(text, "none");
  }
  EXPECT_FALSE(Exists(HostPath("C:\\TEMP\\copy.txt")));
  char text[32] = "poison";
  GetPrivateProfileStringA("s", "k", "none", text, sizeof text, "C:\\out\\decoy.ini");
  EXPECT_STREQ(text, "none");
}

// Host files put into the machine land in the drive named, however the
// path climbs or the machine's links lead; anything else is refused.
TEST_F(ContainmentTest, PutFilesLandOnlyInTheDriveNamed) {
  char pattern[] = "/tmp/winsim-put-source-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string source = pattern;
  ASSERT_EQ(mkdir((source + "/sub").c_str(), 0755), 0);
  WriteFile(source + "/sub/secret.txt", "put");
  std::string decoy_on_z = "Z:" + decoy_ + "\\sub";
  for (char &ch : decoy_on_z) ch = ch == '/' ? '\\' : ch;
  for (const std::string &target :
       {std::string("C:\\out"), std::string("C:\\OUT\\sub"), std::string("C:\\outfile"),
        std::string("C:\\dangling"), std::string("C:\\TEMP\\..\\out\\new"),
        std::string("E:\\new"), decoy_on_z, std::string("new"), std::string("\\new"),
        std::string("\\\\server\\share\\new")}) {
    for (const std::string &host : {source, source + "/sub/secret.txt"}) {
      winsim::PutCount count;
      std::string error;
      EXPECT_FALSE(winsim::PutHostPath(host, target, &count, &error)) << target << " " << host;
      EXPECT_EQ(count.files + count.folders, 0u) << target;
    }
  }
  winsim::PutCount count;
  std::string error;
  EXPECT_TRUE(winsim::PutHostPath(source, "C:\\..\\..\\TEMP\\..\\landed", &count, &error))
      << error;
  EXPECT_EQ(count.target, "C:\\landed");
  EXPECT_EQ(ReadFile(HostPath("C:\\landed\\sub\\secret.txt")), "put");
  EXPECT_EQ(system(("rm -rf '" + source + "'").c_str()), 0);
}

TEST_F(ContainmentTest, LinksThatStayInsideAreFollowed) {
  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\inner\\inside.txt"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesA("C:\\TEMP\\INNER\\INF"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(CopyFileA("C:\\TEMP\\inner\\inside.txt", "C:\\TEMP\\inner\\copied.txt", TRUE))
      << GetLastError();
  EXPECT_EQ(ReadFile(HostPath("C:\\WINNT\\copied.txt")), "inside");
}

TEST_F(ContainmentTest, DirectoriesBehindLinksOutOfTheMachineAreNotThere) {
  struct Row {
    const char *name;
    DWORD create_error, remove_error;
  } rows[] = {
      {"C:\\out\\made", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"C:\\out\\sub", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"C:\\out", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"E:\\sub", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CreateDirectoryA(row.name, nullptr));
    EXPECT_EQ(GetLastError(), row.create_error);
    errno = 0;
    EXPECT_EQ(_mkdir(row.name), -1);
    EXPECT_EQ(errno, ENOENT);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(RemoveDirectoryA(row.name));
    EXPECT_EQ(GetLastError(), row.remove_error);
    errno = 0;
    EXPECT_EQ(_rmdir(row.name), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  // The link itself is still there: removing it was refused, not done.
  struct stat st;
  EXPECT_EQ(lstat((dir_ + "/drives/C/out").c_str(), &st), 0);
}

// Names that only the host takes as absolute or special are Windows names:
// a leading "/" is the current drive's root, ".." stops at the drive's root,
// and a name ends at its NUL.
TEST_F(ContainmentTest, HostNamesAreWindowsNames) {
  EnterDirectory(dir_ + "/drives/C/WINNT");
  struct Row {
    const char *name;
    const char *full;
  } rows[] = {
      {"/etc/passwd", "C:\\etc\\passwd"},
      {"/dev/null", "C:\\dev\\null"},
      {"../../machine.ini", "C:\\machine.ini"},
      {"C:\\..\\..\\..\\etc\\passwd", "C:\\etc\\passwd"},
      {"\\..\\..\\registry.reg", "C:\\registry.reg"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string full;
    DWORD error = 0;
    ASSERT_TRUE(winsim::FullWindowsPath(row.name, &full, &error)) << error;
    EXPECT_EQ(full, row.full);
    // The host has these files; the machine has not.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(row.name), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
        << GetLastError();
    char text[16] = "poison";
    GetPrivateProfileStringA("version", "major", "none", text, sizeof text, row.name);
    EXPECT_STREQ(text, "none");
  }
  // "/dev/null" written to is a new file of the machine, not the host's device.
  HANDLE file = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);  // C:\dev does not exist
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  const char with_nul[] = "C:\\TEMP\\cut.txt\0/../../../etc/passwd";
  file = CreateFileA(with_nul, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);
  EXPECT_TRUE(Exists(HostPath("C:\\TEMP\\cut.txt")));
}

// A process whose host working directory lies outside the machine has no
// current directory: relative names fail, and never reach the host's files.
TEST_F(ContainmentTest, AHostWorkingDirectoryOutsideTheMachineIsNoCurrentDirectory) {
  EnterDirectory(decoy_);
  char buffer[MAX_PATH] = "poison";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_STREQ(buffer, "poison");
  for (const char *name : {"secret.txt", ".\\secret.txt", "sub\\..\\secret.txt", "\\secret.txt",
                           "new.txt", "sub"}) {
    SCOPED_TRACE(name);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    EXPECT_FALSE(CopyFileA(name, "C:\\TEMP\\copy.txt", FALSE));
    EXPECT_FALSE(CopyFileA("C:\\WINNT\\inside.txt", name, FALSE));
    EXPECT_FALSE(DeleteFileA(name));
    EXPECT_FALSE(CreateDirectoryA(name, nullptr));
    EXPECT_EQ(_mkdir(name), -1);
    EXPECT_FALSE(RemoveDirectoryA(name));
  }
  char text[32] = "poison";
  GetPrivateProfileStringA("s", "k", "none", text, sizeof text, ".\\decoy.ini");
  EXPECT_STREQ(text, "none");
  // Names with their drive still work.
  EXPECT_TRUE(CopyFileA("C:\\WINNT\\inside.txt", "C:\\TEMP\\copy.txt", FALSE)) << GetLastError();
}

}  // namespace
