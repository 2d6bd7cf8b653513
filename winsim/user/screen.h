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

}  // namespace winsim
