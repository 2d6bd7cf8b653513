// Files as the setup uses them: attributes reset before a copy, copies over
// existing and read-only files and their failures, whole-file reads, and
// the run-time library's directory and file calls.
#include <errno.h>
#include <string.h>

#include "support.h"

using namespace platform_test;

namespace {

std::string Content(const std::string &path) {
  std::string content;
  return ReadWholeFile(path, &content) ? content : std::string("(unreadable)");
}

}  // namespace

PLATFORM_TEST(file_attributes) {
  const std::string file = TestPath("qiv.sys");
  const std::string missing = TestPath("missing.sys");
  const std::string in_missing_folder = TestPath("no folder\\qiv.sys");
  CHECK(WriteWholeFile(file, "driver"));

  {
    ROW("a new file is marked for archiving");
    CHECK_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    CHECK_EQ(GetFileAttributesA(TestDir().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  }
  const char *const kWineArchive = "Wine reports every file as to be archived: "
                                   "FILE_ATTRIBUTE_ARCHIVE cannot be cleared";
  struct AttributeRow {
    const char *label;
    DWORD set;
    DWORD expected;
    const char *wine_reason;
  } rows[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY, kWineArchive},
      {"read-only and archive", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, nullptr},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, kWineArchive},
      {"normal clears them all", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL, kWineArchive},
  };
  for (const AttributeRow &row : rows) {
    ROW("%s", row.label);
    CHECK(SetFileAttributesA(file.c_str(), row.set));
    DWORD attributes = GetFileAttributesA(file.c_str());
    KNOWN_DIFFERENCE(kWine, row.wine_reason) {
      CHECK_EQ(attributes, row.expected);
    }
    // What the setup relies on holds everywhere: read-only shows, and goes.
    CHECK_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0,
             (row.expected & FILE_ATTRIBUTE_READONLY) != 0);
  }
  struct MissingRow {
    const char *label;
    const std::string &path;
    DWORD error;
  } missing_rows[] = {
      {"missing file", missing, ERROR_FILE_NOT_FOUND},
      {"missing folder", in_missing_folder, ERROR_PATH_NOT_FOUND},
  };
  for (const MissingRow &row : missing_rows) {
    ROW("%s", row.label);
    SetLastError(0xdeadbeef);
    CHECK_EQ(GetFileAttributesA(row.path.c_str()), INVALID_FILE_ATTRIBUTES);
    CHECK_EQ(GetLastError(), row.error);
    SetLastError(0xdeadbeef);
    CHECK(!SetFileAttributesA(row.path.c_str(), FILE_ATTRIBUTE_NORMAL));
    CHECK_EQ(GetLastError(), row.error);
  }
  CHECK(DeleteFileA(file.c_str()));
}

PLATFORM_TEST(file_copies) {
  const std::string source = TestPath("source.inf");
  const std::string other = TestPath("other.inf");
  const std::string destination = TestPath("destination.inf");
  const std::string missing = TestPath("missing.inf");
  const std::string in_missing_folder = TestPath("no folder\\destination.inf");
  CHECK(WriteWholeFile(source, "new content"));
  CHECK(WriteWholeFile(other, "other"));

  {
    ROW("a new destination");
    CHECK(CopyFileA(source.c_str(), destination.c_str(), FALSE));
    CHECK_STR(Content(destination).c_str(), "new content");
  }
  {
    ROW("over an existing file");
    CHECK(CopyFileA(other.c_str(), destination.c_str(), FALSE));
    CHECK_STR(Content(destination).c_str(), "other");
  }
  {
    // A package at the root of a drive gives paths such as "C:\\qiv.sys".
    ROW("a doubled backslash in the source path");
    std::string doubled = TestDir() + "\\\\source.inf";
    CHECK(CopyFileA(doubled.c_str(), destination.c_str(), FALSE));
    CHECK_STR(Content(destination).c_str(), "new content");
    CHECK(CopyFileA(other.c_str(), destination.c_str(), FALSE));
  }
  {
    ROW("over an existing file, told to fail");
    SetLastError(0xdeadbeef);
    CHECK(!CopyFileA(source.c_str(), destination.c_str(), TRUE));
    CHECK_EQ(GetLastError(), ERROR_FILE_EXISTS);
    CHECK_STR(Content(destination).c_str(), "other");
  }
  // A file another handle holds open: the copy's own opens must share with
  // it. A source open for writing is copied as it stands; one that shares
  // nothing, a destination that shares no writing, or a copy onto itself
  // is a sharing violation, with the destination as it was.
  struct HeldRow {
    const char *label;
    const std::string &held;
    DWORD access;
    DWORD share;
    const std::string &from;
    bool copies;
  } held_rows[] = {
      {"a source open for writing, sharing reading", source, GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ, source, true},
      {"a source open for reading, sharing nothing", source, GENERIC_READ, 0, source, false},
      {"a destination open for writing, sharing writing", destination,
       GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, source, true},
      {"a destination open for reading, sharing reading", destination, GENERIC_READ,
       FILE_SHARE_READ, source, false},
      {"a copy onto itself", destination, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, destination,
       false},
  };
  for (const HeldRow &row : held_rows) {
    ROW("%s", row.label);
    CHECK(CopyFileA(other.c_str(), destination.c_str(), FALSE));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (row.access)
      held = CreateFileA(row.held.c_str(), row.access, row.share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(!row.access || held != INVALID_HANDLE_VALUE);
    SetLastError(0xdeadbeef);
    BOOL copied = CopyFileA(row.from.c_str(), destination.c_str(), FALSE);
    DWORD error = GetLastError();
    if (held != INVALID_HANDLE_VALUE) CHECK(CloseHandle(held));
    CHECK_EQ(copied, row.copies);
    if (!row.copies) CHECK_EQ(error, ERROR_SHARING_VIOLATION);
    CHECK_STR(Content(destination).c_str(), row.copies ? "new content" : "other");
  }
  CHECK(CopyFileA(other.c_str(), destination.c_str(), FALSE));

  // What the setup's reset of the attributes is for: a read-only or hidden
  // destination is refused, and taken once its attributes are normal.
  struct GuardedRow {
    const char *label;
    DWORD attributes;
    int wine_mask;  // where Wine differs, and why
    const char *wine_reason;
  } guarded[] = {
      {"over a read-only file", FILE_ATTRIBUTE_READONLY, WineRunByRoot(),
       "Wine keeps read-only as the file's Unix write permission, which root ignores"},
      {"over a hidden file", FILE_ATTRIBUTE_HIDDEN, kWine,
       "Wine's copy overwrites a hidden destination"},
  };
  for (const GuardedRow &row : guarded) {
    ROW("%s", row.label);
    CHECK(CopyFileA(other.c_str(), destination.c_str(), FALSE));
    CHECK(SetFileAttributesA(destination.c_str(), row.attributes));
    SetLastError(0xdeadbeef);
    BOOL copied = CopyFileA(source.c_str(), destination.c_str(), FALSE);
    DWORD error = GetLastError();
    KNOWN_DIFFERENCE(row.wine_mask, row.wine_reason) {
      CHECK(!copied);
      CHECK_EQ(error, ERROR_ACCESS_DENIED);
      CHECK_STR(Content(destination).c_str(), "other");
    }
    CHECK(SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_NORMAL));
    CHECK(CopyFileA(source.c_str(), destination.c_str(), FALSE));
    CHECK_STR(Content(destination).c_str(), "new content");
  }
  {
    // The copy takes the source's attributes, also over an existing file.
    ROW("a read-only source over an existing file");
    CHECK(SetFileAttributesA(other.c_str(), FILE_ATTRIBUTE_READONLY));
    CHECK(CopyFileA(other.c_str(), destination.c_str(), FALSE));
    KNOWN_DIFFERENCE(kWine, "Wine's copy over an existing file keeps that file's attributes") {
      CHECK(GetFileAttributesA(destination.c_str()) & FILE_ATTRIBUTE_READONLY);
    }
    CHECK(SetFileAttributesA(other.c_str(), FILE_ATTRIBUTE_NORMAL));
    CHECK(SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  struct FailureRow {
    const char *label;
    const std::string &from;
    const std::string &to;
    DWORD error;
  } failures[] = {
      {"missing source", missing, destination, ERROR_FILE_NOT_FOUND},
      {"missing destination folder", source, in_missing_folder, ERROR_PATH_NOT_FOUND},
  };
  for (const FailureRow &row : failures) {
    ROW("%s", row.label);
    SetLastError(0xdeadbeef);
    CHECK(!CopyFileA(row.from.c_str(), row.to.c_str(), FALSE));
    CHECK_EQ(GetLastError(), row.error);
  }
  CHECK(!Exists(in_missing_folder));

  CHECK(DeleteFileA(source.c_str()));
  CHECK(DeleteFileA(other.c_str()));
  CHECK(DeleteFileA(destination.c_str()));
}

PLATFORM_TEST(file_reads) {
  const std::string path = TestPath("setup.bmp");
  const std::string content = std::string("BM") + std::string(300, '\x7f') + "end";
  CHECK(WriteWholeFile(path, content));

  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE);
  DWORD high = 0xdeadbeef;
  CHECK_EQ(GetFileSize(file, &high), content.size());
  CHECK_EQ(high, 0);
  CHECK_EQ(GetFileSize(file, nullptr), content.size());

  char buffer[400];
  memset(buffer, 0x5A, sizeof buffer);
  DWORD read = 0xdeadbeef;
  CHECK(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  CHECK_EQ(read, content.size());
  CHECK(memcmp(buffer, content.data(), content.size()) == 0);
  bool untouched = true;
  for (size_t i = content.size(); i < sizeof buffer; i++) untouched = untouched && buffer[i] == 0x5A;
  CHECK(untouched);
  {
    ROW("at the end");
    read = 0xdeadbeef;
    CHECK(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    CHECK_EQ(read, 0);
  }
  CHECK(CloseHandle(file));

  {
    ROW("missing file");
    SetLastError(0xdeadbeef);
    HANDLE none = CreateFileA(TestPath("missing.bmp").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(none == INVALID_HANDLE_VALUE);
    CHECK_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  CHECK(DeleteFileA(path.c_str()));
}

// _mkdir makes one level only; _rmdir and _unlink fail as the run-time
// library reports them, with errno.
PLATFORM_TEST(runtime_directories) {
  const std::string folder = TestPath("Corvane Technologies");
  const std::string inner = folder + "\\Corvane Qiv Data Fax";
  const std::string two_levels = TestPath("missing\\Corvane Qiv Data Fax");
  const std::string link = inner + "\\qivtool.lnk";

  struct CallRow {
    const char *label;
    int (*call)(const char *);
    const std::string &path;
    int result;
    int error;  // errno when the call fails
  } rows[] = {
      {"make a folder", _mkdir, folder, 0, 0},
      {"make it again", _mkdir, folder, -1, EEXIST},
      {"make one inside", _mkdir, inner, 0, 0},
      {"make two levels", _mkdir, two_levels, -1, ENOENT},
      {"remove a folder that is not empty", _rmdir, folder, -1, ENOTEMPTY},
      {"remove a missing file", _unlink, link, -1, ENOENT},
  };
  for (const CallRow &row : rows) {
    ROW("%s", row.label);
    errno = 0;
    CHECK_EQ(row.call(row.path.c_str()), row.result);
    if (row.result != 0) CHECK_EQ(errno, row.error);
  }
  CHECK(WriteWholeFile(link, "link"));
  {
    ROW("remove a read-only file");
    CHECK(SetFileAttributesA(link.c_str(), FILE_ATTRIBUTE_READONLY));
    errno = 0;
    CHECK_EQ(_unlink(link.c_str()), -1);
    CHECK_EQ(errno, EACCES);
    CHECK(SetFileAttributesA(link.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  {
    ROW("remove a file, then its folders");
    CHECK_EQ(_unlink(link.c_str()), 0);
    CHECK(!Exists(link));
    CHECK_EQ(_rmdir(inner.c_str()), 0);
    CHECK_EQ(_rmdir(folder.c_str()), 0);
    CHECK(!Exists(folder));
    errno = 0;
    CHECK_EQ(_rmdir(folder.c_str()), -1);
    CHECK_EQ(errno, ENOENT);
  }
}
