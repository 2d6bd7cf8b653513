// The modal loop of message boxes and dialogs and what each input event
// does to the box or dialog that waits:
//
//   a button's text ("Yes", "Cancel", "Uninstall")  presses that button
//   Enter        presses the focused push button (a dialog without one: IDOK)
//   Escape       a dialog: WM_COMMAND IDCANCEL; a box: Cancel when it has
//                one, OK in a box with the single OK button, else nothing
//   Tab          moves the focus to the next control with a tab stop
//                (Shift+Tab: to the one before)
//   close        the close box: a dialog gets WM_SYSCOMMAND SC_CLOSE; a
//                box answers as Escape does, or does nothing when its close
//                box is disabled (no Cancel button and not a single OK)
//   close:TITLE  the close box of the top-level window titled TITLE
//   screenshot, screenshot:NAME
//                writes MACHINE/screenshots/NAME.png (numbered without a
//                name) and goes on waiting
//
// An event that does not apply is noted as ignored (a person at the
// terminal is told why, and what fits), and the loop waits for the next.
// Between events the loop dispatches the thread's other messages, WM_PAINT
// of the windows under the box among them.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/codepage.h"
#include "core/machine.h"
#include "core/terminal.h"
#include "user/screen.h"
#include "user/user_internal.h"

namespace winsim {
namespace user {

namespace {

std::string Lower(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = (char)tolower((unsigned char)c);
  return out;
}

bool StartsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

bool IsPush(const Window &c) {
  DWORD type = c.style & 0xF;
  return c.kind == Kind::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool Takes(const Window &c) {
  return (c.style & WS_VISIBLE) && !(c.style & WS_DISABLED);
}

// The id a box answers Escape (and its close box) with; 0 when neither
// applies.
int BoxCancelId(UINT type) {
  switch (type & 0xF) {
    case MB_OK: return IDOK;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    default: return 0;
  }
}

bool SendCommand(HWND dialog, int id) {
  HWND control = nullptr;
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (!w) return false;
    for (HWND h : w->children) {
      Window *c = Find(h);
      if (c && c->id == id) control = h;
    }
  }
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)control);
  return true;
}

bool BoxAnswer(HWND box, int id) {
  HWND button = nullptr;
  {
    Hold hold(UserLock());
    Window *w = Find(box);
    if (!w) return false;
    for (HWND h : w->children) {
      Window *c = Find(h);
      if (c && c->kind == Kind::Button && c->id == id) button = h;
    }
  }
  return button && PressButton(box, button);
}

bool Tab(HWND dialog, bool backwards) {
  Hold hold(UserLock());
  Window *w = Find(dialog);
  if (!w) return false;
  std::vector<HWND> stops;
  for (HWND h : w->children) {
    Window *c = Find(h);
    if (c && (c->style & WS_TABSTOP) && Takes(*c)) stops.push_back(h);
  }
  if (stops.empty()) return false;
  Queue &queue = ThisQueue();
  auto at = std::find(stops.begin(), stops.end(), queue.focus);
  size_t next;
  if (at == stops.end())
    next = backwards ? stops.size() - 1 : 0;
  else if (backwards)
    next = (size_t)(at - stops.begin() + (long)stops.size() - 1) % stops.size();
  else
    next = (size_t)(at - stops.begin() + 1) % stops.size();
  queue.focus = stops[next];
  return true;
}

bool Enter(HWND dialog, bool box) {
  HWND focus;
  bool push = false;
  {
    Hold hold(UserLock());
    focus = ThisQueue().focus;
    Window *f = Find(focus);
    push = f && f->parent == dialog && IsPush(*f) && Takes(*f);
  }
  if (push) return PressButton(dialog, focus);
  if (box) return false;
  // No push button has the focus: the default command, IDOK, unless its
  // button is there and disabled.
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (!w) return false;
    for (HWND h : w->children) {
      Window *c = Find(h);
      if (c && c->id == IDOK && (c->style & WS_DISABLED)) return false;
    }
  }
  return SendCommand(dialog, IDOK);
}

bool CloseBox(HWND dialog, bool box, UINT box_type) {
  if (box) {
    int id = BoxCancelId(box_type);
    return id && BoxAnswer(dialog, id);
  }
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (!w || !(w->style & WS_SYSMENU)) return false;  // no close box
  }
  SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  return true;
}

// The user closes another top-level window: its close box posts the
// close command to its thread, as a click on it would.
bool CloseWindowTitled(HWND dialog, bool box, UINT box_type, const std::string &title) {
  HWND target = nullptr;
  {
    Hold hold(UserLock());
    std::vector<HWND> &z = ZOrder();
    for (auto it = z.rbegin(); it != z.rend(); ++it) {
      Window *w = Find(*it);
      if (w && ShownOnScreen(*w) && w->title == title) {
        target = *it;
        break;
      }
    }
    if (!target) return false;
    if (target == dialog) {
      // the box's or dialog's own close box
    } else {
      Window *w = Find(target);
      if (w->dialog || (w->style & WS_DISABLED) || !(w->style & WS_SYSMENU)) return false;
    }
  }
  if (target == dialog) return CloseBox(dialog, box, box_type);
  return PostMessageA(target, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

bool GoodShotName(const std::string &name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name) {
    if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

bool Screenshot(const std::string &given, std::string *why) {
  return TakeScreenshot(given, false, why);
}

bool PressByText(HWND dialog, const std::string &event, std::string *why) {
  HWND button = nullptr;
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (!w) return false;
    std::string wanted = Lower(event);
    for (HWND h : w->children) {
      Window *c = Find(h);
      if (c && IsPush(*c) && Lower(WithoutMnemonics(c->title)) == wanted) {
        button = h;
        if (!Takes(*c)) *why = "the button " + QuoteText(event.c_str()) + " is disabled";
        break;
      }
    }
  }
  if (!button) {
    *why = "there is no button " + QuoteText(event.c_str()) + " here";
    return false;
  }
  return PressButton(dialog, button);
}

// Applies EVENT to the box or dialog; false when it does not apply, with
// the reason in *why.
bool ApplyEvent(HWND dialog, const std::string &event, std::string *why) {
  bool box = false;
  UINT box_type = 0;
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (!w || !w->dialog) return false;
    box = w->dialog->message_box;
    box_type = w->dialog->box_type;
  }
  const char *what = box ? "this box" : "this dialog";
  std::string key = Lower(event);
  if (key == "screenshot") return Screenshot("", why);
  if (StartsWith(key, "screenshot:")) return Screenshot(event.substr(11), why);
  if (key == "enter" || key == "return") {
    if (Enter(dialog, box)) return true;
    *why = box ? "no button has the focus" : "the OK command is disabled";
    return false;
  }
  if (key == "escape" || key == "esc") {
    if (!box) return SendCommand(dialog, IDCANCEL);
    int id = BoxCancelId(box_type);
    if (id && BoxAnswer(dialog, id)) return true;
    *why = std::string(what) + " has no Cancel button, and Escape closes no other box";
    return false;
  }
  if (key == "tab" || key == "shift+tab") {
    if (Tab(dialog, key != "tab")) return true;
    *why = std::string("nothing in ") + what + " takes the focus";
    return false;
  }
  if (key == "close") {
    if (CloseBox(dialog, box, box_type)) return true;
    *why = box ? "the close box of this box is disabled (it has no Cancel button)"
               : "this dialog has no close box";
    return false;
  }
  if (StartsWith(key, "close:")) {
    if (CloseWindowTitled(dialog, box, box_type, event.substr(6))) return true;
    *why = "no window titled " + QuoteText(event.substr(6).c_str()) +
           " with a close box that takes a click is on the screen";
    return false;
  }
  return PressByText(dialog, event, why);
}

// The answers that do something in the box or dialog now, for a person
// whose answer did nothing.
std::string FittingAnswers(HWND dialog) {
  std::vector<std::string> fits, others;
  bool box = false, close_box = false, tab_stop = false;
  UINT box_type = 0;
  std::string enter;
  {
    Hold hold(UserLock());
    Window *w = Find(dialog);
    if (!w || !w->dialog) return "";
    box = w->dialog->message_box;
    box_type = w->dialog->box_type;
    close_box = box ? BoxCancelId(box_type) != 0 : (w->style & WS_SYSMENU) != 0;
    HWND focus = ThisQueue().focus;
    for (HWND h : w->children) {
      Window *c = Find(h);
      if (!c || !Takes(*c)) continue;
      if (c->style & WS_TABSTOP) tab_stop = true;
      if (!IsPush(*c)) continue;
      fits.push_back(WithoutMnemonics(c->title));
      if (h == focus) enter = fits.back();
    }
    if (enter.empty() && !box) enter = "OK";
    // The other windows whose close box takes a click, topmost first.
    std::vector<HWND> &z = ZOrder();
    for (auto it = z.rbegin(); it != z.rend(); ++it) {
      Window *o = Find(*it);
      if (o && *it != dialog && ShownOnScreen(*o) && !o->dialog && !(o->style & WS_DISABLED) &&
          (o->style & WS_SYSMENU))
        others.push_back("close:" + o->title);
    }
  }
  if (!enter.empty()) fits.push_back("Enter or an empty line (" + enter + ")");
  if (!box || BoxCancelId(box_type)) fits.push_back("Escape");
  if (tab_stop) fits.push_back("Tab");
  if (close_box) fits.push_back("close");
  fits.insert(fits.end(), others.begin(), others.end());
  fits.push_back("screenshot[:NAME]");
  std::string text;
  for (const std::string &fit : fits) text += (text.empty() ? "" : ", ") + fit;
  return AnsiToUtf8(text);
}

// What a person at the terminal is shown.
std::string Prompt(HWND dialog) {
  Hold hold(UserLock());
  Window *w = Find(dialog);
  if (!w) return "";
  std::string prompt = (w->dialog && w->dialog->message_box ? "message box " : "dialog ") +
                       QuoteText(w->title.c_str());
  std::string texts, buttons;
  for (HWND h : w->children) {
    Window *c = Find(h);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    if (IsPush(*c))
      buttons += " [" + WithoutMnemonics(c->title) + (h == ThisQueue().focus ? "*" : "") + "]";
    else if (c->kind == Kind::Static && (c->style & 0x1F) != SS_ICON && !c->title.empty())
      for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = c->title.find('\n', start);
        texts += "\n  " + c->title.substr(start, end == std::string::npos ? end : end - start);
      }
  }
  return prompt + AnsiToUtf8(texts + "\n " + buttons) +
         "\n(a button's text, Enter or an empty line, Escape, Tab, close, close:TITLE, "
         "screenshot[:NAME])";
}

}  // namespace

void RefreshScreenFile() { WriteScreenshot(MachineFile("screen.png")); }

}  // namespace user

bool TakeScreenshot(const std::string &given, bool from_screen_file, std::string *why) {
  std::string dir = MachineFile("screenshots");
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make " + dir + ": " + strerror(errno);
    return false;
  }
  std::string name = given;
  if (name.empty()) {
    // The first free number.
    struct stat st;
    for (int n = 1;; n++) {
      name = "screenshot-" + std::to_string(n);
      if (stat((dir + "/" + name + ".png").c_str(), &st) != 0) break;
    }
  } else if (!user::GoodShotName(name)) {
    *why = "a screenshot's name is letters, digits, '-', '_' and '.', at most 100 of them, "
           "not starting with '.'";
    return false;
  }
  std::string path = dir + "/" + name + ".png";
  if (from_screen_file) {
    std::string screen;
    if (!ReadWholeFile(MachineFile("screen.png"), &screen)) {
      *why = "nothing has been drawn on the screen yet";
      return false;
    }
    if (!WriteFileAtomic(path, screen)) {
      *why = "cannot write " + path;
      return false;
    }
  } else if (!WriteScreenshot(path)) {
    *why = "cannot write " + path;
    return false;
  }
  user::NoteScreenshot("screenshots/" + name + ".png");
  TellTerminal("wrote " + path);
  return true;
}

namespace user {

bool RunModalLoop(HWND dialog, const std::string &waiting_for, int *quit_code) {
  for (;;) {
    if (!PumpMessages(quit_code)) {
      // Ends this loop; the quit message stays for the loops around it.
      PostQuitMessage(*quit_code);
      return false;
    }
    if (DialogEnded(dialog)) return true;
    RefreshScreenFile();
    std::string event;
    if (!NextInputEvent(Prompt(dialog), &event)) InputExhausted(waiting_for);
    NoteInput(event);
    std::string why;
    if (!ApplyEvent(dialog, event, &why)) {
      NoteInputIgnored(event);
      if (!DialogEnded(dialog))
        TellTerminal(QuoteText(event.c_str()) + " does nothing here: " +
                     (why.empty() ? "it does not apply" : why) + ".\nWhat fits: " +
                     FittingAnswers(dialog));
    }
    if (DialogEnded(dialog)) return true;
  }
}

}  // namespace user
}  // namespace winsim
