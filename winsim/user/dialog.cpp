// Dialogs: the window built from its template, the controls (push buttons,
// group boxes, static text and icons), the default dialog handling,
// DialogBoxParamA and EndDialog.
#include "user/dialog.h"

#include <strings.h>

#include <algorithm>

#include "core/machine.h"
#include "user/user_internal.h"
#include "winsim/kernel.h"

namespace winsim {

void DialogBaseUnits(int points, int *base_x, int *base_y) {
  if (points <= 0) {
    // The system font: 8 x 16.
    *base_x = 8;
    *base_y = 16;
    return;
  }
  // NT 4.0 at 96 dots per inch: the character cell of MS Sans Serif is 13
  // pixels high at 8 points and 16 at 10 points, with average widths of 6
  // and 7; other sizes follow the same proportions.
  *base_y = (points * 16 + 5) / 10;
  *base_x = (*base_y * 7 + 8) / 16;
}

namespace user {

namespace {

int MulDivRound(int value, int mul, int div) {
  long long n = (long long)value * mul;
  return (int)(n >= 0 ? (n + div / 2) / div : -((-n + div / 2) / div));
}

bool IsPushButton(const Window &w) {
  DWORD type = w.style & 0xF;
  return w.kind == Kind::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

}  // namespace

HWND FirstTabStop(HWND dialog) {
  Hold hold(UserLock());
  Window *w = Find(dialog);
  if (!w) return nullptr;
  for (HWND h : w->children) {
    Window *c = Find(h);
    if (c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED))
      return h;
  }
  return nullptr;
}

bool DialogEnded(HWND dialog) {
  Hold hold(UserLock());
  Window *w = Find(dialog);
  return !w || !w->dialog || w->dialog->ended;
}

// Makes the dialog window and its controls; null (with the error set) when
// a control's class is unknown.
HWND CreateDialogWindow(HINSTANCE instance, const DialogTemplate &t, HWND owner, DLGPROC proc,
                        const std::string &label) {
  int bx, by;
  DialogBaseUnits((t.style & DS_SETFONT) ? t.font_points : 0, &bx, &by);
  DWORD style = (t.style & ~WS_VISIBLE) & ~(DWORD)WS_CHILD;
  if (!(style & WS_POPUP)) style |= WS_POPUP;
  DWORD ex_style = t.ex_style | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  int client_w = MulDivRound(t.cx, bx, 4), client_h = MulDivRound(t.cy, by, 8);
  RECT in;
  NonClientInsets(style, ex_style, false, &in);
  int width = client_w + (int)(in.left + in.right), height = client_h + (int)(in.top + in.bottom);
  int x = MulDivRound(t.x, bx, 4), y = MulDivRound(t.y, by, 8);
  {
    Hold hold(UserLock());
    Window *o = Find(owner);
    if (t.style & DS_CENTER) {
      x = (ScreenWidth() - width) / 2;
      y = (ScreenHeight() - height) / 2;
    } else if (o && !(t.style & DS_ABSALIGN)) {
      // Counted from the top-left corner of the owner's client area.
      RECT oc = ClientOnScreen(*o);
      x += (int)oc.left;
      y += (int)oc.top;
    }
  }
  // The whole dialog is kept on the screen.
  x = std::max(0, std::min(x, ScreenWidth() - width));
  y = std::max(0, std::min(y, ScreenHeight() - height));

  HWND dialog = CreateWindowInternal(ex_style, "#32770", t.caption.c_str(), style, x, y, width,
                                     height, owner, 0, instance, nullptr);
  if (!dialog) return nullptr;
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    auto info = std::unique_ptr<DialogInfo>(new DialogInfo);
    info->proc = proc;
    info->base_x = bx;
    info->base_y = by;
    info->font_height = by;
    info->label = label;
    w->dialog = std::move(info);
  }
  for (const DialogControl &c : t.controls) {
    const char *class_name = nullptr;
    if (!strcasecmp(c.class_name.c_str(), "Button")) class_name = "Button";
    if (!strcasecmp(c.class_name.c_str(), "Static")) class_name = "Static";
    if (!class_name) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    int cx = MulDivRound(c.x, bx, 4), cy = MulDivRound(c.y, by, 8);
    int cw = MulDivRound(c.cx, bx, 4), ch = MulDivRound(c.cy, by, 8);
    std::shared_ptr<IconData> icon;
    bool is_icon = class_name[0] == 'S' && (c.style & 0x1F) == SS_ICON;
    if (is_icon) {
      // An icon control takes the size of its icon.
      cw = ch = kIcon;
      if (c.text_ordinal >= 0) {
        icon = std::make_shared<IconData>();
        if (!LoadIconData(instance, c.text_ordinal, icon.get())) icon.reset();
      }
    }
    HWND control = CreateWindowInternal(c.ex_style, class_name, is_icon ? "" : c.text.c_str(),
                                        c.style | WS_CHILD, cx, cy, cw, ch, dialog, c.id, instance,
                                        nullptr);
    if (!control) {
      DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    Hold hold(UserLock());
    Window *cw_window = Find(control);
    if (cw_window) cw_window->icon = icon;
  }
  return dialog;
}

// The end of a dialog's or a box's loop: the owner is enabled and active
// again, and the window goes, which shows again what it covered.
void CloseModal(HWND dialog, HWND owner, bool enable_owner, HWND previous_focus) {
  if (owner && enable_owner) EnableWindow(owner, TRUE);
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (w && (w->style & WS_VISIBLE)) {
      RECT on_screen = WindowOnScreen(*w);
      w->style &= ~WS_VISIBLE;
      ExposeBelow(dialog, on_screen);
    }
    Window *o = Find(owner);
    if (o && ShownOnScreen(*o) && !(o->style & WS_DISABLED)) Activate(owner);
  }
  DestroyWindow(dialog);
  // screen.png shows the screen without the box from now on: what a
  // program started next (the control panel stand-in) has on the screen.
  RefreshScreenFile();
  Hold hold(UserLock());
  if (previous_focus && Find(previous_focus)) ThisQueue().focus = previous_focus;
}

LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DLGPROC proc = nullptr;
  {
    Hold hold(UserLock());
    Window *w = Find(window);
    if (w && w->dialog) proc = w->dialog->proc;
  }
  if (proc) {
    INT_PTR handled = proc(window, message, wparam, lparam);
    if (message == WM_INITDIALOG) return handled;
    if (handled) return 0;
  }
  // What the dialog procedure left to the default handling.
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_CLOSE: {
      // The close box stands for the Cancel button, unless that is disabled.
      HWND cancel = nullptr;
      {
        Hold hold(UserLock());
        Window *w = Find(window);
        if (w) {
          for (HWND h : w->children) {
            Window *c = Find(h);
            if (c && c->id == IDCANCEL) cancel = h;
          }
        }
        Window *c = Find(cancel);
        if (c && (c->style & WS_DISABLED)) return 0;
      }
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the face is drawn with the dialog
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Controls draw with their dialog; they have no behaviour of their own
  // beyond the default procedure's (text, creation).
  return DefWindowProcA(window, message, wparam, lparam);
}

bool PressButton(HWND dialog, HWND button) {
  int id;
  {
    Hold hold(UserLock());
    Window *b = Find(button);
    if (!b || !IsPushButton(*b) || (b->style & WS_DISABLED) || !(b->style & WS_VISIBLE))
      return false;
    id = b->id;
    // A click gives the button the focus.
    ThisQueue().focus = button;
  }
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
  return true;
}

}  // namespace user

INT_PTR DialogBoxFromTemplate(HINSTANCE instance, const DialogTemplate &t, HWND owner,
                              DLGPROC procedure, LPARAM init_param, const std::string &label) {
  using namespace user;
  HWND top_owner = nullptr;
  {
    Hold hold(UserLock());
    if (owner) {
      Window *o = Find(owner);
      if (!o) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      // The owner is the top-level window of the one given.
      while (o && (o->style & WS_CHILD)) o = Find(o->parent);
      top_owner = o ? o->handle : nullptr;
    }
  }
  HWND previous_focus = GetFocus();
  HWND dialog = CreateDialogWindow(instance, t, top_owner, procedure, label);
  if (!dialog) return -1;
  NoteDialog(label, t.caption.c_str(), top_owner);
  bool owner_was_enabled = top_owner && IsWindowEnabled(top_owner);
  if (owner_was_enabled) EnableWindow(top_owner, FALSE);

  HWND first = FirstTabStop(dialog);
  LRESULT focus_default = CallProcedure(dialog, WM_INITDIALOG, (WPARAM)first, init_param);
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (w && focus_default) ThisQueue().focus = first ? first : dialog;
    if (w && !DialogEnded(dialog)) {
      // Shown whether or not the template asks for WS_VISIBLE.
      w->style |= WS_VISIBLE;
      Activate(dialog);
    }
  }
  int quit_code = 0;
  bool by_quit = false;
  if (!DialogEnded(dialog)) {
    std::string waiting = "dialog " + label + " " + QuoteText(t.caption.c_str());
    by_quit = !RunModalLoop(dialog, waiting, &quit_code);
  }
  INT_PTR result = IDOK;  // a dialog ended by the quit message gives IDOK, as Wine's does
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (w && w->dialog && w->dialog->ended) result = w->dialog->result;
  }
  CloseModal(dialog, top_owner, owner_was_enabled, previous_focus);
  if (by_quit)
    NoteDialogQuit(label, result);
  else
    NoteDialogEnded(label, result);
  return result;
}

}  // namespace winsim

using namespace winsim;
using namespace winsim::user;

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner,
                               DLGPROC dialog_proc, LPARAM init_param) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  int id;
  if (IS_INTRESOURCE(template_name)) {
    id = LOWORD(template_name);
  } else if (template_name && template_name[0] == '#') {
    id = atoi(template_name + 1);
  } else {
    // The program's templates are all numbered; a name finds none.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  const uint8_t *data = nullptr;
  size_t size = 0;
  DWORD error = 0;
  if (!FindResourceData(instance, WINSIM_RT_DIALOG, id, &data, &size, &error)) {
    SetLastError(error);
    return -1;
  }
  DialogTemplate parsed;
  if (!ParseDialogTemplate(data, size, &parsed)) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  return DialogBoxFromTemplate(instance, parsed, owner, dialog_proc, init_param,
                               std::to_string(id));
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  Hold hold(UserLock());
  Window *w = Find(dialog);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w->dialog) {
    SetLastError(ERROR_WINDOW_NOT_DIALOG);
    return FALSE;
  }
  w->dialog->ended = true;
  w->dialog->result = result;
  return TRUE;
}
