// machine.ini holds only what the machine can simulate: the builder refuses
// such a setting, and a machine whose file holds one ends the run with a
// message naming it, never running on defaults.
#include <map>
#include <string>

#include "core/builder.h"
#include "core/machine.h"
#include "support/machine_fixture.h"
#include "winsim.h"

namespace {

struct SettingCase {
  const char *label;
  const char *ini;
  const char *error;  // what the message says; nullptr when the file is fine
};

const SettingCase kCases[] = {
    {"defaults", "[version]\nmajor=4\nminor=0\nbuild=1381\n[screen]\nwidth=1024\nheight=768\n", nullptr},
    {"smallest and largest screen", "[screen]\nwidth=640\nheight=1536\n", nullptr},
    {"comments and blank lines", "; a comment\n\n# another\n[user]\nadministrator = no\r\n", nullptr},
    {"a drive", "[drives]\nD=/tmp/package\n", nullptr},
    {"huge screen", "[screen]\nwidth=100000\nheight=100000\n",
     "line 2: [screen] width=100000: the screen width in pixels must be a number from 640 to 2048"},
    {"narrow screen", "[screen]\nwidth=2147483647\nheight=1\n", "width=2147483647"},
    {"short screen", "[screen]\nheight=479\n", "height in pixels must be a number from 480 to 1536"},
    {"overflowing number", "[screen]\nwidth=99999999999999999999\n", "from 640 to 2048"},
    {"major not a number", "[version]\nmajor=abc\n",
     "[version] major=abc: the major version must be a number from 3 to 10"},
    {"hex build", "[version]\nbuild=0x565\n", "the build number must be a number from 0 to 32767"},
    {"build too big for GetVersion", "[version]\nbuild=40000\n", "from 0 to 32767"},
    {"flag", "[user]\nadministrator=maybe\n", "[user] administrator=maybe: whether the user is an administrator must be yes or no"},
    {"the machine's own clock", "[clock]\nvirtual=yes\n", nullptr},
    {"a clock flag", "[clock]\nvirtual=sometimes\n", "whether Sleep runs on the machine's own clock must be yes or no"},
    {"unknown key", "[screen]\ndepth=32\n", "[screen] depth=32: no such setting"},
    {"unknown section", "[network]\nspeed=56000\n", "[network] speed=56000: no such setting"},
    {"garbage line", "[screen]\nwidth=800\nthis is not a setting\n",
     "line 3: \"this is not a setting\" is not a key=value setting"},
    {"setting outside a section", "width=800\n", "line 1: a setting comes before any [section]"},
    {"broken header", "[screen\nwidth=800\n", "line 1: a section header ends with ]"},
    {"binary", "[screen]\nwidth=8\x01\x02\xff\n", "line 2: holds a control character"},
    {"bad drive letter", "[drives]\nDD=/tmp\n", "a drive is named by one letter"},
};

TEST(MachineSettings, EachLineIsCheckedAgainstWhatTheMachineSimulates) {
  for (const SettingCase &c : kCases) {
    std::map<std::string, std::string> values;
    std::string error;
    bool ok = winsim::ParseMachineSettings(c.ini, &values, &error);
    EXPECT_EQ(ok, c.error == nullptr) << c.label << ": " << error;
    if (c.error) EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
  }
}

TEST(MachineSettings, KeysAreCaseInsensitiveAndValuesKept) {
  std::map<std::string, std::string> values;
  std::string error;
  ASSERT_TRUE(winsim::ParseMachineSettings("[Screen]\nWidth = 800 \n[faults]\ndriver_refuses_stop=qiv, other\n",
                                           &values, &error))
      << error;
  EXPECT_EQ(values["screen.width"], "800");
  EXPECT_EQ(values["faults.driver_refuses_stop"], "qiv, other");
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/winsim-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(BuilderTest, RefusesWhatItCannotSimulateAndMakesNothing) {
  struct {
    int width, height, major;
    const char *error;
  } cases[] = {
      {100000, 100000, 4, "[screen] width=100000: the screen width in pixels must be a number from 640 to 2048"},
      {2147483647, 1, 4, "width=2147483647"},
      {1024, 2000, 4, "[screen] height=2000: the screen height in pixels must be a number from 480 to 1536"},
      {1024, 768, 99, "[version] major=99: the major version must be a number from 3 to 10"},
  };
  for (const auto &c : cases) {
    winsim::MachineOptions options;
    options.screen_width = c.width;
    options.screen_height = c.height;
    options.major = c.major;
    std::string error;
    EXPECT_FALSE(winsim::CreateMachine(dir_, options, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(access((dir_ + "/machine.ini").c_str(), F_OK), 0) << "no machine is made";
  }
  winsim::MachineOptions largest;
  largest.screen_width = 2048;
  largest.screen_height = 1536;
  std::string error;
  EXPECT_TRUE(winsim::CreateMachine(dir_, largest, &error)) << error;
}

class LoaderTest : public testsupport::MachineTest {};

// Reads a setting as a program's first call would.
void AskVersion() {
  GetVersion();
  _exit(0);
}

TEST_F(LoaderTest, AMachineIniItCannotSimulateEndsTheRunNamingTheSetting) {
  struct {
    const char *label, *content, *message;
  } cases[] = {
      {"screen", "[screen]\nwidth=100000\n",
       "machine.ini line 2: \\[screen\\] width=100000: the screen width in pixels must be a "
       "number from 640 to 2048; the machine cannot be simulated; the run ends"},
      {"major", "[version]\nmajor=abc\n", "\\[version\\] major=abc: the major version must be"},
      {"garbage", "\x7f" "ELF garbage\n", "line 1: .* is not a key=value setting"},
  };
  for (const auto &c : cases) {
    WriteFile(dir_ + "/machine.ini", c.content);
    winsim::SetMachineDir(dir_);
    EXPECT_EXIT(AskVersion(), testing::ExitedWithCode(4), c.message) << c.label;
  }
  EXPECT_NE(TranscriptText().find("error: machine.ini line 1: "), std::string::npos);
  // A machine.ini that is no file at all is said so too.
  ASSERT_EQ(unlink((dir_ + "/machine.ini").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/machine.ini").c_str(), 0755), 0);
  winsim::SetMachineDir(dir_);
  EXPECT_EXIT(AskVersion(), testing::ExitedWithCode(4), "machine.ini cannot be read \\(not a file\\)");
}

}  // namespace
