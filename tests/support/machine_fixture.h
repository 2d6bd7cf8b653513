// A fresh simulated machine for each test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/builder.h"

namespace testsupport {

// Makes a new machine in a temporary directory before each test, points
// winsim (and child processes) at it, and removes it afterwards.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Options for the machine; override to change version, screen or rights.
  virtual winsim::MachineOptions Options();

  // The host path of a Windows path on drive C ("C:\\WINNT\\inf" or "WINNT\\inf").
  std::string HostPath(const std::string &windows_path) const;
  // Writes and reads host files inside the machine directory.
  void WriteFile(const std::string &host_path, const std::string &content) const;
  std::string ReadFile(const std::string &host_path) const;
  bool Exists(const std::string &host_path) const;
  // Puts the host file or folder HOST into the machine as WINDOWS_PATH (in
  // the machine's code page), as 'winsim put' does.
  void PutHostFiles(const std::string &host, const std::string &windows_path) const;
  // The sample package as the build laid it out, into C:\PACKAGE.
  void PutSamplePackage() const;
  // Appends or replaces a line "key=value" in a section of machine.ini.
  void SetConfig(const std::string &section, const std::string &key, const std::string &value);
  // Sets the input events of the coming boxes, starting from the first.
  void SetAnswers(const std::string &events);
  std::string TranscriptText() const;

  std::string dir_;
};

// Runs a host program with the machine's environment; returns its exit
// code, or -1 when it could not run. Its standard error goes to *errors.
int RunHostProgram(const std::string &machine_dir, const std::string &program,
                   const std::string &windows_command_line, const std::string &answers,
                   const std::string &host_working_dir, std::string *errors);

}  // namespace testsupport
