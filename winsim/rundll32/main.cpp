// The machine's rundll32.exe: it stands in for the control panel applet it
// is asked to open. It records its command line, then stays open until the
// user closes it (the input event "close", "OK" or "Enter"), and ends with
// exit code 0. It shows no window of its own: "screenshot" takes the screen
// as the programs under it left it. When the input runs out, the panel
// closes (exit code 3) and the program that started it goes on.
#include <stdio.h>
#include <strings.h>

#include <string>

#include "core/machine.h"
#include "core/terminal.h"
#include "user/screen.h"
#include "winsim/kernel.h"

namespace {

bool ClosesPanel(const std::string &event) {
  static const char *const kClose[] = {"close", "OK", "Enter"};
  for (const char *word : kClose)
    if (strcasecmp(event.c_str(), word) == 0) return true;
  return false;
}

// A screenshot event; false (with *why) when EVENT is one but cannot be done.
bool Screenshot(const std::string &event, bool *taken, std::string *why) {
  *taken = false;
  if (strcasecmp(event.c_str(), "screenshot") == 0) {
    *taken = winsim::TakeScreenshot("", true, why);
    return true;
  }
  if (strncasecmp(event.c_str(), "screenshot:", 11) == 0) {
    *taken = winsim::TakeScreenshot(event.substr(11), true, why);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  winsim::SetProcessArguments(argc, argv);
  const std::string command_line = GetCommandLineA();
  winsim::Transcript("control panel opened: " + winsim::QuoteText(command_line.c_str()));
  const std::string prompt =
      "control panel opened by rundll32.exe: " + winsim::QuoteText(command_line.c_str()) +
      "\n(close, OK, Enter or an empty line closes it; screenshot[:NAME])";
  for (;;) {
    std::string event;
    if (!winsim::NextInputEvent(prompt, &event)) {
      std::string message =
          "error: no input event left for the control panel opened by rundll32.exe; "
          "the panel closes and the run goes on";
      winsim::Transcript(message);
      fprintf(stderr, "winsim: %s\n", message.c_str());
      fflush(stderr);
      ExitProcess(3);
    }
    if (ClosesPanel(event)) break;
    bool taken = false;
    std::string why = "the control panel takes close, OK or Enter";
    if (Screenshot(event, &taken, &why) && taken) continue;
    winsim::Transcript("control panel: input " + winsim::QuoteText(event.c_str()) +
                       " ignored, the panel stays open");
    winsim::TellTerminal(winsim::QuoteText(event.c_str()) + " does nothing here: " + why +
                         ".\nWhat fits: close, OK, Enter or an empty line, screenshot[:NAME]");
  }
  winsim::Transcript("control panel closed");
  ExitProcess(0);
}
