// A name that the host holds as a FIFO or a socket is nothing a program of
// the machine can open: CreateFileA refuses it at once, as it refuses a
// directory, and never waits for a writer; nor does CopyFileA copy from it.
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "files_fixture.h"

namespace {

class SpecialFilesTest : public filestest::FilesTest {};

TEST_F(SpecialFilesTest, AFifoOrASocketIsRefusedAtOnce) {
  std::string fifo = HostPath("C:\\TEMP\\setup.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string socket_path = HostPath("C:\\TEMP\\socket.bmp");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(s, (struct sockaddr *)&address, sizeof address), 0);
  struct {
    const char *name;
    DWORD access, disposition;
  } cases[] = {
      {"C:\\TEMP\\setup.bmp", GENERIC_READ, OPEN_EXISTING},
      {"C:\\TEMP\\setup.bmp", GENERIC_WRITE, OPEN_EXISTING},
      {"C:\\TEMP\\setup.bmp", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
      {"C:\\TEMP\\setup.bmp", GENERIC_WRITE, TRUNCATE_EXISTING},
      {"C:\\TEMP\\socket.bmp", GENERIC_READ, OPEN_EXISTING},
  };
  for (const auto &c : cases) {
    SetLastError(0xdeadbeef);
    HANDLE file = CreateFileA(c.name, c.access, FILE_SHARE_READ, nullptr, c.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.name << " " << c.disposition;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << c.name << " " << c.disposition;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // As the source of a copy, found as written or without regard to case.
  for (const char *source : {"C:\\TEMP\\setup.bmp", "C:\\temp\\SETUP.BMP", "C:\\TEMP\\socket.bmp"}) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileA(source, "C:\\TEMP\\copy.bmp", FALSE)) << source;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << source;
    EXPECT_FALSE(Exists(HostPath("C:\\TEMP\\copy.bmp"))) << source;
  }
  close(s);
}

}  // namespace
