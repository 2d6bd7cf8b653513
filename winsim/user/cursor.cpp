// The system's cursors, the cursor's display count, the system metrics of
// an NT 4.0 display and character navigation in the ANSI code page.
#include <mutex>

#include "core/machine.h"
#include "user/user_internal.h"
#include "winsim/kernel.h"

namespace winsim {
namespace user {

namespace {

struct SystemCursor {
  int id;
  const char *name;
};
const SystemCursor kCursors[] = {
    {32512, "IDC_ARROW"},    {32513, "IDC_IBEAM"},    {32514, "IDC_WAIT"},
    {32515, "IDC_CROSS"},    {32516, "IDC_UPARROW"},  {32640, "IDC_SIZE"},
    {32641, "IDC_ICON"},     {32642, "IDC_SIZENWSE"}, {32643, "IDC_SIZENESW"},
    {32644, "IDC_SIZEWE"},   {32645, "IDC_SIZENS"},   {32646, "IDC_SIZEALL"},
    {32648, "IDC_NO"},       {32650, "IDC_APPSTARTING"},
};

// System cursor handles: a fixed value for each, apart from icon handles.
const uintptr_t kCursorBase = 0x7C000000;

const SystemCursor *CursorOf(HCURSOR cursor) {
  uintptr_t value = (uintptr_t)cursor;
  for (const SystemCursor &c : kCursors) {
    if (value == kCursorBase + (uintptr_t)c.id) return &c;
  }
  return nullptr;
}

std::mutex g_cursor_mutex;
HCURSOR g_cursor = nullptr;
bool g_count_known = false;
int g_count = 0;

}  // namespace

}  // namespace user
}  // namespace winsim

using namespace winsim;
using namespace winsim::user;

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance) {
    // The program's own cursors: its resources hold none, and the lookup
    // says which of type and name is missing.
    const uint8_t *data = nullptr;
    size_t size = 0;
    DWORD error = ERROR_RESOURCE_NAME_NOT_FOUND;
    int id = IS_INTRESOURCE(name) ? LOWORD(name) : 0x10000;
    if (!FindResourceData(instance, 12 /* RT_GROUP_CURSOR */, id, &data, &size, &error)) {
      SetLastError(error);
      return nullptr;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // cursor images are not read
    return nullptr;
  }
  if (IS_INTRESOURCE(name)) {
    for (const SystemCursor &c : kCursors) {
      if (c.id == LOWORD(name)) return (HCURSOR)(kCursorBase + (uintptr_t)c.id);
    }
  }
  // Wine reports a missing system cursor as a missing type (1813).
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  const SystemCursor *known = CursorOf(cursor);
  const char *name = nullptr;
  std::string icon_name;
  if (!cursor) {
    name = "none";
  } else if (known) {
    name = known->name;
  } else if (IconFromHandle((HICON)cursor)) {
    icon_name = "icon " + std::to_string(IconFromHandle((HICON)cursor)->id);
    name = icon_name.c_str();
  } else {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  HCURSOR previous;
  {
    std::lock_guard<std::mutex> hold(g_cursor_mutex);
    previous = g_cursor;
    g_cursor = cursor;
  }
  NoteCursor(name);
  return previous;
}

HCURSOR WINAPI GetCursor(void) {
  std::lock_guard<std::mutex> hold(g_cursor_mutex);
  return g_cursor;
}

int WINAPI ShowCursor(BOOL show) {
  int count;
  {
    std::lock_guard<std::mutex> hold(g_cursor_mutex);
    // The count starts at 0 on a machine with a mouse, at -1 without one.
    if (!g_count_known) {
      g_count = ConfigBool("screen", "mouse", true) ? 0 : -1;
      g_count_known = true;
    }
    g_count += show ? 1 : -1;
    count = g_count;
  }
  NoteCursorCount(count);
  return count;
}

int WINAPI GetSystemMetrics(int index) {
  int width = ScreenWidth(), height = ScreenHeight();
  switch (index) {
    case SM_CXSCREEN: return width;
    case SM_CYSCREEN: return height;
    case SM_CXFULLSCREEN: return width;
    case SM_CYFULLSCREEN: return height - kCaption;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER: case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return kDialogFrame;
    case SM_CXFRAME: case SM_CYFRAME: return kSizingFrame;
    case SM_CXICON: case SM_CYICON: return kIcon;
    case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 19;
    case SM_CXSMICON: case SM_CYSMICON: return kSmallIcon;
    case SM_MOUSEPRESENT: return ConfigBool("screen", "mouse", true) ? 1 : 0;
    case SM_CXMIN: case SM_CXMINTRACK: return 112;
    case SM_CYMIN: case SM_CYMINTRACK: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CYSMCAPTION: return 15;
    case SM_CXMAXTRACK: return width + 2 * kSizingFrame + 4;
    case SM_CYMAXTRACK: return height + 2 * kSizingFrame + 4;
    case SM_CXMAXIMIZED: return width + 2 * kSizingFrame;
    case SM_CYMAXIMIZED: return height + 2 * kSizingFrame;
    default: return 0;  // an index the display does not know
  }
}

LPSTR WINAPI CharNextA(LPCSTR text) {
  if (!text) return nullptr;
  // One byte per character; the terminator is never passed.
  return (LPSTR)(*text ? text + 1 : text);
}
