// CopyFileA: overwriting, the refusals, and what the copy carries over.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;

const char kSource[] = "C:\\TEMP\\qiv.sys";
const char kTarget[] = "C:\\WINNT\\system32\\drivers\\qiv.sys";

class CopyTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    WriteFile(HostPath("TEMP\\qiv.sys"), "driver image");
  }
  std::string Target() const { return HostPath("WINNT\\system32\\drivers\\qiv.sys"); }
};

TEST_F(CopyTest, CopiesAndOverwrites) {
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(CopyFileA(kSource, kTarget, FALSE));
  EXPECT_EQ(ReadFile(Target()), "driver image");

  WriteFile(HostPath("TEMP\\qiv.sys"), "second version, longer than the first");
  ASSERT_TRUE(CopyFileA(kSource, kTarget, FALSE));
  EXPECT_EQ(ReadFile(Target()), "second version, longer than the first");

  WriteFile(HostPath("TEMP\\qiv.sys"), "short");
  ASSERT_TRUE(CopyFileA(kSource, kTarget, FALSE));
  EXPECT_EQ(ReadFile(Target()), "short") << "the old content must not show past the new end";

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA(kSource, "c:\\winnt\\SYSTEM32\\Drivers\\QIV.SYS", TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS) << "the same file under another case";

  // Several megabytes, so that the copy takes more than one round.
  std::string large;
  for (int i = 0; i < (3 << 20); i++) large += (char)(i % 251);
  WriteFile(HostPath("TEMP\\qiv.sys"), large);
  ASSERT_TRUE(CopyFileA(kSource, kTarget, FALSE));
  EXPECT_TRUE(ReadFile(Target()) == large);
}

TEST_F(CopyTest, TheCopyKeepsAttributesAndTimeOfTheSource) {
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, HostPath("TEMP\\qiv.sys").c_str(), times, 0), 0);
  ASSERT_TRUE(CopyFileA(kSource, kTarget, FALSE));
  struct stat st;
  ASSERT_EQ(stat(Target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  // The attributes come over, and archive with them: the copy is a new file.
  struct Row {
    DWORD source, copy;
  } rows[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.source);
    ASSERT_TRUE(SetFileAttributesA(kTarget, FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesA(kSource, row.source));
    ASSERT_TRUE(CopyFileA(kSource, kTarget, FALSE));
    EXPECT_EQ(GetFileAttributesA(kTarget), row.copy);
  }
}

TEST_F(CopyTest, ReadOnlyDestinationIsRefusedUntilItsAttributesAreReset) {
  WriteFile(Target(), "installed before");
  ASSERT_TRUE(SetFileAttributesA(kTarget, FILE_ATTRIBUTE_READONLY));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA(kSource, kTarget, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(Target()), "installed before");

  // The deployment's order: attributes to normal, then the copy.
  ASSERT_TRUE(SetFileAttributesA(kTarget, FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(CopyFileA(kSource, kTarget, FALSE));
  EXPECT_EQ(ReadFile(Target()), "driver image");
}

TEST_F(CopyTest, Refusals) {
  WriteFile(HostPath("TEMP\\hidden.sys"), "hidden");
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\hidden.sys", FILE_ATTRIBUTE_HIDDEN));
  struct Row {
    const char *source, *target;
    BOOL fail_if_exists;
    DWORD error;
  } rows[] = {
      {"C:\\TEMP\\missing.sys", kTarget, FALSE, ERROR_FILE_NOT_FOUND},
      {"C:\\TEMP\\missing\\qiv.sys", kTarget, FALSE, ERROR_PATH_NOT_FOUND},
      // A missing source is reported before a missing destination directory.
      {"C:\\TEMP\\missing.sys", "C:\\Program Files\\Maker\\qiv.sys", FALSE, ERROR_FILE_NOT_FOUND},
      {kSource, "C:\\Program Files\\Maker\\qiv.sys", FALSE, ERROR_PATH_NOT_FOUND},
      {kSource, "C:\\Program Files\\Maker\\Modem\\qiv.sys", FALSE, ERROR_PATH_NOT_FOUND},
      {kSource, "C:\\TEMP\\qiv.sys", TRUE, ERROR_FILE_EXISTS},
      {kSource, "C:\\TEMP\\QIV.SYS", FALSE, ERROR_SHARING_VIOLATION},  // onto itself
      {kSource, "C:\\WINNT", FALSE, ERROR_ACCESS_DENIED},
      {kSource, "C:\\WINNT\\", FALSE, ERROR_ACCESS_DENIED},
      {"C:\\WINNT", kTarget, FALSE, ERROR_ACCESS_DENIED},
      {kSource, "C:\\WINNT\\bad|name", FALSE, ERROR_INVALID_NAME},
      // The copy would take hidden away from the file it replaces.
      {kSource, "C:\\TEMP\\hidden.sys", FALSE, ERROR_ACCESS_DENIED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.source) + " -> " + row.target);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileA(row.source, row.target, row.fail_if_exists));
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_EQ(ReadFile(HostPath("TEMP\\qiv.sys")), "driver image");
  EXPECT_EQ(ReadFile(HostPath("TEMP\\hidden.sys")), "hidden");
  EXPECT_FALSE(Exists(Target()));
}

}  // namespace
