// The machine's rundll32.exe: it stands in for the control panel applet it
// is asked to open. It records its command line, then stays open until the
// user closes it (the input event "close", "OK" or "Enter"), and ends with
// exit code 0.
#include <strings.h>

#include <string>

#include "core/machine.h"
#include "winsim/kernel.h"

namespace {

bool ClosesPanel(const std::string &event) {
  static const char *const kClose[] = {"close", "OK", "Enter"};
  for (const char *word : kClose)
    if (strcasecmp(event.c_str(), word) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  winsim::SetProcessArguments(argc, argv);
  const std::string command_line = GetCommandLineA();
  winsim::Transcript("control panel opened: " + winsim::QuoteText(command_line.c_str()));
  const std::string prompt = "The control panel opened by rundll32.exe (" + command_line +
                             ") is open; close it with close, OK or Enter.";
  for (;;) {
    std::string event;
    if (!winsim::NextInputEvent(prompt, &event))
      winsim::InputExhausted("the control panel opened by rundll32.exe");
    if (ClosesPanel(event)) break;
    winsim::Transcript("control panel: input " + winsim::QuoteText(event.c_str()) +
                       " ignored, the panel stays open");
  }
  winsim::Transcript("control panel closed");
  ExitProcess(0);
}
