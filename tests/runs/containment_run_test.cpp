// Whole runs through the winsim tool from host directories that hold a decoy
// package: the program reads its files from its own directory on the
// machine, whichever host directory the tool was typed in.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runs/run_support.h"

namespace {

using namespace testsupport;

class ContainmentRunTest : public InstallerRun {
 protected:
  void SetUp() override {
    InstallerRun::SetUp();
    PutSamplePackage();
    char pattern[] = "/tmp/winsim-decoy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    decoy_ = pattern;
    // What a careless shell directory might hold: another modem's INF.
    WriteFile(decoy_ + "/Mdmqiv40.inf",
              "[Version]\r\nSignature=\"$CHICAGO$\"\r\n[Strings]\r\nCurrentCountry = 1\r\n"
              "ModemName = \"Decoy Modem\"\r\nOem = \"Decoy Maker\"\r\nServiceName = decoy\r\n");
    WriteFile(decoy_ + "/mdmqiv50.inf", "[Strings]\r\nModemName = \"Decoy Modem\"\r\n");
  }
  void TearDown() override {
    InstallerRun::TearDown();
    std::string command = "rm -rf '" + decoy_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  // Runs the winsim tool with ARGUMENTS (already quoted) from the host
  // directory HOST_CWD; returns its exit code.
  int Tool(const std::string &host_cwd, const std::string &arguments, const std::string &answers) {
    std::string command = "cd '" + host_cwd + "' && env -u WINSIM_INPUT_CURSOR WINSIM_ANSWERS='" +
                          answers + "' '" + WINSIM_BUILD_DIR + "/winsim' " + arguments + " >'" +
                          dir_ + "/.stdout' 2>'" + dir_ + "/.stderr'";
    int status = system(command.c_str());
    errors_ = ReadFile(dir_ + "/.stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string decoy_;
};

// Installs with "winsim run" without --cwd, then uninstalls through the
// entry (the program ends uninstall mode with 1), each time from another
// host directory: the decoy's, the host's root, and one of the machine's.
TEST_F(ContainmentRunTest, RunAndUninstallGiveTheSameResultFromAnyHostDirectory) {
  std::string transcripts[3];
  const std::string host_dirs[3] = {decoy_, "/", dir_ + "/drives/C/WINNT"};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(host_dirs[i]);
    WriteFile(dir_ + "/transcript.log", "");
    ASSERT_EQ(Tool(host_dirs[i], "run '" + dir_ + "' 'C:\\PACKAGE\\installer.exe'", "Yes,close,OK"),
              0)
        << errors_ << TranscriptText();
    // The package on the machine was installed, not the decoy.
    EXPECT_NE(TranscriptText().find("Do you wish to install The\\nCorvane Qiv Data Fax?"),
              std::string::npos)
        << TranscriptText();
    EXPECT_TRUE(KeyExists(kServiceKey));
    EXPECT_TRUE(KeyExists(kUninstallEntry));
    EXPECT_TRUE(Exists(HostPath(kLink)));
    EXPECT_FALSE(Exists(HostPath("C:\\Program Files\\Decoy Maker")));

    ASSERT_EQ(Tool(host_dirs[i], "uninstall '" + dir_ + "'", "Yes,OK,close"), 1)
        << errors_ << TranscriptText();
    EXPECT_NE(TranscriptText().find("Do you wish to Uninstall The\\nCorvane Qiv Data Fax?"),
              std::string::npos)
        << TranscriptText();
    EXPECT_FALSE(KeyExists(kServiceKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    EXPECT_FALSE(Exists(HostPath(kLink)));
    transcripts[i] = TranscriptText();
  }
  EXPECT_EQ(transcripts[1], transcripts[0]);
  EXPECT_EQ(transcripts[2], transcripts[0]);
  // The decoys were never touched.
  EXPECT_EQ(ReadFile(decoy_ + "/mdmqiv50.inf"), "[Strings]\r\nModemName = \"Decoy Modem\"\r\n");
}

// --cwd gives the directory; one that is not on the machine is refused
// before anything runs.
TEST_F(ContainmentRunTest, TheGivenDirectoryIsTheMachines) {
  EXPECT_EQ(Tool(decoy_, "run '" + dir_ + "' 'C:\\PACKAGE\\installer.exe' --cwd '" + decoy_ + "'",
                 "Yes,close,OK"),
            1);
  EXPECT_NE(errors_.find("no directory"), std::string::npos) << errors_;
  EXPECT_EQ(TranscriptText().find("message box"), std::string::npos) << TranscriptText();
  // A bare program name is found in the directory given.
  EXPECT_EQ(Tool(decoy_, "run '" + dir_ + "' 'installer.exe' --cwd 'C:\\PACKAGE'", "No"), 0)
      << errors_;
  EXPECT_NE(TranscriptText().find("Corvane Qiv Data Fax?"), std::string::npos) << TranscriptText();
}

}  // namespace
