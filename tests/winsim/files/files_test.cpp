// Files: the dispositions of CreateFileA, reading and sizes as the bitmap
// loader uses them, share modes, copies and deletion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;

const char kFile[] = "C:\\TEMP\\file.txt";

class FileCallsTest : public FilesTest {
 protected:
  std::string Temp(const char *name) { return HostPath(std::string("TEMP\\") + name); }
};

TEST_F(FileCallsTest, DispositionsOnMissingAndExistingFiles) {
  struct Row {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;          // the last error afterwards, success included
    const char *content;  // the file's content afterwards; nullptr: none there
  } rows[] = {
      {CREATE_NEW, false, true, NO_ERROR, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, NO_ERROR, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, NO_ERROR, "old"},
      {OPEN_ALWAYS, false, true, NO_ERROR, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, NO_ERROR, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("disposition " + std::to_string(row.disposition) +
                 (row.exists ? " on an existing file" : " on a missing file"));
    unlink(Temp("file.txt").c_str());
    if (row.exists) WriteFile(Temp("file.txt"), "old");
    SetLastError(0xdeadbeef);
    HANDLE file = CreateFileA(kFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.disposition,
                              0, nullptr);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, row.opens);
    if (file != INVALID_HANDLE_VALUE) EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Exists(Temp("file.txt")), row.content != nullptr);
    if (row.content) EXPECT_EQ(ReadFile(Temp("file.txt")), row.content);
  }
}

TEST_F(FileCallsTest, RefusalsOfCreateFile) {
  WriteFile(Temp("file.txt"), "old");
  WriteFile(Temp("readonly.txt"), "kept");
  WriteFile(Temp("hidden.txt"), "kept");
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\readonly.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  struct Row {
    const char *name;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  } rows[] = {
      {"C:\\TEMP\\nodir\\file.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP\\nodir\\file.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"C:\\TEMP", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {"C:\\TEMP", GENERIC_READ, CREATE_NEW, 0, ERROR_FILE_EXISTS},
      {"C:\\TEMP\\file.txt\\", GENERIC_READ, OPEN_EXISTING, 0, ERROR_INVALID_NAME},
      {"C:\\TEMP\\new.txt\\", GENERIC_WRITE, CREATE_NEW, 0, ERROR_INVALID_NAME},
      {kFile, GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
      {kFile, GENERIC_READ, TRUNCATE_EXISTING + 1, 0, ERROR_INVALID_PARAMETER},
      // A read-only file is refused to every writer, the root user's program too.
      {"C:\\TEMP\\readonly.txt", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"C:\\TEMP\\readonly.txt", GENERIC_READ, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {"C:\\TEMP\\readonly.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_ACCESS_DENIED},
      // CREATE_ALWAYS over a hidden file must ask for hidden again (a
      // documented rule of CreateFile; Wine does not keep it).
      {"C:\\TEMP\\hidden.txt", GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
       ERROR_ACCESS_DENIED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.name) + " disposition " + std::to_string(row.disposition));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileA(row.name, row.access, 0, nullptr, row.disposition, row.flags, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_EQ(ReadFile(Temp("readonly.txt")), "kept");
  EXPECT_EQ(ReadFile(Temp("hidden.txt")), "kept");
  EXPECT_FALSE(Exists(Temp("new.txt")));

  HANDLE file = CreateFileA("C:\\TEMP\\readonly.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << "reading a read-only file is allowed";
  CloseHandle(file);
  file = CreateFileA("C:\\TEMP\\hidden.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_HIDDEN, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(Attributes("C:\\TEMP\\hidden.txt"),
            (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

// The bitmap loader's way: open for reading with the sequential-scan hint,
// ask the size, read it whole in one call.
TEST_F(FileCallsTest, ReadsAWholeFileAsTheBitmapLoaderDoes) {
  std::string content;
  for (int i = 0; i < 70000; i++) content += (char)(i * 7 + i / 256);
  WriteFile(Temp("setup.bmp"), content);
  EnterDirectory(HostPath("TEMP"));
  HANDLE file = CreateFileA("setup.bmp", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD high = 0xdeadbeef;
  EXPECT_EQ(GetFileSize(file, &high), content.size());
  EXPECT_EQ(high, 0u);

  std::vector<char> buffer(content.size() + 16, '\x5a');
  DWORD read = 0xdeadbeef;
  ASSERT_TRUE(::ReadFile(file, buffer.data(), (DWORD)content.size(), &read, nullptr));
  EXPECT_EQ(read, content.size());
  EXPECT_EQ(std::string(buffer.data(), content.size()), content);
  for (size_t i = content.size(); i < buffer.size(); i++) ASSERT_EQ(buffer[i], '\x5a') << i;

  // At the end of the file a read succeeds with nothing.
  read = 0xdeadbeef;
  EXPECT_TRUE(::ReadFile(file, buffer.data(), 10, &read, nullptr));
  EXPECT_EQ(read, 0u);

  // A handle opened for reading does not write.
  DWORD written = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(::WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(file));

  // A closed handle is no file any more; the count is cleared even so.
  read = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(::ReadFile(file, buffer.data(), 10, &read, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(read, 0u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileSize(file, &high), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(FileCallsTest, SizesOfFourGigabytesAndMoreComeInTwoHalves) {
  // Sparse host files: nothing is written but their length.
  struct Row {
    unsigned long long size;
    DWORD low, high, error;
  } rows[] = {
      {(5ull << 32) + 3, 3, 5, 0xdeadbeef},
      // A lower half of 0xFFFFFFFF is told from failure by the last error,
      // which GetFileSize clears.
      {0xFFFFFFFFull, INVALID_FILE_SIZE, 0, NO_ERROR},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.size);
    int fd = open(Temp("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)row.size), 0);
    close(fd);
    HANDLE file = CreateFileA("C:\\TEMP\\big", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileSize(file, &high), row.low);
    EXPECT_EQ(high, row.high);
    EXPECT_EQ(GetLastError(), row.error);
    CloseHandle(file);
  }
}

TEST_F(FileCallsTest, WritingMarksTheFileForArchiving) {
  WriteFile(Temp("file.txt"), "old");
  ASSERT_TRUE(SetFileAttributesA(kFile, FILE_ATTRIBUTE_NORMAL));
  HANDLE file = CreateFileA(kFile, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Attributes(kFile), (DWORD)FILE_ATTRIBUTE_NORMAL) << "opening changes nothing";
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(file, "new content", 11, &written, nullptr));
  EXPECT_EQ(written, 11u);
  EXPECT_EQ(Attributes(kFile), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  CloseHandle(file);
  EXPECT_EQ(ReadFile(Temp("file.txt")), "new content");

  // A new file is made with the attributes asked for, and archive.
  file = CreateFileA("C:\\TEMP\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(::WriteFile(file, "x", 1, &written, nullptr)) << "its own handle still writes";
  CloseHandle(file);
  EXPECT_EQ(Attributes("C:\\TEMP\\new.txt"),
            (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(FileCallsTest, ShareModesOfOpenHandles) {
  WriteFile(Temp("file.txt"), "data");
  struct Row {
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } rows[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      // The second must share what the first does, even when it only reads.
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
      // An open that neither reads nor writes takes no part in sharing.
      {GENERIC_READ, 0, 0, 0, true},
      {0, 0, GENERIC_WRITE, 0, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("first " + std::to_string(row.first_access) + "/" +
                 std::to_string(row.first_share) + ", second " +
                 std::to_string(row.second_access) + "/" + std::to_string(row.second_share));
    HANDLE first = CreateFileA(kFile, row.first_access, row.first_share, nullptr, OPEN_EXISTING,
                               0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0xdeadbeef);
    HANDLE second = CreateFileA(kFile, row.second_access, row.second_share, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, row.second_opens);
    if (second != INVALID_HANDLE_VALUE)
      CloseHandle(second);
    else
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CloseHandle(first);
  }

  // A file held open without sharing deletion is neither deleted nor copied over.
  HANDLE held = CreateFileA(kFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteFile(Temp("other.txt"), "other");
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(DeleteFileA(kFile));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CopyFileA("C:\\TEMP\\other.txt", kFile, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CopyFileA(kFile, "C:\\TEMP\\copy.txt", FALSE)) << "reading it is shared";
  CloseHandle(held);
  EXPECT_EQ(ReadFile(Temp("file.txt")), "data");
  EXPECT_TRUE(DeleteFileA(kFile));
  EXPECT_FALSE(Exists(Temp("file.txt")));
}

TEST_F(FileCallsTest, DeleteFileRefusals) {
  WriteFile(Temp("readonly.txt"), "kept");
  ASSERT_TRUE(SetFileAttributesA("C:\\TEMP\\readonly.txt", FILE_ATTRIBUTE_READONLY));
  WriteFile(Temp("file.txt"), "kept");
  struct Row {
    const char *name;
    DWORD error;
  } rows[] = {
      {"C:\\TEMP\\nofile", ERROR_FILE_NOT_FOUND},
      {"C:\\TEMP\\nodir\\nofile", ERROR_PATH_NOT_FOUND},
      {"C:\\TEMP", ERROR_ACCESS_DENIED},
      {"C:\\TEMP\\file.txt\\", ERROR_INVALID_NAME},
      {"C:\\TEMP\\readonly.txt", ERROR_ACCESS_DENIED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA(row.name));
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_TRUE(Exists(Temp("readonly.txt")));
  EXPECT_TRUE(Exists(Temp("file.txt")));
}

}  // namespace
