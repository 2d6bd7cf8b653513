#include "runs/run_support.h"

#include <string.h>
#include <sys/stat.h>

#include <sstream>

#include "winsim.h"

namespace testsupport {

void InstallerRun::SetUp() {
  MachineTest::SetUp();
  package_ = HostPath("C:\\PACKAGE");
}

int InstallerRun::Run(const std::string &answers, const std::string &command_line) {
  std::string program = package_ + "/installer.exe";
  struct stat st;
  if (stat(program.c_str(), &st) != 0) program = std::string(WINSIM_BUILD_DIR) + "/installer";
  std::string cwd = stat(package_.c_str(), &st) == 0 ? package_ : HostPath("C:\\");
  return RunHostProgram(dir_, program, command_line, answers, cwd, &errors_);
}

int InstallerRun::RunCommand(const std::string &command_line, const std::string &answers) {
  std::string tool = std::string(WINSIM_BUILD_DIR) + "/winsim";
  std::string quoted_answers = answers.empty() ? "" : " WINSIM_ANSWERS='" + answers + "'";
  std::string command = "env -u WINSIM_INPUT_CURSOR" + quoted_answers + " '" + tool + "' run '" +
                        dir_ + "' '" + command_line + "' 2>'" + dir_ + "/.stderr'";
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> InstallerRun::Lines(const std::string &prefix) const {
  std::vector<std::string> lines;
  std::istringstream in(TranscriptText());
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  return lines;
}

std::vector<std::string> InstallerRun::BoxCaptions() const {
  std::vector<std::string> captions;
  for (const std::string &line : Lines("message box: caption \"")) {
    size_t start = strlen("message box: caption \"");
    size_t end = line.find("\" text ");
    captions.push_back(line.substr(start, end - start));
  }
  return captions;
}

void InstallerRun::ExpectInOrder(const std::vector<std::string> &expected) const {
  std::istringstream in(TranscriptText());
  std::string line;
  size_t next = 0;
  while (next < expected.size() && std::getline(in, line))
    if (line == expected[next]) next++;
  EXPECT_EQ(next, expected.size()) << "missing, in order: "
                                   << (next < expected.size() ? expected[next] : "")
                                   << "\ntranscript:\n" << TranscriptText() << "\nerrors:\n"
                                   << errors_;
}

bool KeyExists(const char *hklm_path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hklm_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string StringValue(const char *hklm_path, const char *name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hklm_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char data[1024];
  DWORD size = sizeof data, type = 0;
  LONG result = RegQueryValueExA(key, name, NULL, &type, (BYTE *)data, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return "<no value>";
  return std::string(data, size && data[size - 1] == 0 ? size - 1 : size);
}

}  // namespace testsupport
