#include "support/machine_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/machine.h"
#include "files/put.h"

namespace testsupport {

winsim::MachineOptions MachineTest::Options() {
  winsim::MachineOptions options;
  options.rundll32 = std::string(WINSIM_BUILD_DIR) + "/winsim-rundll32";
  if (access(options.rundll32.c_str(), X_OK) != 0) options.rundll32.clear();
  return options;
}

void MachineTest::SetUp() {
  char pattern[] = "/tmp/winsim-test-XXXXXX";
  char *made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  dir_ = made;
  std::string error;
  ASSERT_TRUE(winsim::CreateMachine(dir_, Options(), &error)) << error;
  setenv("WINSIM_MACHINE", dir_.c_str(), 1);
  unsetenv("WINSIM_ANSWERS");
  unsetenv("WINSIM_CMDLINE");
  unsetenv("WINSIM_SHOW");
  winsim::SetMachineDir(dir_);
  winsim::ResetInput();
}

void MachineTest::TearDown() {
  winsim::RunProcessExitActions();
  winsim::SetMachineDir("");
  if (!HasFailure() || getenv("WINSIM_KEEP_MACHINES") == nullptr) {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir_.c_str());
  } else {
    fprintf(stderr, "machine kept in %s\n", dir_.c_str());
  }
}

std::string MachineTest::HostPath(const std::string &windows_path) const {
  std::string rest = windows_path;
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  while (!rest.empty() && rest[0] == '\\') rest = rest.substr(1);
  for (char &c : rest) c = c == '\\' ? '/' : c;
  return dir_ + "/drives/C" + (rest.empty() ? "" : "/" + rest);
}

void MachineTest::WriteFile(const std::string &host_path, const std::string &content) const {
  std::ofstream out(host_path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << host_path;
}

std::string MachineTest::ReadFile(const std::string &host_path) const {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool MachineTest::Exists(const std::string &host_path) const {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0;
}

void MachineTest::PutHostFiles(const std::string &host, const std::string &windows_path) const {
  winsim::PutCount count;
  std::string error;
  ASSERT_TRUE(winsim::PutHostPath(host, windows_path, &count, &error)) << error;
}

void MachineTest::PutSamplePackage() const {
  PutHostFiles(std::string(WINSIM_BUILD_DIR) + "/package", "C:\\PACKAGE");
}

void MachineTest::SetConfig(const std::string &section, const std::string &key,
                            const std::string &value) {
  std::string path = dir_ + "/machine.ini";
  std::string ini = ReadFile(path);
  ini += "\n[" + section + "]\n" + key + "=" + value + "\n";
  WriteFile(path, ini);
  winsim::SetMachineDir(dir_);  // re-read the settings
  winsim::ResetInput();
}

void MachineTest::SetAnswers(const std::string &events) {
  setenv("WINSIM_ANSWERS", events.c_str(), 1);
  winsim::ResetInput();
}

std::string MachineTest::TranscriptText() const { return ReadFile(dir_ + "/transcript.log"); }

int RunHostProgram(const std::string &machine_dir, const std::string &program,
                   const std::string &windows_command_line, const std::string &answers,
                   const std::string &host_working_dir, std::string *errors) {
  std::string err_path = machine_dir + "/.stderr";
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("WINSIM_MACHINE", machine_dir.c_str(), 1);
    setenv("WINSIM_CMDLINE", windows_command_line.c_str(), 1);
    if (answers.empty())
      setenv("WINSIM_ANSWERS", "", 1);
    else
      setenv("WINSIM_ANSWERS", answers.c_str(), 1);
    unsetenv("WINSIM_INPUT_CURSOR");
    if (!host_working_dir.empty() && chdir(host_working_dir.c_str()) != 0) _exit(126);
    FILE *err = freopen(err_path.c_str(), "w", stderr);
    (void)err;
    execl(program.c_str(), program.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (errors) {
    std::ifstream in(err_path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    *errors = buffer.str();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
