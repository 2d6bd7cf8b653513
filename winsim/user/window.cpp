// Window classes and windows: creation with NT 4.0's non-client metrics,
// destruction, geometry, visibility, enabling, activation and focus, text,
// parents and owners.
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "core/hot.h"
#include "core/machine.h"
#include "user/user_internal.h"
#include "winsim/kernel.h"

namespace winsim {
namespace user {

namespace {

struct State {
  std::recursive_mutex mutex;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> zorder;
  uintptr_t next_handle = 0x10010;
  ATOM next_atom = 0xC000;
  HWND active = nullptr;
  std::map<std::thread::id, std::shared_ptr<Queue>> queues;
};

// Never destroyed: threads may still end (and drop their queues) while the
// process runs its static destructors.
WINSIM_HOT
State &S() {
  static State *state = new State;
  return *state;
}

// Drops the thread's queue when the thread ends.
struct QueueOwner {
  std::shared_ptr<Queue> queue;
  ~QueueOwner() {
    if (!queue) return;
    Hold hold(S().mutex);
    S().queues.erase(queue->thread);
  }
};
thread_local QueueOwner t_queue;

std::string Lower(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = (char)tolower((unsigned char)c);
  return out;
}

// A class name as CreateWindowExA and RegisterClassExA take it: a string,
// or an atom in the low word.
std::string ClassNameOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(LOWORD(name));
  return name;
}

std::shared_ptr<WindowClass> FindClass(const std::string &name, HINSTANCE instance) {
  std::string key = Lower(name);
  bool atom = key.size() > 1 && key[0] == '#';
  ATOM wanted = atom ? (ATOM)atoi(key.c_str() + 1) : 0;
  std::shared_ptr<WindowClass> system;
  for (auto &c : S().classes) {
    bool match = atom ? c->atom == wanted : Lower(c->name) == key;
    if (!match) continue;
    if (c->system) system = c;
    else if (c->instance == instance) return c;
  }
  return system;
}

void RegisterSystemClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  struct {
    const char *name;
    Kind kind;
    WNDPROC proc;
  } rows[] = {{"#32770", Kind::Dialog, DialogWindowProc},
              {"Button", Kind::Button, ControlWindowProc},
              {"Static", Kind::Static, ControlWindowProc}};
  for (auto &row : rows) {
    auto c = std::make_shared<WindowClass>();
    c->name = row.name;
    c->kind = row.kind;
    c->proc = row.proc;
    c->system = true;
    c->atom = row.kind == Kind::Dialog ? 32770 : S().next_atom++;
    S().classes.push_back(c);
  }
}

bool SameRect(const RECT &a, const RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void RemoveFromZOrder(HWND handle) {
  auto &z = S().zorder;
  z.erase(std::remove(z.begin(), z.end(), handle), z.end());
}

HWND TopLevelOf(HWND handle) {
  Window *w = Find(handle);
  while (w && (w->style & WS_CHILD) && w->parent) {
    Window *p = Find(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->handle : nullptr;
}

// The next window to activate after HANDLE goes away or is hidden: its
// owner when that can take it, else the topmost shown and enabled window.
HWND NextToActivate(HWND handle) {
  Window *w = Find(handle);
  if (w && w->owner) {
    Window *o = Find(w->owner);
    if (o && ShownOnScreen(*o) && !(o->style & WS_DISABLED)) return o->handle;
  }
  auto &z = S().zorder;
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    if (*it == handle) continue;
    Window *c = Find(*it);
    if (c && ShownOnScreen(*c) && !(c->style & WS_DISABLED)) return c->handle;
  }
  return nullptr;
}

void ResizeSurface(Window &w) {
  if (w.kind != Kind::Program) return;
  RECT c = ClientRectOf(w);
  int width = (int)c.right, height = (int)c.bottom;
  if (width == w.surface.width && height == w.surface.height) return;
  Surface old;
  old.width = w.surface.width;
  old.height = w.surface.height;
  old.pixels.swap(w.surface.pixels);
  w.surface.Resize(width, height, 0xFFFFFF);
  // What was drawn stays where it was; the rest starts white.
  int keep_w = std::min(width, old.width), keep_h = std::min(height, old.height);
  for (int y = 0; y < keep_h; y++) {
    std::copy(old.pixels.begin() + (size_t)y * (size_t)old.width,
              old.pixels.begin() + (size_t)y * (size_t)old.width + (size_t)keep_w,
              w.surface.pixels.begin() + (size_t)y * (size_t)width);
  }
  w.update.Intersect(c);
}

// Sets the window's rectangle and does what a change of place or size does
// to the windows on the screen. Under UserLock.
void PlaceWindow(Window &w, const RECT &rect, bool repaint) {
  RECT old_screen = WindowOnScreen(w);
  RECT old_client = ClientRectOf(w);
  w.rect = rect;
  ResizeSurface(w);
  RECT client = ClientRectOf(w);
  if (!repaint || !ShownOnScreen(w)) return;
  bool width_changed = client.right != old_client.right;
  bool height_changed = client.bottom != old_client.bottom;
  UINT class_style = w.window_class ? w.window_class->style : 0;
  if ((width_changed && (class_style & CS_HREDRAW)) ||
      (height_changed && (class_style & CS_VREDRAW))) {
    InvalidateClient(w, client, true);
  } else {
    // Only what was outside the old client area is new.
    RECT right = {old_client.right, 0, client.right, client.bottom};
    RECT below = {0, old_client.bottom, client.right, client.bottom};
    InvalidateClient(w, right, true);
    InvalidateClient(w, below, true);
  }
  ExposeBelow(w.handle, old_screen);
}

}  // namespace

WINSIM_HOT
std::recursive_mutex &UserLock() { return S().mutex; }

WINSIM_HOT
Window *Find(HWND handle) {
  if (!handle) return nullptr;
  auto &windows = S().windows;
  auto it = windows.find((uintptr_t)handle);
  return it == windows.end() ? nullptr : it->second.get();
}

std::map<uintptr_t, std::shared_ptr<Window>> &Windows() { return S().windows; }

WINSIM_HOT
std::shared_ptr<Window> FindShared(HWND handle) {
  if (!handle) return nullptr;
  auto &windows = S().windows;
  auto it = windows.find((uintptr_t)handle);
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> ThisQueueShared() {
  if (!t_queue.queue) {
    auto q = std::make_shared<Queue>();
    q->thread = std::this_thread::get_id();
    Hold hold(S().mutex);
    S().queues[q->thread] = q;
    t_queue.queue = q;
  }
  return t_queue.queue;
}

Queue &ThisQueue() { return *ThisQueueShared(); }

bool OnThisThread(const Window &window) { return window.thread == std::this_thread::get_id(); }

int ScreenWidth() { return (int)ConfigInt("screen", "width", 1024); }
int ScreenHeight() { return (int)ConfigInt("screen", "height", 768); }

WINSIM_HOT
void NonClientInsets(DWORD style, DWORD ex_style, bool child, RECT *insets) {
  int frame = 0;
  if (style & WS_THICKFRAME)
    frame = kSizingFrame;
  else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
    frame = kDialogFrame;
  else if (style & WS_BORDER)
    frame = kBorder;
  insets->left = insets->right = insets->bottom = frame;
  insets->top = frame + ((style & WS_CAPTION) == WS_CAPTION ? kCaption : 0);
}

WINSIM_HOT
RECT ClientRectOf(const Window &w) {
  RECT in;
  NonClientInsets(w.style, w.ex_style, (w.style & WS_CHILD) != 0, &in);
  LONG width = (w.rect.right - w.rect.left) - in.left - in.right;
  LONG height = (w.rect.bottom - w.rect.top) - in.top - in.bottom;
  return {0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

RECT WindowOnScreen(const Window &w) {
  RECT r = w.rect;
  if ((w.style & WS_CHILD) && w.parent) {
    Window *p = Find(w.parent);
    if (p) {
      RECT pc = ClientOnScreen(*p);
      r.left += pc.left;
      r.right += pc.left;
      r.top += pc.top;
      r.bottom += pc.top;
    }
  }
  return r;
}

RECT ClientOnScreen(const Window &w) {
  RECT r = WindowOnScreen(w);
  RECT in;
  NonClientInsets(w.style, w.ex_style, (w.style & WS_CHILD) != 0, &in);
  RECT c = ClientRectOf(w);
  return {r.left + in.left, r.top + in.top, r.left + in.left + c.right, r.top + in.top + c.bottom};
}

bool IsTopLevel(const Window &w) { return !(w.style & WS_CHILD); }

bool ShownOnScreen(const Window &w) {
  const Window *c = &w;
  while (c) {
    if (!(c->style & WS_VISIBLE) || c->minimized) return false;
    if (!(c->style & WS_CHILD)) return true;
    c = Find(c->parent);
  }
  return false;
}

std::vector<HWND> &ZOrder() { return S().zorder; }

void BringToTop(HWND handle) {
  Window *w = Find(handle);
  if (!w || !IsTopLevel(*w)) return;
  auto &z = S().zorder;
  RemoveFromZOrder(handle);
  if (w->ex_style & WS_EX_TOPMOST) {
    z.push_back(handle);
    return;
  }
  // Above every other window that is not topmost.
  auto it = z.begin();
  for (; it != z.end(); ++it) {
    Window *o = Find(*it);
    if (o && (o->ex_style & WS_EX_TOPMOST)) break;
  }
  z.insert(it, handle);
}

HWND ActiveWindow() {
  if (S().active && !Find(S().active)) S().active = nullptr;
  return S().active;
}

void Activate(HWND handle) {
  Window *w = Find(handle);
  if (!w) {
    S().active = nullptr;
    return;
  }
  S().active = TopLevelOf(handle);
  BringToTop(S().active);
}

void SetFocusInternal(HWND handle) {
  Hold hold(S().mutex);
  ThisQueue().focus = handle;
}

LRESULT CallProcedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    Hold hold(S().mutex);
    Window *w = Find(handle);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(handle, message, wparam, lparam) : 0;
}

std::string WithoutMnemonics(const std::string &text, int *mark) {
  std::string out;
  if (mark) *mark = -1;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        i++;
      } else if (mark && *mark < 0 && i + 1 < text.size()) {
        *mark = (int)out.size();
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

HWND CreateWindowInternal(DWORD ex_style, const char *class_name, const char *title, DWORD style,
                          int x, int y, int width, int height, HWND parent, int id,
                          HINSTANCE instance, LPVOID param) {
  std::shared_ptr<Window> window;
  CREATESTRUCTA create;
  {
    Hold hold(S().mutex);
    RegisterSystemClasses();
    std::shared_ptr<WindowClass> window_class = FindClass(class_name, instance);
    if (!window_class) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window *parent_window = nullptr;
    if (parent) {
      parent_window = Find(parent);
      if (!parent_window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    } else if (style & WS_CHILD) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // An overlapped window always has a caption; the creation data keeps
    // the style as it was asked for.
    DWORD asked_style = style;
    if (!(style & WS_CHILD) && !(style & WS_POPUP)) style |= WS_CAPTION | WS_CLIPSIBLINGS;
    if (x == CW_USEDEFAULT) {
      x = 0;
      y = 0;
    }
    if (width == CW_USEDEFAULT) {
      width = ScreenWidth() * 3 / 4;
      height = ScreenHeight() * 3 / 4;
    }
    window = std::make_shared<Window>();
    window->handle = (HWND)S().next_handle;
    S().next_handle += 2;
    window->window_class = window_class;
    window->kind = window_class->kind;
    window->proc = window_class->proc;
    window->title = title ? title : "";
    window->style = style & ~WS_VISIBLE;
    window->ex_style = ex_style;
    // The size asked for; a top-level or sizable window is held to its
    // tracking size below, once it has been asked for it.
    window->rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    window->normal = window->rect;
    window->instance = instance;
    window->thread = std::this_thread::get_id();
    window->queue = ThisQueueShared();
    if (style & WS_CHILD) {
      window->parent = parent;
      window->id = id;
      parent_window->children.push_back(window->handle);
    } else if (parent) {
      window->owner = TopLevelOf(parent);
    }
    if (window->kind == Kind::Program) {
      RECT c = ClientRectOf(*window);
      window->surface.Resize((int)c.right, (int)c.bottom, 0xFFFFFF);
    }
    S().windows[(uintptr_t)window->handle] = window;
    if (!(style & WS_CHILD)) {
      S().zorder.push_back(window->handle);
      BringToTop(window->handle);
    }
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = (style & WS_CHILD) ? (HMENU)(uintptr_t)id : nullptr;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    create.style = (LONG)asked_style;
    create.lpszName = title;
    create.lpszClass = class_name;
    create.dwExStyle = ex_style;
  }
  HWND handle = window->handle;
  // As Windows does, a window with a sizing frame or one that is neither a
  // child nor a pop-up is asked for its size limits (WM_GETMINMAXINFO)
  // before anything else, and its size is held between its smallest and
  // largest tracking sizes: on a 1024 x 768 screen a window asked for as
  // 1024 x 1024 becomes 1024 x 780.
  if ((style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD))) {
    MINMAXINFO limits;
    memset(&limits, 0, sizeof limits);
    limits.ptMaxSize = {GetSystemMetrics(SM_CXMAXIMIZED), GetSystemMetrics(SM_CYMAXIMIZED)};
    limits.ptMaxPosition = {-GetSystemMetrics(SM_CXFRAME), -GetSystemMetrics(SM_CYFRAME)};
    limits.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    limits.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    CallProcedure(handle, WM_GETMINMAXINFO, 0, (LPARAM)&limits);
    Hold hold(S().mutex);
    if (!Find(handle)) return nullptr;  // destroyed while it was asked
    width = std::max(std::min(width, (int)limits.ptMaxTrackSize.x), (int)limits.ptMinTrackSize.x);
    height =
        std::max(std::min(height, (int)limits.ptMaxTrackSize.y), (int)limits.ptMinTrackSize.y);
    window->rect = {x, y, x + width, y + height};
    window->normal = window->rect;
    if (window->kind == Kind::Program) {
      RECT c = ClientRectOf(*window);
      window->surface.Resize((int)c.right, (int)c.bottom, 0xFFFFFF);
    }
    create.cx = width;
    create.cy = height;
  }
  if (!CallProcedure(handle, WM_NCCREATE, 0, (LPARAM)&create)) {
    DestroyWindow(handle);
    return nullptr;
  }
  // Then the window is asked for its client area, with its rectangle in
  // its parent's coordinates. The default procedure gives the area the
  // style's frame leaves; winsim keeps the client area of the style
  // whatever the answer (the program's window leaves this to the default).
  RECT area;
  {
    Hold hold(S().mutex);
    if (!Find(handle)) return nullptr;
    area = window->rect;
  }
  CallProcedure(handle, WM_NCCALCSIZE, FALSE, (LPARAM)&area);
  if (CallProcedure(handle, WM_CREATE, 0, (LPARAM)&create) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  {
    Hold hold(S().mutex);
    if (!Find(handle)) return nullptr;  // destroyed during its creation
    if (window->kind == Kind::Program && IsTopLevel(*window)) {
      window->announced = true;
      NoteWindowCreated(*window);
    }
  }
  if (style & WS_VISIBLE) {
    Hold hold(S().mutex);
    window->style |= WS_VISIBLE;
    InvalidateClient(*window, ClientRectOf(*window), true);
    if (IsTopLevel(*window)) Activate(handle);
  }
  return handle;
}

}  // namespace user
}  // namespace winsim

using namespace winsim;
using namespace winsim::user;

// An empty class name is refused, with the last error left as it was.
// Windows' documentation says only that a class needs a name to tell it
// from the others, and is silent on an empty one; nothing found shows what
// NT 4.0 does, so winsim refuses it as Wine does (docs/winsim.md, "Window
// classes").
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *wc) {
  // The structure is 48 bytes on the 32-bit platform; here it has this
  // build's size. Any other size is refused as Windows refuses it.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || wc->cbClsExtra < 0 ||
      wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IS_INTRESOURCE(wc->lpszClassName) && !*wc->lpszClassName) return 0;
  Hold hold(UserLock());
  RegisterSystemClasses();
  std::string name = ClassNameOf(wc->lpszClassName);
  for (auto &c : S().classes) {
    if (!c->system && c->instance == wc->hInstance && Lower(c->name) == Lower(name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->kind = Kind::Program;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->small_icon = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  c->atom = S().next_atom++;
  S().classes.push_back(c);
  return c->atom;
}

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  if (!class_name) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // A machine that cannot make top-level windows (out of desktop heap, as a
  // crowded NT 4.0 desktop can be): the fault switch window_creation_fails.
  if (!(style & WS_CHILD) && ConfigBool("faults", "window_creation_fails", false)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::string name = ClassNameOf(class_name);
  int id = (style & WS_CHILD) ? (int)(uintptr_t)menu : 0;
  return CreateWindowInternal(ex_style, name.c_str(), window_name, style, x, y, width, height,
                              parent, id, instance, param);
}

BOOL WINAPI DestroyWindow(HWND handle) {
  std::shared_ptr<Window> window;
  std::vector<HWND> owned;
  {
    Hold hold(UserLock());
    window = FindShared(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!OnThisThread(*window)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (window->destroying) return TRUE;
    window->destroying = true;
    for (auto &entry : S().windows) {
      if (entry.second->owner == handle) owned.push_back(entry.second->handle);
    }
  }
  // Owned windows go first, then this one hides and is told.
  for (HWND o : owned) DestroyWindow(o);
  {
    Hold hold(UserLock());
    if (window->style & WS_VISIBLE) {
      RECT on_screen = WindowOnScreen(*window);
      bool was_shown = ShownOnScreen(*window);
      window->style &= ~WS_VISIBLE;
      if (was_shown) ExposeBelow(handle, on_screen);
    }
    if (S().active == handle) {
      S().active = nullptr;
      HWND next = NextToActivate(handle);
      if (next) Activate(next);
    }
    Queue &queue = *window->queue;
    if (queue.focus == handle) queue.focus = nullptr;
  }
  CallProcedure(handle, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Hold hold(UserLock());
    children = window->children;
  }
  for (HWND c : children) DestroyWindow(c);
  CallProcedure(handle, WM_NCDESTROY, 0, 0);
  {
    Hold hold(UserLock());
    Queue &queue = *window->queue;
    if (queue.focus == handle) queue.focus = nullptr;
    if (window->parent) {
      Window *p = Find(window->parent);
      if (p) p->children.erase(std::remove(p->children.begin(), p->children.end(), handle),
                               p->children.end());
    }
    // What was posted to it goes with it.
    auto &posted = queue.posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const MSG &m) { return m.hwnd == handle; }),
                 posted.end());
    RemoveFromZOrder(handle);
    if (S().active == handle) S().active = nullptr;
    S().windows.erase((uintptr_t)handle);
    if (window->announced) NoteWindowDestroyed(*window);
  }
  return TRUE;
}

WINSIM_HOT
BOOL WINAPI IsWindow(HWND handle) {
  Hold hold(UserLock());
  return Find(handle) != nullptr;
}

BOOL WINAPI IsWindowEnabled(HWND handle) {
  Hold hold(UserLock());
  Window *w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return !(w->style & WS_DISABLED);
}

BOOL WINAPI IsWindowVisible(HWND handle) {
  Hold hold(UserLock());
  Window *w = Find(handle);
  if (!w) return FALSE;
  // Visible when it and all its parents have WS_VISIBLE.
  for (Window *c = w; c; c = (c->style & WS_CHILD) ? Find(c->parent) : nullptr) {
    if (!(c->style & WS_VISIBLE)) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI EnableWindow(HWND handle, BOOL enable) {
  bool was_disabled;
  bool tell;
  {
    Hold hold(UserLock());
    Window *w = Find(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    tell = was_disabled == (bool)enable && OnThisThread(*w);
    if (!enable) {
      Queue &queue = *w->queue;
      if (queue.focus == handle) queue.focus = nullptr;
    }
  }
  if (tell) CallProcedure(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND handle, int command) {
  bool was_visible;
  bool changed;
  {
    Hold hold(UserLock());
    Window *w = Find(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = (w->style & WS_VISIBLE) != 0;
    if (w->announced) NoteWindowShown(*w, command);
    RECT before = WindowOnScreen(*w);
    bool shown_before = ShownOnScreen(*w);
    bool activate = true;
    switch (command) {
      case SW_HIDE:
        w->style &= ~WS_VISIBLE;
        activate = false;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        w->style |= WS_VISIBLE;
        w->minimized = true;
        activate = command == SW_SHOWMINIMIZED;
        break;
      case SW_SHOWMAXIMIZED: {
        w->style |= WS_VISIBLE;
        w->minimized = false;
        if (!w->maximized && IsTopLevel(*w)) {
          // The frame lies just off the screen; the client fills the rest.
          RECT in;
          NonClientInsets(w->style, w->ex_style, false, &in);
          w->normal = w->rect;
          w->maximized = true;
          PlaceWindow(*w, {-in.left, -in.left, ScreenWidth() + in.left, ScreenHeight() + in.left},
                      false);
        }
        break;
      }
      case SW_SHOWNOACTIVATE:
      case SW_SHOWNA:
        w->style |= WS_VISIBLE;
        activate = false;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        w->style |= WS_VISIBLE;
        w->minimized = false;
        if (w->maximized) {
          w->maximized = false;
          PlaceWindow(*w, w->normal, false);
        }
        break;
      default:  // SW_SHOW, SW_SHOWDEFAULT and the rest
        w->style |= WS_VISIBLE;
        break;
    }
    bool shown_now = ShownOnScreen(*w);
    changed = shown_now != shown_before || !SameRect(before, WindowOnScreen(*w));
    if (shown_now && changed) InvalidateClient(*w, ClientRectOf(*w), true);
    if (shown_before && changed) ExposeBelow(handle, before);
    if (IsTopLevel(*w)) {
      if (shown_now && activate && !(w->style & WS_DISABLED)) Activate(handle);
      if (!shown_now && S().active == handle) {
        S().active = nullptr;
        HWND next = NextToActivate(handle);
        if (next) Activate(next);
      }
    }
  }
  return was_visible ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND handle) {
  bool paint;
  {
    Hold hold(UserLock());
    Window *w = Find(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    paint = !w->update.Empty() && ShownOnScreen(*w) && OnThisThread(*w);
  }
  if (paint) CallProcedure(handle, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  {
    Hold hold(UserLock());
    Window *w = Find(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->maximized = false;
    PlaceWindow(*w, {x, y, x + std::max(width, 0), y + std::max(height, 0)}, repaint != FALSE);
    w->normal = w->rect;
  }
  RECT client;
  GetClientRect(handle, &client);
  CallProcedure(handle, WM_MOVE, 0, (LPARAM)(((WORD)y << 16) | (WORD)x));
  CallProcedure(handle, WM_SIZE, 0, (LPARAM)(((WORD)client.bottom << 16) | (WORD)client.right));
  return TRUE;
}

WINSIM_HOT
BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
  Hold hold(UserLock());
  Window *w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!rect) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *rect = ClientRectOf(*w);
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect) {
  Hold hold(UserLock());
  Window *w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!rect) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *rect = WindowOnScreen(*w);
  return TRUE;
}

HWND WINAPI GetFocus(void) {
  Hold hold(UserLock());
  Queue &queue = ThisQueue();
  if (queue.focus && !Find(queue.focus)) queue.focus = nullptr;
  return queue.focus;
}

HWND WINAPI SetFocus(HWND handle) {
  Hold hold(UserLock());
  Queue &queue = ThisQueue();
  HWND previous = queue.focus && Find(queue.focus) ? queue.focus : nullptr;
  if (!handle) {
    queue.focus = nullptr;
    return previous;
  }
  Window *w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!OnThisThread(*w) || (w->style & WS_DISABLED)) return nullptr;
  queue.focus = handle;
  return previous;
}

HWND WINAPI GetActiveWindow(void) {
  Hold hold(UserLock());
  HWND active = ActiveWindow();
  Window *w = Find(active);
  return w && OnThisThread(*w) ? active : nullptr;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  Hold hold(UserLock());
  Window *w = Find(dialog);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND c : w->children) {
    Window *child = Find(c);
    if (child && child->id == id) return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int WINAPI GetWindowTextA(HWND handle, LPSTR text, int size) {
  bool same_thread;
  {
    Hold hold(UserLock());
    Window *w = Find(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      if (text && size > 0) text[0] = 0;
      return 0;
    }
    if (!text || size <= 0) return 0;
    same_thread = OnThisThread(*w);
    if (!same_thread) {
      // A window of another thread: its text is read without asking it.
      size_t n = std::min(w->title.size(), (size_t)size - 1);
      memcpy(text, w->title.data(), n);
      text[n] = 0;
      return (int)n;
    }
  }
  return (int)CallProcedure(handle, WM_GETTEXT, (WPARAM)size, (LPARAM)text);
}

BOOL WINAPI SetWindowTextA(HWND handle, LPCSTR text) {
  {
    Hold hold(UserLock());
    if (!Find(handle)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  return CallProcedure(handle, WM_SETTEXT, 0, (LPARAM)text) ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND handle) {
  Hold hold(UserLock());
  Window *w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (w->style & WS_CHILD) return w->parent;
  // A popup's "parent" is its owner; an overlapped window has none.
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND WINAPI GetWindow(HWND handle, UINT command) {
  Hold hold(UserLock());
  Window *w = Find(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  switch (command) {
    case GW_OWNER:
      return (w->style & WS_CHILD) ? nullptr : w->owner;
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    default:
      SetLastError(ERROR_INVALID_GW_COMMAND);
      return nullptr;
  }
}
