// MessageBoxA: the box laid out from its text as NT 4.0 lays it out (the
// 8-point system face, an icon, buttons of 75 x 23), centred on the screen,
// with a modal loop that dispatches the thread's other messages while it
// waits for the user.
#include <algorithm>

#include "core/machine.h"
#include "user/user_internal.h"
#include "winsim/kernel.h"

namespace winsim {
namespace user {

namespace {

const int kTextHeight = 13;  // 8-point MS Sans Serif
const int kMargin = 12;
const int kButtonWidth = 75;
const int kButtonHeight = 23;
const int kButtonGap = 6;

struct BoxButton {
  int id;
  const char *text;
};

// The buttons of each type, left to right.
struct BoxType {
  UINT type;
  int count;
  BoxButton buttons[3];
};
const BoxType kTypes[] = {
    {MB_OK, 1, {{IDOK, "OK"}}},
    {MB_OKCANCEL, 2, {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}},
    {MB_ABORTRETRYIGNORE, 3, {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}},
    {MB_YESNOCANCEL, 3, {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}},
    {MB_YESNO, 2, {{IDYES, "&Yes"}, {IDNO, "&No"}}},
    {MB_RETRYCANCEL, 2, {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}},
};

// Null for a type Windows does not know.
const BoxType *TypeOf(UINT type) {
  for (const BoxType &t : kTypes) {
    if (t.type == (type & 0xF)) return &t;
  }
  return nullptr;
}

int IconOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONHAND: return 32513;
    case MB_ICONQUESTION: return 32514;
    case MB_ICONEXCLAMATION: return 32515;
    case MB_ICONASTERISK: return 32516;
    default: return 0;
  }
}

int Measure(const std::string &text, bool bold = false) {
  return DrawSystemText(nullptr, nullptr, 0, 0, text.c_str(), kTextHeight, bold, 0);
}

INT_PTR CALLBACK MessageBoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COMMAND) return FALSE;
  int id = LOWORD(wparam);
  {
    Hold hold(UserLock());
    Window *w = Find(box);
    if (!w) return FALSE;
    bool mine = false;
    for (HWND h : w->children) {
      Window *c = Find(h);
      if (c && c->kind == Kind::Button && c->id == id) mine = true;
    }
    if (!mine) return FALSE;  // not one of the box's answers
  }
  EndDialog(box, id);
  return TRUE;
}

// Makes the box's window and controls, hidden; null when it cannot be made.
HWND CreateBox(HWND owner, const char *text, const char *caption, UINT type,
               const BoxType &buttons) {
  int icon_id = IconOf(type);
  const IconData *icon = icon_id ? SystemIcon(icon_id) : nullptr;
  std::vector<std::string> lines = TextLines(text, 0, kTextHeight);
  int text_w = 0;
  for (const std::string &line : lines) text_w = std::max(text_w, Measure(line));
  int text_h = (int)lines.size() * kTextHeight;
  int text_x = icon ? kMargin + kIcon + kMargin : kMargin;
  int text_y = kMargin + (icon && text_h < kIcon ? (kIcon - text_h) / 2 : 0);
  int body_h = std::max(icon ? kIcon : 0, text_h);
  int n = buttons.count;
  int row_w = n * kButtonWidth + (n - 1) * kButtonGap;
  int client_w = std::max(text_x + text_w + kMargin, row_w + 2 * kMargin);
  // Room for the caption beside the close box.
  client_w = std::max(client_w, Measure(caption, true) + 2 + 4 + 16 + 2 * kMargin);
  client_w = std::min(client_w, ScreenWidth() - 2 * kDialogFrame);
  int buttons_y = kMargin + body_h + kMargin + 2;
  int client_h = buttons_y + kButtonHeight + kMargin;

  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  DWORD ex_style = WS_EX_DLGMODALFRAME;
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) ex_style |= WS_EX_TOPMOST;
  RECT in;
  NonClientInsets(style, ex_style, false, &in);
  int width = client_w + (int)(in.left + in.right);
  int height = client_h + (int)(in.top + in.bottom);
  int x = (ScreenWidth() - width) / 2, y = (ScreenHeight() - height) / 2;
  HWND box = CreateWindowInternal(ex_style, "#32770", caption, style, std::max(x, 0),
                                  std::max(y, 0), width, height, owner, 0, nullptr, nullptr);
  if (!box) return nullptr;
  {
    Hold hold(UserLock());
    Window *w = Find(box);
    auto info = std::unique_ptr<DialogInfo>(new DialogInfo);
    info->proc = MessageBoxProc;
    info->message_box = true;
    info->box_type = type;
    info->base_x = 6;
    info->base_y = kTextHeight;
    info->font_height = kTextHeight;
    w->dialog = std::move(info);
  }
  if (icon) {
    HWND control = CreateWindowInternal(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_ICON, kMargin,
                                        kMargin, kIcon, kIcon, box, 0xFFFF, nullptr, nullptr);
    Hold hold(UserLock());
    Window *c = Find(control);
    // The system's icons live as long as the process; nothing to free.
    if (c) c->icon = std::shared_ptr<const IconData>(std::shared_ptr<const IconData>(), icon);
  }
  CreateWindowInternal(0, "Static", text, WS_CHILD | WS_VISIBLE | SS_LEFT | 0x80 /* SS_NOPREFIX */,
                       text_x, text_y, text_w + 2, text_h, box, 0xFFFF, nullptr, nullptr);
  UINT default_index = (type & 0xF00) >> 8;
  if (default_index >= (UINT)n) default_index = 0;
  int bx = (client_w - row_w) / 2;
  for (int i = 0; i < n; i++) {
    DWORD button_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                         ((UINT)i == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND b = CreateWindowInternal(0, "Button", buttons.buttons[i].text, button_style,
                                  bx + i * (kButtonWidth + kButtonGap), buttons_y, kButtonWidth,
                                  kButtonHeight, box, buttons.buttons[i].id, nullptr, nullptr);
    if ((UINT)i == default_index) SetFocusInternal(b);
  }
  return box;
}

}  // namespace

}  // namespace user
}  // namespace winsim

using namespace winsim;
using namespace winsim::user;

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const BoxType *buttons = TypeOf(type);
  if (!buttons) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  if (!text) text = "";
  if (!caption) caption = "Error";  // the caption of a box that gives none
  NoteMessageBox(caption, text, type, owner);

  HWND previous_focus = GetFocus();
  HWND box = CreateBox(owner, text, caption, type, *buttons);
  if (!box) return 0;
  HWND top_owner = GetWindow(box, GW_OWNER);
  bool owner_was_enabled = top_owner && IsWindowEnabled(top_owner);
  if (owner_was_enabled) EnableWindow(top_owner, FALSE);
  {
    Hold hold(UserLock());
    Window *w = Find(box);
    w->style |= WS_VISIBLE;
    Activate(box);
  }
  int quit_code = 0;
  bool answered = RunModalLoop(box, "message box " + QuoteText(caption), &quit_code);
  // Ended by the quit message, the box gives IDOK: the documentation names
  // no value, and Wine answers IDOK for every type of box.
  int result = IDOK;
  {
    Hold hold(UserLock());
    Window *w = Find(box);
    if (answered && w && w->dialog && w->dialog->ended) result = (int)w->dialog->result;
  }
  CloseModal(box, top_owner, owner_was_enabled, previous_focus);
  if (answered)
    NoteMessageBoxAnswered(caption, result);
  else
    NoteMessageBoxQuit(caption, result);
  return result;
}
