// The window manager's internals: windows, classes, the per-thread message
// queues, dialogs and the modal loops. Everything here is guarded by one
// recursive lock (UserLock); window procedures are called without it, except
// between BeginPaint and EndPaint, when the painting thread holds it so that
// no other thread composes the screen from a half-drawn surface.
#pragma once
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/surface.h"
#include "user/resources.h"
#include "winsim/user.h"

namespace winsim {
namespace user {

std::recursive_mutex &UserLock();
typedef std::lock_guard<std::recursive_mutex> Hold;

// NT 4.0's metrics that the window manager itself uses.
const int kCaption = 19;       // SM_CYCAPTION: the bar (18) and the line under it
const int kSizingFrame = 4;    // SM_CXFRAME, SM_CYFRAME
const int kDialogFrame = 3;    // SM_CXDLGFRAME, SM_CYDLGFRAME
const int kBorder = 1;         // SM_CXBORDER, SM_CYBORDER
const int kIcon = 32;          // SM_CXICON
const int kSmallIcon = 16;     // SM_CXSMICON

// NT 4.0's default colours, as surface pixels (0x00RRGGBB).
const uint32_t kDesktop = 0x008080;
const uint32_t kFace = 0xC0C0C0;
const uint32_t kShadow = 0x808080;
const uint32_t kHighlight = 0xFFFFFF;
const uint32_t kDarkShadow = 0x000000;
const uint32_t kActiveCaption = 0x000080;
const uint32_t kInactiveCaption = 0x808080;
const uint32_t kCaptionText = 0xFFFFFF;
const uint32_t kInactiveCaptionText = 0xC0C0C0;
const uint32_t kWindowText = 0x000000;
const uint32_t kGrayText = 0x808080;

// What kind of window procedure and drawing a window has.
enum class Kind { Program, Dialog, Button, Static };

struct WindowClass {
  std::string name;
  Kind kind = Kind::Program;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON small_icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
  bool system = false;
};

struct Queue;
struct DialogInfo;

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> window_class;
  Kind kind = Kind::Program;
  WNDPROC proc = nullptr;
  std::string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect = {0, 0, 0, 0};   // screen coordinates (top level) or the parent's client
  RECT normal = {0, 0, 0, 0}; // the rectangle to go back to after maximise
  bool maximized = false;
  bool minimized = false;
  HWND parent = nullptr;      // child windows
  HWND owner = nullptr;       // top-level windows
  int id = 0;                 // child windows: the control id
  HINSTANCE instance = nullptr;
  std::thread::id thread;
  std::shared_ptr<Queue> queue;
  bool destroying = false;
  bool announced = false;     // "window created" went to the transcript
  std::vector<HWND> children; // in creation order: the tab order of a dialog

  // Painting (program windows): the client area's pixels and what of it
  // needs painting, in client coordinates.
  Surface surface;
  Region update;
  bool erase_pending = false;

  // Dialog controls: the icon of an SS_ICON static.
  std::shared_ptr<const IconData> icon;
  // Dialogs and message boxes.
  std::unique_ptr<DialogInfo> dialog;
};

// A modal loop in progress: a message box or a dialog.
struct DialogInfo {
  DLGPROC proc = nullptr;
  bool message_box = false;
  UINT box_type = 0;          // message boxes: the MB_ flags
  bool ended = false;
  INT_PTR result = 0;
  int base_x = 8, base_y = 16; // dialog base units (pixels per 4 x 8 dialog units)
  int font_height = 13;        // pixels of the text of the controls
  std::string label;           // "130" or a quoted name, for the transcript
};

struct Queue {
  std::thread::id thread;
  std::deque<MSG> posted;
  bool quit = false;
  int quit_code = 0;
  HWND focus = nullptr;
};

// Under UserLock. The window HANDLE names, or null when it names none (never
// created, or destroyed).
Window *Find(HWND handle);
std::shared_ptr<Window> FindShared(HWND handle);
// Every window, by handle value.
std::map<uintptr_t, std::shared_ptr<Window>> &Windows();
// The calling thread's queue, made on first use.
Queue &ThisQueue();
std::shared_ptr<Queue> ThisQueueShared();
bool OnThisThread(const Window &window);

// Geometry (under UserLock).
RECT ClientRectOf(const Window &window);         // client coordinates: left and top 0
RECT ClientOnScreen(const Window &window);       // the client rectangle on the screen
RECT WindowOnScreen(const Window &window);       // children are moved by their parents
void NonClientInsets(DWORD style, DWORD ex_style, bool child, RECT *insets);
bool IsTopLevel(const Window &window);
bool ShownOnScreen(const Window &window);        // visible, and its parents too; not minimised

// The top-level windows, bottom to top, topmost ones last.
std::vector<HWND> &ZOrder();
void BringToTop(HWND handle);
HWND ActiveWindow();
void Activate(HWND handle);

// Paint bookkeeping (paint.cpp), under UserLock.
void InvalidateClient(Window &window, const RECT &client_rect, bool erase);
// What WINDOW covered on the screen is shown again: the parts of SCREEN_RECT
// that other windows below it show become invalid there.
void ExposeBelow(HWND window, const RECT &screen_rect);

// Calls a window's procedure without UserLock; 0 when HANDLE names no window.
LRESULT CallProcedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);

// Creation and destruction for the dialog manager (window.cpp).
HWND CreateWindowInternal(DWORD ex_style, const char *class_name, const char *title, DWORD style,
                          int x, int y, int width, int height, HWND parent, int id,
                          HINSTANCE instance, LPVOID param);

// Focus (per thread).
void SetFocusInternal(HWND handle);

// The dialog manager (dialog.cpp).
HWND CreateDialogWindow(HINSTANCE instance, const DialogTemplate &t, HWND owner, DLGPROC proc,
                        const std::string &label);
HWND FirstTabStop(HWND dialog);
bool DialogEnded(HWND dialog);
// Sends the dialog the button's click; false when it is no enabled,
// visible push button.
bool PressButton(HWND dialog, HWND button);
void CloseModal(HWND dialog, HWND owner, bool enable_owner, HWND previous_focus);
LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Takes the thread's messages until none is left: posted ones, then a
// WM_PAINT for each window that needs one. False when it took WM_QUIT, with
// its code in *quit_code (the quit message is then no longer pending).
bool PumpMessages(int *quit_code);

// The modal loop of a message box or a dialog (modal.cpp): waits for the
// user's input events until the dialog is ended; false when a quit message
// ended it (then posted again).
bool RunModalLoop(HWND dialog, const std::string &waiting_for, int *quit_code);

// Writes the screen to MACHINE/screen.png (a box or dialog starts waiting).
void RefreshScreenFile();

// Transcript lines (journal.cpp).
void NoteWindowCreated(const Window &window);
void NoteWindowShown(const Window &window, int command);
void NoteWindowDestroyed(const Window &window);
void NoteMessageBox(const char *caption, const char *text, UINT type, HWND owner);
void NoteMessageBoxAnswered(const char *caption, int result);
void NoteMessageBoxQuit(const char *caption, int result);
void NoteDialog(const std::string &label, const char *caption, HWND owner);
void NoteDialogEnded(const std::string &label, INT_PTR result);
void NoteDialogQuit(const std::string &label, INT_PTR result);
void NoteInput(const std::string &event);
void NoteInputIgnored(const std::string &event);
void NoteCursor(const char *name);
void NoteCursorCount(int count);
void NoteScreenshot(const std::string &path);

// Screen size from machine.ini.
int ScreenWidth();
int ScreenHeight();

// Text without its '&' mnemonic marks ("&&" stands for one '&'); *MARK
// (when given) is the index in the result of the character marked, or -1.
std::string WithoutMnemonics(const std::string &text, int *mark = nullptr);

// The lines of TEXT as a static control shows it in WIDTH pixels: broken at
// "\n", and between words where a line would be wider (WIDTH <= 0: only at
// "\n"). Measured with the system face of HEIGHT pixels.
std::vector<std::string> TextLines(const std::string &text, int width, int height);

}  // namespace user
}  // namespace winsim
