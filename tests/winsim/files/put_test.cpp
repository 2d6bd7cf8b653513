// Host files put into a machine: the host's UTF-8 names become the
// machine's Windows-1252 names, and a name the machine cannot hold refuses
// the whole before anything is put.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/put.h"
#include "files_fixture.h"

namespace {

class PutTest : public filestest::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    char pattern[] = "/tmp/winsim-put-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    source_ = pattern;
  }
  void TearDown() override {
    FilesTest::TearDown();
    EXPECT_EQ(system(("rm -rf '" + source_ + "'").c_str()), 0);
  }
  std::string source_;
};

// Each name as the host holds it (UTF-8) and as the machine must (bytes of
// Windows-1252), found through the machine's own calls.
TEST_F(PutTest, PutsATreeUnderItsWindows1252Names) {
  struct Name {
    const char *host, *machine;
  };
  const Name names[] = {
      {"Zéphyr-Meßgerät™.exe", "Z\xe9phyr-Me\xdfger\xe4t\x99.exe"},
      {"Outil Zéphyr – Modem.lnk", "Outil Z\xe9phyr \x96 Modem.lnk"},
      {"„Preis“ in €.txt", "\x84Preis\x93 in \x80.txt"},
      {"plain.inf", "plain.inf"},
  };
  ASSERT_EQ(mkdir((source_ + "/Überall").c_str(), 0755), 0);
  for (const Name &name : names) WriteFile(source_ + "/Überall/" + name.host, name.host);
  WriteFile(source_ + "/top.sys", "driver");
  ASSERT_EQ(chmod((source_ + "/top.sys").c_str(), 0755), 0);
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (source_ + "/top.sys").c_str(), old_times, 0), 0);

  winsim::PutCount count;
  std::string error;
  ASSERT_TRUE(winsim::PutHostPath(source_, "C:\\PACKAGE", &count, &error)) << error;
  EXPECT_EQ(count.files, 5u);
  EXPECT_EQ(count.folders, 2u);  // C:\PACKAGE and its \334berall
  for (const Name &name : names) {
    std::string windows = std::string("C:\\package\\\334berall\\") + name.machine;
    EXPECT_EQ(Attributes(windows.c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE) << name.host;
    EXPECT_EQ(ReadFile(HostPath("C:\\PACKAGE\\\334berall\\") + name.machine), name.host);
  }
  struct stat st;
  ASSERT_EQ(stat(HostPath("C:\\PACKAGE\\top.sys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "the time of last change is kept";
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "a host program stays one";

  // A file into a folder keeps its name; over a file it replaces it and
  // takes a new file's attributes.
  ASSERT_TRUE(SetFileAttributesA("C:\\PACKAGE\\top.sys", FILE_ATTRIBUTE_READONLY));
  WriteFile(source_ + "/top.sys", "new driver");
  ASSERT_TRUE(winsim::PutHostPath(source_ + "/top.sys", "C:\\PACKAGE\\", &count, &error)) << error;
  EXPECT_EQ(count.target, "C:\\PACKAGE\\top.sys");
  EXPECT_EQ(ReadFile(HostPath("C:\\PACKAGE\\top.sys")), "new driver");
  EXPECT_EQ(Attributes("C:\\PACKAGE\\top.sys"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
  // A file never replaces a folder, nor a folder a file.
  ASSERT_EQ(mkdir((source_ + "/other").c_str(), 0755), 0);
  WriteFile(source_ + "/other/Überall", "a file");
  EXPECT_FALSE(winsim::PutHostPath(source_ + "/other/Überall", "C:\\PACKAGE\\", &count, &error));
  EXPECT_NE(error.find("C:\\PACKAGE\\Überall is a folder on the machine"), std::string::npos)
      << error;
  EXPECT_FALSE(winsim::PutHostPath(source_ + "/other", "C:\\PACKAGE\\top.sys", &count, &error));
  EXPECT_NE(error.find("C:\\PACKAGE\\top.sys is a file on the machine, not a folder"),
            std::string::npos)
      << error;
}

// Each name the machine cannot hold, beside one it can: the whole is
// refused with the file and the reason named, and nothing is put.
TEST_F(PutTest, RefusesANameTheMachineCannotHoldByName) {
  struct Case {
    std::vector<std::string> names;  // made in the source folder
    std::string said;
  };
  const std::string deep(240, 'd');
  const Case cases[] = {
      {{"Łódź.txt"},
       "/Łódź.txt: its name holds the character 'Ł' (U+0141), which the machine's code page, "
       "Windows-1252, lacks"},
      {{"\xe2\x98\x8e.txt"}, "the character '\xe2\x98\x8e' (U+260E)"},
      {{"smile \xf0\x9f\x98\x80"}, "(U+1F600)"},
      {{"Pr\374fger\344t.exe"}, "/Pr\374fger\344t.exe: its name holds bytes that are not UTF-8"},
      {{"a|b.txt"}, "/a|b.txt: its name holds '|', which Windows forbids in a name"},
      {{"back\\slash"}, "holds '\\', which Windows forbids"},
      {{"tab\there"}, "holds a control character (code 9)"},
      {{"readme."}, "/readme.: its name ends in a dot or a blank, which Windows drops"},
      {{"Readme.TXT", "README.txt"}, "are one name on the machine, which does not tell case apart"},
      {{"Ärger.txt", "ärger.txt"}, "are one name on the machine"},
      {{deep}, " characters; Windows takes a path of at most 259"},
  };
  for (const Case &c : cases) {
    std::string folder = source_ + "/case";
    ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFile(folder + "/good.sys", "good");
    for (const std::string &name : c.names) WriteFile(folder + "/" + name, "x");
    winsim::PutCount count;
    std::string error;
    EXPECT_FALSE(
        winsim::PutHostPath(folder, "C:\\PACKAGE\\" + std::string(10, 'p'), &count, &error))
        << c.said;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(count.files + count.folders, 0u) << c.said;
    EXPECT_FALSE(Exists(HostPath("C:\\PACKAGE"))) << c.said << ": something was put";
  }
  // Neither a file nor a folder: a FIFO never makes the copy wait.
  ASSERT_EQ(system(("rm -rf '" + source_ + "/case'").c_str()), 0);
  std::string fifo = source_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  winsim::PutCount count;
  std::string error;
  EXPECT_FALSE(winsim::PutHostPath(source_, "C:\\PACKAGE", &count, &error));
  EXPECT_NE(error.find("/fifo is neither a file nor a folder"), std::string::npos) << error;
}

}  // namespace
