// The position in WINSIM_ANSWERS belongs to one run: runs at once on one
// machine each get their own events, and a run that was killed leaves
// nothing that a later run takes up.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "core/machine.h"
#include "support/machine_fixture.h"

namespace {

class RunAnswersTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string command = "cp \"" WINSIM_TEST_CHILD "\" \"" + HostPath("C:\\WINNT\\system32\\child.exe") + "\"";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // Starts `winsim run` of the test child with COMMAND_TAIL and ANSWERS.
  pid_t StartRun(const std::string &command_tail, const std::string &answers) {
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // the run and its programs are one group, killed together
      setenv("WINSIM_ANSWERS", answers.c_str(), 1);
      unsetenv("WINSIM_INPUT_CURSOR");
      std::string line = "C:\\WINNT\\system32\\child.exe " + command_tail;
      execl(WINSIM_BUILD_DIR "/winsim", "winsim", "run", dir_.c_str(), line.c_str(), (char *)nullptr);
      _exit(127);
    }
    return pid;
  }

  static int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> Cursors() const {
    std::vector<std::string> names;
    DIR *listing = opendir(dir_.c_str());
    while (struct dirent *entry = listing ? readdir(listing) : nullptr) {
      std::string name = entry->d_name;
      if (name.find(".cursor") != std::string::npos) names.push_back(name);
    }
    if (listing) closedir(listing);
    return names;
  }
};

// The child's code for events A, B, C taken in that order.
int Code(int a, int b, int c) { return (int)(((unsigned)a * 49 + (unsigned)b * 7 + (unsigned)c) % 250); }

TEST_F(RunAnswersTest, EightRunsAtOnceEachTakeTheirOwnEvents) {
  const int kRuns = 8, kRounds = 4;
  for (int round = 0; round < kRounds; round++) {
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; i++) {
      int a = i + 1, b = round + 1, c = (i * 3 + round) % 5;
      runs.push_back(StartRun("answers 3", std::to_string(a) + "," + std::to_string(b) + "," +
                                               std::to_string(c)));
    }
    for (int i = 0; i < kRuns; i++) {
      int a = i + 1, b = round + 1, c = (i * 3 + round) % 5;
      EXPECT_EQ(ExitCode(runs[i]), Code(a, b, c)) << "round " << round << " run " << i;
    }
  }
  EXPECT_TRUE(Cursors().empty()) << "left: " << Cursors()[0];
}

TEST_F(RunAnswersTest, AKilledRunsPositionIsRemovedByTheNextRunAndALiveOneKept) {
  pid_t killed = StartRun("sleep 20000 0", "1");
  pid_t live = StartRun("sleep 1500 0", "1");
  // Both runs' positions exist once their children have started.
  for (int i = 0; i < 200 && Cursors().size() < 2; i++) usleep(10000);
  ASSERT_EQ(Cursors().size(), 2u);
  // The whole run dies at once, its child too, as after a power cut.
  kill(-killed, SIGKILL);
  EXPECT_EQ(ExitCode(killed), 128 + SIGKILL);
  EXPECT_EQ(ExitCode(StartRun("answers 1", "4")), 4);
  EXPECT_EQ(Cursors().size(), 1u) << "the live run's position is kept";
  EXPECT_EQ(ExitCode(live), 0);
  EXPECT_TRUE(Cursors().empty());
}

// Takes one event with no file allowed to grow past 20 bytes: too little
// for the position (and for more than the start of the message).
void TakeEventUnderWriteLimit() {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 20;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string event;
  winsim::NextInputEvent("test", &event);
  fprintf(stderr, "got %s\n", event.c_str());
  _exit(0);
}

// A position that cannot be written ends the run before the event is
// given, never to give it twice.
TEST_F(RunAnswersTest, APositionThatCannotBeWrittenEndsTheRun) {
  SetAnswers("Yes,No");
  EXPECT_EXIT(TakeEventUnderWriteLimit(), testing::ExitedWithCode(4), "winsim: error");
}

}  // namespace
