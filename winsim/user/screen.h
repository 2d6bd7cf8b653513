// The screen as the user would see it, for screenshots and for tests that
// look at what a box or dialog shows.
#pragma once
#include <string>

#include "core/surface.h"

namespace winsim {

// Draws the whole screen as NT 4.0 shows it now: the desktop, the top-level
// windows bottom to top with their frames and captions and their client
// areas, and the message boxes and dialogs with their controls.
void ComposeScreen(Surface *screen);

// Writes the screen as a PNG file (through a temporary file beside PATH,
// renamed over it); false when it cannot be written.
bool WriteScreenshot(const std::string &path);

// Writes MACHINE/screenshots/NAME.png (the first free screenshot-N.png when
// NAME is "") and notes it in the transcript. The screen is drawn from this
// process's windows, or, with FROM_SCREEN_FILE, taken from screen.png as the
// last box or dialog left it (for a program with no window of its own, such
// as the control panel stand-in). False with the reason in *why.
bool TakeScreenshot(const std::string &name, bool from_screen_file, std::string *why);

}  // namespace winsim
