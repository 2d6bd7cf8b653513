// Windows paths on the machine: normalisation, drive letters, the current
// directory, case-insensitive lookup, limits and invalid names.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "files_fixture.h"
#include "files/paths.h"

namespace {

using filestest::FilesTest;

// A Windows path of exactly LENGTH characters under C:\TEMP.
std::string PathOfLength(size_t length) {
  std::string path = "C:\\TEMP\\";
  while (path.size() < length) path += 'n';
  return path;
}

class PathsTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    WriteFile(HostPath("WINNT\\inf\\Mdmqiv40.inf"), "[Strings]\n");
    other_drive_ = dir_ + "/elsewhere";
    ASSERT_EQ(mkdir(other_drive_.c_str(), 0755), 0);
    SetConfig("drives", "D", other_drive_);
  }
  std::string other_drive_;
};

TEST_F(PathsTest, MapsWindowsNamesToTheHost) {
  const std::string inf = dir_ + "/drives/C/WINNT/inf/Mdmqiv40.inf";
  struct Row {
    const char *windows;
    std::string host;
  } rows[] = {
      {"C:\\WINNT\\inf\\Mdmqiv40.inf", inf},
      // Existing components are found whatever their case; the case on disk is kept.
      {"c:\\winnt\\INF\\MDMQIV40.INF", inf},
      {"C:/WINNT/inf/Mdmqiv40.inf", inf},
      {"C:\\\\WINNT\\\\\\inf//\\Mdmqiv40.inf", inf},
      {"C:\\WINNT\\system32\\..\\inf\\.\\Mdmqiv40.inf", inf},
      {"C:\\..\\..\\WINNT\\inf\\Mdmqiv40.inf", inf},
      // Trailing dots and blanks of the last name are dropped, as Win32 does.
      {"C:\\WINNT\\inf\\Mdmqiv40.inf. .", inf},
      // What does not exist is kept as written, below what does.
      {"C:\\winnt\\New Dir\\New.TXT", dir_ + "/drives/C/WINNT/New Dir/New.TXT"},
      {"C:\\", dir_ + "/drives/C"},
      {"d:\\Sub\\File", other_drive_ + "/Sub/File"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.windows);
    std::string host = "poison";
    DWORD error = 0xdeadbeef;
    ASSERT_TRUE(winsim::WindowsToHost(row.windows, &host, &error)) << error;
    EXPECT_EQ(host, row.host);
  }
}

// What a drive letter maps to is kept only while the settings are: once
// they are read again with another mapping, the new one is used at once,
// in the same thread and call after call.
TEST_F(PathsTest, ADriveMappedElsewhereIsFollowed) {
  const std::string second = dir_ + "/second";
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  std::string host;
  DWORD error = 0;
  ASSERT_TRUE(winsim::WindowsToHost("D:\\file", &host, &error)) << error;
  EXPECT_EQ(host, other_drive_ + "/file");
  SetConfig("drives", "D", second);
  ASSERT_TRUE(winsim::WindowsToHost("D:\\file", &host, &error)) << error;
  EXPECT_EQ(host, second + "/file");
  WriteFile(second + "/file", "on the second");
  EXPECT_TRUE(CopyFileA("D:\\file", "C:\\TEMP\\copied", TRUE)) << GetLastError();
  EXPECT_EQ(ReadFile(HostPath("TEMP\\copied")), "on the second");
  SetConfig("drives", "D", other_drive_);
  ASSERT_TRUE(winsim::WindowsToHost("D:\\file", &host, &error)) << error;
  EXPECT_EQ(host, other_drive_ + "/file");
}

TEST_F(PathsTest, RefusesWhatWindowsRefuses) {
  struct Row {
    std::string windows;
    DWORD error;
  } rows[] = {
      {"Q:\\WINNT", ERROR_PATH_NOT_FOUND},  // no such drive
      {"Z:\\etc\\passwd", ERROR_PATH_NOT_FOUND},  // nor is Z the host's root
      {"", ERROR_PATH_NOT_FOUND},
      {"\\\\server\\share\\file", 53},  // ERROR_BAD_NETPATH: the machine has no network
      {"C:\\WINNT\\a<b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a>b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a:b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a\"b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a|b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a?b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a*b", ERROR_INVALID_NAME},
      {"C:\\WINNT\\a\tb", ERROR_INVALID_NAME},
      // The name is checked before its directories are looked for.
      {"C:\\Missing\\a*b", ERROR_INVALID_NAME},
      // MAX_PATH counts the terminator: 259 characters are the most. (Wine
      // lets a name of 260 characters through; NT does not.)
      {PathOfLength(MAX_PATH), ERROR_FILENAME_EXCED_RANGE},
      {PathOfLength(MAX_PATH + 40), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.windows);
    std::string host = "poison";
    DWORD error = 0xdeadbeef;
    EXPECT_FALSE(winsim::WindowsToHost(row.windows.c_str(), &host, &error));
    EXPECT_EQ(error, row.error);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(row.windows.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), row.error);
  }
  std::string host;
  DWORD error = 0;
  EXPECT_TRUE(winsim::WindowsToHost(PathOfLength(MAX_PATH - 1).c_str(), &host, &error));
}

TEST_F(PathsTest, NormalisesFullPathsAsWin32) {
  EnterDirectory(dir_ + "/drives/C/WINNT");
  struct Row {
    const char *name;
    const char *full;
  } rows[] = {
      {"inf\\Mdmqiv40.inf", "C:\\WINNT\\inf\\Mdmqiv40.inf"},
      {".\\Mdmqiv40.inf", "C:\\WINNT\\Mdmqiv40.inf"},
      {"..\\Program Files", "C:\\Program Files"},
      {"..\\..\\..", "C:\\"},
      {"\\TEMP", "C:\\TEMP"},       // rooted on the current drive
      {"C:inf", "C:\\WINNT\\inf"},  // relative to the current directory of its drive
      {"D:inf", "D:\\inf"},         // another drive's current directory is its root
      {"C:", "C:\\WINNT"},
      {"C:\\WINNT\\", "C:\\WINNT\\"},
      {"C:\\WINNT\\.", "C:\\WINNT"},
      {"C:\\WINNT\\\\", "C:\\WINNT\\"},
      // Of a name followed by a separator one trailing dot goes; of the last
      // name every trailing dot and blank, and a name of dots only is none.
      {"C:\\a..\\b", "C:\\a.\\b"},
      {"C:\\a .\\b", "C:\\a \\b"},
      {"C:\\a\\b. . ", "C:\\a\\b"},
      {"C:\\a\\...", "C:\\a\\"},
      {"c:/a//b", "c:\\a\\b"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string full;
    DWORD error = 0;
    ASSERT_TRUE(winsim::FullWindowsPath(row.name, &full, &error)) << error;
    // The drive letter comes out in upper case.
    std::string expected = row.full;
    expected[0] = (char)toupper((unsigned char)expected[0]);
    EXPECT_EQ(full, expected);
  }
  // The limit applies to the full path, not only to the name given.
  std::string relative(MAX_PATH - 1 - strlen("C:\\WINNT\\"), 'r');
  std::string full;
  DWORD error = 0;
  EXPECT_TRUE(winsim::FullWindowsPath(relative.c_str(), &full, &error));
  relative += 'r';
  EXPECT_FALSE(winsim::FullWindowsPath(relative.c_str(), &full, &error));
  EXPECT_EQ(error, (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(PathsTest, CurrentDirectoryMapsToItsDrive) {
  char buffer[MAX_PATH];
  EnterDirectory(dir_ + "/drives/C/WINNT/system32");
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), strlen("C:\\WINNT\\system32"));
  EXPECT_STREQ(buffer, "C:\\WINNT\\system32");
  EXPECT_EQ(GetFileAttributesA("drivers"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("..\\INF\\mdmqiv40.inf"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);

  EnterDirectory(dir_ + "/drives/C");
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 3u);
  EXPECT_STREQ(buffer, "C:\\");

  EnterDirectory(other_drive_);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 3u);
  EXPECT_STREQ(buffer, "D:\\");

  // A host directory outside every drive is no directory of the machine:
  // the process has no current directory, and nothing relative to the
  // host's is reached (DIR/machine.ini is there on the host).
  EnterDirectory(dir_);
  memset(buffer, '#', sizeof buffer);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(buffer[0], '#');
  for (const char *name : {"machine.ini", ".\\machine.ini", "\\machine.ini", "drives"}) {
    SCOPED_TRACE(name);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  }
  // A character that no name may hold is told before the missing current
  // directory; "..." is a fault of the name only once it is placed there.
  struct Fault {
    const char *name;
    DWORD error;
  } faults[] = {{"a<b", ERROR_INVALID_NAME},
                {"...\\x|y", ERROR_INVALID_NAME},
                {"...\\x", ERROR_PATH_NOT_FOUND}};
  for (const Fault &fault : faults) {
    SCOPED_TRACE(fault.name);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(fault.name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), fault.error);
  }
  // A name with its drive needs no current directory.
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(PathsTest, HostPathsGetTheirWindowsNames) {
  EXPECT_EQ(winsim::HostToWindows(dir_ + "/drives/C/WINNT/inf"), "C:\\WINNT\\inf");
  EXPECT_EQ(winsim::HostToWindows(dir_ + "/drives/C"), "C:\\");
  EXPECT_EQ(winsim::HostToWindows(other_drive_ + "/x/y"), "D:\\x\\y");
  // Nothing outside the drives has a Windows name.
  EXPECT_EQ(winsim::HostToWindows("/usr/bin"), "");
  EXPECT_EQ(winsim::HostToWindows("/"), "");
  EXPECT_EQ(winsim::HostToWindows(dir_), "");
}

TEST_F(PathsTest, MissingDirectoriesAndFilesAreToldApart) {
  struct Row {
    const char *name;
    DWORD error;
  } rows[] = {
      {"C:\\WINNT\\nofile", ERROR_FILE_NOT_FOUND},
      {"C:\\WINNT\\nodir\\nofile", ERROR_PATH_NOT_FOUND},
      // A file where a directory should be.
      {"C:\\WINNT\\inf\\Mdmqiv40.inf\\x", ERROR_PATH_NOT_FOUND},
      // A trailing separator asks for a directory.
      {"C:\\WINNT\\inf\\Mdmqiv40.inf\\", ERROR_PATH_NOT_FOUND},
      // Only the last name loses its trailing blanks.
      {"C:\\WINNT \\inf", ERROR_PATH_NOT_FOUND},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA(row.name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), row.error);
  }
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT\\"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT.\\inf"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);  // success leaves the last error alone
}

TEST_F(PathsTest, HostSpellingsThatDifferOnlyInCaseResolveTheSameWay) {
  // Two host names that Windows cannot tell apart: the first in byte order
  // is taken, whichever the directory lists first.
  WriteFile(HostPath("TEMP\\readme.txt"), "lower");
  WriteFile(HostPath("TEMP\\README.txt"), "upper");
  std::string host;
  DWORD error = 0;
  ASSERT_TRUE(winsim::WindowsToHost("C:\\TEMP\\Readme.TXT", &host, &error));
  EXPECT_EQ(host, HostPath("TEMP\\README.txt"));
  // A spelling that exists as written is taken as written.
  ASSERT_TRUE(winsim::WindowsToHost("C:\\TEMP\\readme.txt", &host, &error));
  EXPECT_EQ(host, HostPath("TEMP\\readme.txt"));
}

}  // namespace
