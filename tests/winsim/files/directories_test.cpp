// Directories: creation and removal through Win32 and the run-time
// library, and the buffer rules of the directory queries.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;

class DirectoriesTest : public FilesTest {};

TEST_F(DirectoriesTest, CreateDirectoryMakesOneLevel) {
  SetLastError(0xdeadbeef);
  ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Corvane", nullptr));
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);
  EXPECT_EQ(GetFileAttributesA("C:\\program files\\CORVANE"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Corvane\\Qiv Data Fax\\", nullptr));
  EXPECT_TRUE(Exists(HostPath("Program Files\\Corvane\\Qiv Data Fax")));
  WriteFile(HostPath("TEMP\\file"), "");

  std::string deepest = "C:\\TEMP\\";
  // The ANSI call keeps room for an 8.3 name below the new directory: the
  // full path must stay under MAX_PATH - 12 characters (Wine does not hold
  // to this).
  while (deepest.size() < MAX_PATH - 12) deepest += 'd';
  struct Row {
    std::string name;
    DWORD error;
  } rows[] = {
      {"C:\\Program Files\\Corvane", ERROR_ALREADY_EXISTS},
      {"C:\\TEMP\\file", ERROR_ALREADY_EXISTS},  // a file holds the name
      {"C:\\", ERROR_ALREADY_EXISTS},
      {"C:\\Program Files\\Missing\\Modem", ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP\\file\\sub", ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP\\a<b", ERROR_INVALID_NAME},
      {"Q:\\dir", ERROR_PATH_NOT_FOUND},
      {deepest, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CreateDirectoryA(row.name.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), row.error);
  }
  deepest.pop_back();
  EXPECT_TRUE(CreateDirectoryA(deepest.c_str(), nullptr));
}

TEST_F(DirectoriesTest, RemoveDirectoryRefusals) {
  ASSERT_TRUE(CreateDirectoryA("C:\\TEMP\\full", nullptr));
  WriteFile(HostPath("TEMP\\full\\inner"), "x");
  WriteFile(HostPath("TEMP\\file"), "x");
  ASSERT_TRUE(CreateDirectoryA("C:\\TEMP\\readonly", nullptr));
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\readonly", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryA("C:\\TEMP\\current", nullptr));
  EnterDirectory(HostPath("TEMP\\current"));
  struct Row {
    const char *name;
    DWORD error;
  } rows[] = {
      {"C:\\TEMP\\full", ERROR_DIR_NOT_EMPTY},
      {"C:\\TEMP\\file", ERROR_DIRECTORY},
      {"C:\\TEMP\\missing", ERROR_FILE_NOT_FOUND},
      {"C:\\TEMP\\missing\\sub", ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP\\readonly", ERROR_ACCESS_DENIED},
      // The process holds its current directory open.
      {"C:\\TEMP\\current", ERROR_SHARING_VIOLATION},
      {"C:\\", ERROR_ACCESS_DENIED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(RemoveDirectoryA(row.name));
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_TRUE(Exists(HostPath("TEMP\\full\\inner")));
  EXPECT_TRUE(Exists(HostPath("TEMP\\readonly")));

  ASSERT_TRUE(DeleteFileA("C:\\TEMP\\full\\inner"));
  EXPECT_TRUE(RemoveDirectoryA("c:\\temp\\FULL\\"));
  EXPECT_FALSE(Exists(HostPath("TEMP\\full")));
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\readonly", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(RemoveDirectoryA("C:\\TEMP\\readonly"));
}

// The run-time library sets errno from the Win32 error by its own table;
// what the table lacks (ERROR_DIRECTORY, ERROR_INVALID_NAME) becomes EINVAL.
TEST_F(DirectoriesTest, RunTimeLibraryCallsSetErrnoAsOnWindows) {
  WriteFile(HostPath("TEMP\\file"), "x");
  ASSERT_EQ(_mkdir("C:\\TEMP\\full"), 0);
  WriteFile(HostPath("TEMP\\full\\inner"), "x");
  WriteFile(HostPath("TEMP\\readonly"), "x");
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\readonly", FILE_ATTRIBUTE_READONLY));
  struct Row {
    int (*call)(const char *);
    const char *what;
    const char *name;
    int error;
  } rows[] = {
      {_mkdir, "_mkdir", "C:\\TEMP\\full", EEXIST},
      {_mkdir, "_mkdir", "C:\\TEMP\\file", EEXIST},
      {_mkdir, "_mkdir", "C:\\TEMP\\missing\\dir", ENOENT},
      {_mkdir, "_mkdir", "C:\\TEMP\\a<b", EINVAL},
      {_rmdir, "_rmdir", "C:\\TEMP\\full", ENOTEMPTY},
      {_rmdir, "_rmdir", "C:\\TEMP\\missing", ENOENT},
      {_rmdir, "_rmdir", "C:\\TEMP\\missing\\dir", ENOENT},
      {_rmdir, "_rmdir", "C:\\TEMP\\file", EINVAL},
      {_unlink, "_unlink", "C:\\TEMP\\full", EACCES},
      {_unlink, "_unlink", "C:\\TEMP\\readonly", EACCES},
      {_unlink, "_unlink", "C:\\TEMP\\missing", ENOENT},
      {_unlink, "_unlink", "C:\\TEMP\\missing\\file", ENOENT},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.what) + " " + row.name);
    errno = 0;
    EXPECT_EQ(row.call(row.name), -1);
    EXPECT_EQ(errno, row.error);
  }
  EXPECT_EQ(_unlink("C:\\TEMP\\full\\inner"), 0);
  EXPECT_EQ(_rmdir("C:\\TEMP\\full"), 0);
  EXPECT_FALSE(Exists(HostPath("TEMP\\full")));
}

// GetWindowsDirectoryA and GetSystemDirectoryA take (buffer, size),
// GetCurrentDirectoryA takes (size, buffer); all three follow one rule.
UINT WindowsDirectory(char *buffer, UINT size) { return GetWindowsDirectoryA(buffer, size); }
UINT SystemDirectory(char *buffer, UINT size) { return GetSystemDirectoryA(buffer, size); }
UINT CurrentDirectory(char *buffer, UINT size) { return GetCurrentDirectoryA(size, buffer); }

TEST_F(DirectoriesTest, DirectoryQueriesFollowTheBufferRules) {
  SetConfig("system", "windows_directory", "C:\\WINNT40");
  ASSERT_EQ(mkdir(HostPath("WINNT40").c_str(), 0755), 0);
  EnterDirectory(HostPath("WINNT40"));
  struct Query {
    UINT (*call)(char *, UINT);
    const char *what;
    std::string text;
  } queries[] = {
      {WindowsDirectory, "GetWindowsDirectoryA", "C:\\WINNT40"},
      {SystemDirectory, "GetSystemDirectoryA", "C:\\WINNT40\\system32"},
      {CurrentDirectory, "GetCurrentDirectoryA", "C:\\WINNT40"},
  };
  const char kMarker = '\x7e';
  for (const Query &query : queries) {
    UINT length = (UINT)query.text.size();
    // Sizes around the text's length: without room for the terminator the
    // call returns the room it needs and leaves the buffer alone.
    UINT sizes[] = {0, 1, length - 1, length, length + 1, length + 2, MAX_PATH};
    for (UINT size : sizes) {
      SCOPED_TRACE(std::string(query.what) + " with room " + std::to_string(size));
      char buffer[MAX_PATH + 8];
      memset(buffer, kMarker, sizeof buffer);
      SetLastError(0xdeadbeef);
      UINT result = query.call(size == 0 ? nullptr : buffer, size);
      EXPECT_EQ(GetLastError(), 0xdeadbeefu);
      if (size > length) {
        EXPECT_EQ(result, length);
        EXPECT_STREQ(buffer, query.text.c_str());
        for (size_t i = length + 1; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], kMarker) << i;
      } else {
        EXPECT_EQ(result, length + 1);
        for (size_t i = 0; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], kMarker) << i;
      }
    }
  }
}

TEST_F(DirectoriesTest, TheDefaultWindowsDirectory) {
  char buffer[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 8u);
  EXPECT_STREQ(buffer, "C:\\WINNT");
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 17u);
  EXPECT_STREQ(buffer, "C:\\WINNT\\system32");
  EXPECT_EQ(GetFileAttributesA(buffer), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
