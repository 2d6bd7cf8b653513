// Attributes that winsim keeps for the host's files: what new files get,
// what SetFileAttributesA changes, that read-only holds against the root
// user, and that the attributes outlive the process that set them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files_fixture.h"
#include "files/paths.h"

namespace {

using filestest::FilesTest;

const char kFile[] = "C:\\TEMP\\file.txt";

class AttributesTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    WriteFile(HostPath("TEMP\\file.txt"), "original");
  }
};

TEST_F(AttributesTest, WhatFilesAndDirectoriesReport) {
  // A file nobody has set anything on reads as Windows' usual one: archive.
  EXPECT_EQ(Attributes(kFile), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Attributes("C:\\TEMP"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Attributes("C:\\"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);

  struct Row {
    DWORD set;
    DWORD reported;
  } rows[] = {
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN,
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      // NORMAL clears them all and is then what the file reports.
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {0, FILE_ATTRIBUTE_NORMAL},
      // DIRECTORY cannot be given to a file.
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.set);
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(SetFileAttributesA(kFile, row.set));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    EXPECT_EQ(Attributes(kFile), row.reported);
  }

  // A directory keeps its bits beside DIRECTORY.
  EXPECT_TRUE(SetFileAttributesA("C:\\TEMP", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Attributes("C:\\TEMP"), (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetFileAttributesA("C:\\TEMP\\missing.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(SetFileAttributesA("C:\\TEMP\\missing\\file.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(AttributesTest, ReadOnlyHoldsAgainstTheRootUser) {
  // The host would let root do anything; winsim refuses as Windows does.
  ASSERT_TRUE(SetFileAttributesA(kFile, FILE_ATTRIBUTE_READONLY));
  WriteFile(HostPath("TEMP\\source.txt"), "replacement");

  SetLastError(0xdeadbeef);
  EXPECT_EQ(CreateFileA(kFile, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteFileA(kFile));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\source.txt", kFile, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  errno = 0;
  EXPECT_EQ(_unlink(kFile), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile(HostPath("TEMP\\file.txt")), "original");

  // Resetting the attributes, as the copy step does, lets it through.
  ASSERT_TRUE(SetFileAttributesA(kFile, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(CopyFileA("C:\\TEMP\\source.txt", kFile, FALSE));
  EXPECT_EQ(ReadFile(HostPath("TEMP\\file.txt")), "replacement");
  EXPECT_EQ(_unlink(kFile), 0);
  EXPECT_FALSE(Exists(HostPath("TEMP\\file.txt")));
}

TEST_F(AttributesTest, OutliveTheProcessThatSetThem) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(SetFileAttributesA(kFile, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Attributes(kFile), (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // The machine keeps them in a text file of its own, naming the host file.
  EXPECT_NE(ReadFile(dir_ + "/attributes").find(HostPath("TEMP\\file.txt")), std::string::npos);
}

TEST_F(AttributesTest, AReplacedFileDoesNotInheritThem) {
  ASSERT_TRUE(SetFileAttributesA(kFile, FILE_ATTRIBUTE_READONLY));
  // Another file renamed into the same place is a new file.
  WriteFile(HostPath("TEMP\\next.txt"), "next");
  ASSERT_EQ(rename(HostPath("TEMP\\next.txt").c_str(), HostPath("TEMP\\file.txt").c_str()), 0);
  EXPECT_EQ(Attributes(kFile), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  // A deleted name carries nothing to the next file made there.
  ASSERT_TRUE(SetFileAttributesA(kFile, FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(DeleteFileA(kFile));
  HANDLE file = CreateFileA(kFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(Attributes(kFile), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(AttributesTest, OtherAreasSetThemByHostPath) {
  EXPECT_TRUE(winsim::SetHostFileAttributes(HostPath("TEMP\\file.txt"), FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(Attributes(kFile), (DWORD)FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(winsim::HostFileAttributes(HostPath("TEMP\\file.txt")), (DWORD)FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(winsim::HostFileAttributes(HostPath("TEMP")), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(winsim::HostFileAttributes(HostPath("TEMP\\missing")), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(winsim::SetHostFileAttributes(HostPath("TEMP\\missing"), FILE_ATTRIBUTE_SYSTEM));
}

}  // namespace
