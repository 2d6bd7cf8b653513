// Modal dialogs from a parsed template, for DialogBoxParamA and for tests
// that build their templates in memory.
#pragma once
#include <string>

#include "user/resources.h"
#include "winsim/user.h"

namespace winsim {

// Creates the dialog of TEMPLATE_DATA over OWNER, runs its modal loop and
// returns the result given to EndDialog (-1 when it cannot be created).
// LABEL names the dialog in the transcript (the resource id, "130").
INT_PTR DialogBoxFromTemplate(HINSTANCE instance, const DialogTemplate &template_data, HWND owner,
                              DLGPROC procedure, LPARAM init_param, const std::string &label);

// Dialog base units of a dialog font: pixels per 4 horizontal and per 8
// vertical dialog units. POINTS 0 means the system font (no DS_SETFONT).
void DialogBaseUnits(int points, int *base_x, int *base_y);

}  // namespace winsim
