// A program for the process and service tests, run inside a machine. It
// writes one transcript line with what it was given, then acts on the first
// word of its command tail:
//   exit N               ends with exit code N
//   sleep MS N           sleeps MS milliseconds, then ends with N
//   answer               takes one input event and records it
//   answers N            takes N input events (numbers) and ends with a
//                        code that tells them and their order apart
//   delete-service NAME  marks a service for deletion and ends without
//                        closing its handles (the process end closes them)
//   hold-service NAME    opens a service and dies without any clean-up
// Anything else ends with exit code 0.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/machine.h"
#include "files/paths.h"
#include "winsim.h"

namespace {

// The tail as the program's own start-up cuts it: past the program name
// (quoted, or up to the first character of code 32 or lower), then past
// characters of codes 1 to 32.
const char *CommandTail(const char *line) {
  const char *p = line;
  if (*p == '"') {
    p++;
    while (*p && *p != '"') p++;
    if (*p == '"') p++;
  } else {
    while ((unsigned char)*p > 32) p++;
  }
  while (*p && (unsigned char)*p <= 32) p++;
  return p;
}

std::string Word(const char **p) {
  while (**p == ' ') (*p)++;
  std::string word;
  while (**p && **p != ' ') word += *(*p)++;
  return word;
}

}  // namespace

int main(int argc, char **argv) {
  winsim::SetProcessArguments(argc, argv);
  const char *line = GetCommandLineA();
  const char *tail = CommandTail(line);
  // The current directory as the program sees it.
  char cwd[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string directory = length > 0 && length < sizeof cwd
                              ? std::string(cwd)
                              : "none, error " + std::to_string(GetLastError());
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  std::string show = (startup.dwFlags & STARTF_USESHOWWINDOW)
                         ? std::to_string(startup.wShowWindow)
                         : std::string("none");
  winsim::Transcript("child: command line " + winsim::QuoteText(line) + " tail " +
                     winsim::QuoteText(tail) + " directory " +
                     winsim::QuoteText(directory.c_str()) + " show " + show);

  const char *rest = tail;
  std::string verb = Word(&rest);
  if (verb == "exit") ExitProcess((UINT)atoi(Word(&rest).c_str()));
  if (verb == "sleep") {
    Sleep((DWORD)atoi(Word(&rest).c_str()));
    ExitProcess((UINT)atoi(Word(&rest).c_str()));
  }
  if (verb == "answer") {
    std::string event;
    if (!winsim::NextInputEvent("test child", &event)) winsim::InputExhausted("the test child");
    winsim::Transcript("child: event " + winsim::QuoteText(event.c_str()));
    ExitProcess(0);
  }
  if (verb == "answers") {
    int count = atoi(Word(&rest).c_str());
    unsigned code = 0;
    for (int i = 0; i < count; i++) {
      std::string event;
      if (!winsim::NextInputEvent("test child", &event)) winsim::InputExhausted("the test child");
      code = code * 7 + (unsigned)atoi(event.c_str());
    }
    ExitProcess(code % 250);
  }
  if (verb == "delete-service" || verb == "hold-service") {
    std::string name = Word(&rest);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
    if (!service) ExitProcess(2);
    if (verb == "hold-service") _exit(0);
    ExitProcess(DeleteService(service) ? 0 : 3);
  }
  ExitProcess(0);
}
