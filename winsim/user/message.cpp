// One message queue per thread: posted messages, the quit flag, WM_PAINT
// made up while a window's update region is not empty; sending, dispatching
// and the default window procedure.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "core/clock.h"
#include "core/machine.h"
#include "user/user_internal.h"
#include "winsim/kernel.h"

namespace winsim {
namespace user {

namespace {

DWORD TickNow() { return MachineTickCount(); }

bool InRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// HWND filter of GetMessageA and PeekMessageA: null takes everything of
// the thread, (HWND)-1 only messages posted to no window, else that window.
bool FilterTakes(HWND filter, HWND window) {
  if (!filter) return true;
  if (filter == (HWND)(intptr_t)-1) return window == nullptr;
  return filter == window;
}

bool NeedsPaint(const Window &w) {
  return w.kind == Kind::Program && !w.update.Empty() && ShownOnScreen(w) && OnThisThread(w);
}

// Under UserLock: the next message for the calling thread, in the order
// Windows takes them: posted messages, then the quit message, then WM_PAINT.
bool TakeMessage(MSG *out, HWND filter, UINT min, UINT max, bool remove, bool paints = true) {
  Queue &q = ThisQueue();
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!FilterTakes(filter, it->hwnd) || !InRange(it->message, min, max)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // The quit message belongs to the thread, not to a window.
  if (q.quit && (!filter || filter == (HWND)(intptr_t)-1) && InRange(WM_QUIT, min, max)) {
    memset(out, 0, sizeof *out);
    out->message = WM_QUIT;
    out->wParam = (WPARAM)(intptr_t)q.quit_code;
    out->time = TickNow();
    if (remove) q.quit = false;
    return true;
  }
  if (!paints || !InRange(WM_PAINT, min, max) || filter == (HWND)(intptr_t)-1) return false;
  for (auto &entry : Windows()) {
    const Window &w = *entry.second;
    if (!FilterTakes(filter, w.handle) || !NeedsPaint(w)) continue;
    memset(out, 0, sizeof *out);
    out->hwnd = w.handle;
    out->message = WM_PAINT;
    out->time = TickNow();
    return true;  // it stays until the window validates itself
  }
  return false;
}

bool ValidFilter(HWND filter) {
  if (!filter || filter == (HWND)(intptr_t)-1) return true;
  Window *w = Find(filter);
  return w && OnThisThread(*w);
}

// Bounds one pump, so that a window procedure that posts to itself for
// ever cannot keep a modal loop from ever waiting for input.
const int kMaxDispatchPerPump = 10000;

}  // namespace

bool PumpMessages(int *quit_code) {
  std::vector<HWND> painted;
  int dispatched = 0;
  for (;;) {
    bool any = false;
    MSG msg;
    for (;;) {
      {
        Hold hold(UserLock());
        // Posted messages and the quit message only: paints come below.
        if (!TakeMessage(&msg, nullptr, 0, 0, true, false)) break;
      }
      if (msg.message == WM_QUIT) {
        *quit_code = (int)msg.wParam;
        return false;
      }
      DispatchMessageA(&msg);
      any = true;
      if (++dispatched >= kMaxDispatchPerPump) return true;
    }
    // Each window that needs painting gets one WM_PAINT in this pump: one
    // that does not validate itself is not painted again and again.
    std::vector<HWND> needing;
    {
      Hold hold(UserLock());
      for (auto &entry : Windows()) {
        const Window &w = *entry.second;
        if (NeedsPaint(w) &&
            std::find(painted.begin(), painted.end(), w.handle) == painted.end())
          needing.push_back(w.handle);
      }
    }
    for (HWND h : needing) {
      bool still;
      {
        Hold hold(UserLock());
        Window *w = Find(h);
        still = w && NeedsPaint(*w);
      }
      painted.push_back(h);
      if (!still) continue;
      memset(&msg, 0, sizeof msg);
      msg.hwnd = h;
      msg.message = WM_PAINT;
      msg.time = TickNow();
      DispatchMessageA(&msg);
      any = true;
    }
    if (!any) return true;
  }
}

}  // namespace user
}  // namespace winsim

using namespace winsim;
using namespace winsim::user;

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Hold hold(UserLock());
  std::shared_ptr<Queue> queue;
  if (!window) {
    queue = ThisQueueShared();  // a message for the thread itself
  } else {
    Window *w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    queue = w->queue;
  }
  MSG msg;
  memset(&msg, 0, sizeof msg);
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = TickNow();
  queue->posted.push_back(msg);
  return TRUE;
}

void WINAPI PostQuitMessage(int exit_code) {
  Hold hold(UserLock());
  Queue &q = ThisQueue();
  q.quit = true;
  q.quit_code = exit_code;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
  Hold hold(UserLock());
  if (!ValidFilter(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  MSG taken;
  if (!TakeMessage(&taken, window, filter_min, filter_max, (remove & PM_REMOVE) != 0))
    return FALSE;
  if (msg) *msg = taken;
  return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return -1;
  }
  for (;;) {
    {
      Hold hold(UserLock());
      if (!ValidFilter(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
      }
      if (TakeMessage(msg, window, filter_min, filter_max, true))
        return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    // Nothing yet: the thread waits, as on Windows, until another thread
    // posts to it.
    usleep(10000);
  }
}

BOOL WINAPI TranslateMessage(const MSG *msg) {
  // No keyboard messages reach the queues of this machine: input events
  // act on the box or dialog that waits for them.
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN);
}

LRESULT WINAPI DispatchMessageA(const MSG *msg) {
  if (!msg || !msg->hwnd) return 0;
  {
    Hold hold(UserLock());
    Window *w = Find(msg->hwnd);
    if (!w || !OnThisThread(*w)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    Hold hold(UserLock());
    Window *w = Find(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The program sends only to its own thread's windows; a send to
    // another thread (which would wait for that thread to take it) is not
    // part of this machine.
    if (!OnThisThread(*w))
      Fatal("SendMessageA to a window of another thread (message 0x%04x) is not modelled",
            message);
  }
  return CallProcedure(window, message, wparam, lparam);
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_NCCALCSIZE: {
      // The window's rectangle becomes its client area: the frame and the
      // caption that the style gives are taken off.
      RECT *area = (RECT *)lparam;
      if (!area || wparam) return 0;
      Hold hold(UserLock());
      Window *w = Find(window);
      if (!w) return 0;
      RECT in;
      NonClientInsets(w->style, w->ex_style, (w->style & WS_CHILD) != 0, &in);
      area->left += in.left;
      area->top += in.top;
      area->right = std::max(area->left, area->right - in.right);
      area->bottom = std::max(area->top, area->bottom - in.bottom);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_PAINT: {
      // Nothing drawn: the update region becomes valid.
      PAINTSTRUCT paint;
      if (BeginPaint(window, &paint)) EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      RECT client = {0, 0, 0, 0};
      {
        Hold hold(UserLock());
        Window *w = Find(window);
        if (!w || !w->window_class) return 0;
        brush = w->window_class->background;
        client = ClientRectOf(*w);
      }
      // Without a class brush nothing is erased; the paint must do it.
      if (!brush) return 0;
      FillRect((HDC)wparam, &client, brush);
      return 1;
    }
    case WM_GETTEXT: {
      char *out = (char *)lparam;
      if (!out || wparam == 0) return 0;
      Hold hold(UserLock());
      Window *w = Find(window);
      if (!w) {
        out[0] = 0;
        return 0;
      }
      size_t n = std::min(w->title.size(), (size_t)wparam - 1);
      memcpy(out, w->title.data(), n);
      out[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: {
      Hold hold(UserLock());
      Window *w = Find(window);
      return w ? (LRESULT)w->title.size() : 0;
    }
    case WM_SETTEXT: {
      Hold hold(UserLock());
      Window *w = Find(window);
      if (!w) return FALSE;
      w->title = lparam ? (const char *)lparam : "";
      return TRUE;
    }
    default:
      return 0;
  }
}
