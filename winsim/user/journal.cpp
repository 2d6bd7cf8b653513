// The window manager's lines of the machine's transcript. Texts are quoted
// with QuoteText. The forms, exactly:
//
//   window created: class "INSTALLER" title "installer" size 1024x780 client 1016x753
//   window shown: "installer" command 10
//   window destroyed: "installer"
//   message box: caption "CAPTION" text "TEXT" type 0x00000024 owner none
//   message box: caption "CAPTION" text "TEXT" type 0x00000000 owner window "TITLE"
//   message box answered: caption "CAPTION" result IDYES
//       (IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO)
//   message box ended by quit message: caption "CAPTION" result 1
//   dialog: 130 caption "CAPTION" owner window "TITLE"     (or owner none)
//   dialog ended: 130 result 1000
//   dialog ended by quit message: 130 result 1
//   input: "Tab"                      (every input event taken, before its effect)
//   input ignored: "Escape"           (after the line above, when it does not apply)
//   cursor: IDC_WAIT                  (SetCursor; "cursor: none" for no cursor)
//   cursor count: 1                   (ShowCursor: the new display count)
//   screenshot: "screenshots/NAME.png" (relative to the machine directory)
#include <stdio.h>

#include "core/machine.h"
#include "user/user_internal.h"

namespace winsim {
namespace user {

namespace {

std::string OwnerText(HWND owner) {
  if (!owner) return "none";
  Hold hold(UserLock());
  Window *w = Find(owner);
  return "window " + QuoteText(w ? w->title.c_str() : "");
}

const char *ResultName(int result) {
  switch (result) {
    case IDOK: return "IDOK";
    case IDCANCEL: return "IDCANCEL";
    case IDABORT: return "IDABORT";
    case IDRETRY: return "IDRETRY";
    case IDIGNORE: return "IDIGNORE";
    case IDYES: return "IDYES";
    case IDNO: return "IDNO";
    default: return nullptr;
  }
}

}  // namespace

void NoteWindowCreated(const Window &w) {
  RECT c = ClientRectOf(w);
  char sizes[96];
  snprintf(sizes, sizeof sizes, " size %ldx%ld client %ldx%ld", (long)(w.rect.right - w.rect.left),
           (long)(w.rect.bottom - w.rect.top), (long)c.right, (long)c.bottom);
  Transcript("window created: class " + QuoteText(w.window_class->name.c_str()) + " title " +
             QuoteText(w.title.c_str()) + sizes);
}

void NoteWindowShown(const Window &w, int command) {
  Transcript("window shown: " + QuoteText(w.title.c_str()) + " command " + std::to_string(command));
}

void NoteWindowDestroyed(const Window &w) {
  Transcript("window destroyed: " + QuoteText(w.title.c_str()));
}

void NoteMessageBox(const char *caption, const char *text, UINT type, HWND owner) {
  char type_text[16];
  snprintf(type_text, sizeof type_text, "0x%08x", type);
  Transcript("message box: caption " + QuoteText(caption) + " text " + QuoteText(text) + " type " +
             type_text + " owner " + OwnerText(owner));
}

void NoteMessageBoxAnswered(const char *caption, int result) {
  const char *name = ResultName(result);
  Transcript("message box answered: caption " + QuoteText(caption) + " result " +
             (name ? std::string(name) : std::to_string(result)));
}

void NoteMessageBoxQuit(const char *caption, int result) {
  Transcript("message box ended by quit message: caption " + QuoteText(caption) + " result " +
             std::to_string(result));
}

void NoteDialog(const std::string &label, const char *caption, HWND owner) {
  Transcript("dialog: " + label + " caption " + QuoteText(caption) + " owner " + OwnerText(owner));
}

void NoteDialogEnded(const std::string &label, INT_PTR result) {
  Transcript("dialog ended: " + label + " result " + std::to_string((long long)result));
}

void NoteDialogQuit(const std::string &label, INT_PTR result) {
  Transcript("dialog ended by quit message: " + label + " result " +
             std::to_string((long long)result));
}

void NoteInput(const std::string &event) { Transcript("input: " + QuoteText(event.c_str())); }

void NoteInputIgnored(const std::string &event) {
  Transcript("input ignored: " + QuoteText(event.c_str()));
}

void NoteCursor(const char *name) { Transcript(std::string("cursor: ") + name); }

void NoteCursorCount(int count) { Transcript("cursor count: " + std::to_string(count)); }

void NoteScreenshot(const std::string &path) { Transcript("screenshot: " + QuoteText(path.c_str())); }

}  // namespace user
}  // namespace winsim
