// Update regions and painting: InvalidateRect and its kin, BeginPaint and
// EndPaint over the window's surface, GetDC and ReleaseDC, and what a window
// that goes away or moves shows again of the windows under it.
//
// The paint path allocates nothing once it has run: the device contexts are
// the drawing side's pooled ones, the records below are a fixed table and
// their clip regions keep their storage.
#include <string.h>

#include <algorithm>

#include "core/hot.h"
#include "user/user_internal.h"
#include "winsim/gdi.h"
#include "winsim/kernel.h"

namespace winsim {
namespace user {

namespace {

// A device context given out for a window: by BeginPaint (the painting
// thread holds UserLock until EndPaint) or by GetDC.
struct DcRecord {
  bool used = false;
  bool paint = false;
  HDC dc = nullptr;
  std::shared_ptr<Window> window;  // keeps the surface alive while drawn on
  std::thread::id thread;
  Region clip;
};

const int kRecords = 32;
DcRecord g_records[kRecords];  // under UserLock

WINSIM_HOT
DcRecord *FreeRecord() {
  for (DcRecord &r : g_records) {
    if (!r.used) {
      if (r.clip.rects.capacity() < 16) r.clip.rects.reserve(16);
      return &r;
    }
  }
  return nullptr;
}

WINSIM_HOT
DcRecord *RecordOf(HDC dc) {
  if (!dc) return nullptr;
  for (DcRecord &r : g_records) {
    if (r.used && r.dc == dc) return &r;
  }
  return nullptr;
}

// Under UserLock: a device context on the client area of WINDOW clipped to
// CLIP (client coordinates).
WINSIM_HOT
HDC OpenDc(std::shared_ptr<Window> window, const Region &clip, bool paint) {
  DcRecord *record = FreeRecord();
  if (!record) return nullptr;
  record->clip.rects.assign(clip.rects.begin(), clip.rects.end());
  HDC dc = CreateSurfaceDC(&window->surface, {0, 0}, record->clip);
  if (!dc) return nullptr;
  record->used = true;
  record->paint = paint;
  record->dc = dc;
  record->window = std::move(window);
  record->thread = std::this_thread::get_id();
  return dc;
}

WINSIM_HOT
void CloseRecord(DcRecord *record) {
  DeleteSurfaceDC(record->dc);
  record->used = false;
  record->dc = nullptr;
  record->window.reset();
  record->clip.Clear();
}

}  // namespace

void InvalidateClient(Window &w, const RECT &rect, bool erase) {
  if (w.kind != Kind::Program || !(w.style & WS_VISIBLE)) return;
  RECT client = ClientRectOf(w);
  RECT r = {std::max(rect.left, client.left), std::max(rect.top, client.top),
            std::min(rect.right, client.right), std::min(rect.bottom, client.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return;
  w.update.Add(r);
  if (erase) w.erase_pending = true;
}

void ExposeBelow(HWND handle, const RECT &screen_rect) {
  std::vector<HWND> &z = ZOrder();
  auto self = std::find(z.begin(), z.end(), handle);
  if (self == z.end()) return;
  size_t top = (size_t)(self - z.begin());
  for (size_t i = 0; i < top; i++) {
    Window *below = Find(z[i]);
    if (!below || !ShownOnScreen(*below)) continue;
    RECT client = ClientOnScreen(*below);
    Region shown;
    shown.Add(screen_rect);
    shown.Intersect(client);
    // What windows above it still cover stays covered.
    for (size_t k = i + 1; k < z.size(); k++) {
      Window *above = Find(z[k]);
      if (above && ShownOnScreen(*above)) shown.Subtract(WindowOnScreen(*above));
    }
    for (const RECT &r : shown.rects) {
      RECT in_client = {r.left - client.left, r.top - client.top, r.right - client.left,
                        r.bottom - client.top};
      InvalidateClient(*below, in_client, true);
    }
  }
}

}  // namespace user
}  // namespace winsim

using namespace winsim;
using namespace winsim::user;

BOOL WINAPI InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
  Hold hold(UserLock());
  if (!window) {
    // Every window is to be drawn again.
    for (auto &entry : Windows()) {
      Window &w = *entry.second;
      InvalidateClient(w, ClientRectOf(w), true);
    }
    return TRUE;
  }
  Window *w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  InvalidateClient(*w, rect ? *rect : ClientRectOf(*w), erase != FALSE);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND window, const RECT *rect) {
  if (!window) return InvalidateRect(nullptr, nullptr, TRUE);
  Hold hold(UserLock());
  Window *w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect)
    w->update.Subtract(*rect);
  else
    w->update.Clear();
  if (w->update.Empty()) w->erase_pending = false;
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  HDC dc = nullptr;
  BOOL result;
  {
    Hold hold(UserLock());
    std::shared_ptr<Window> w = FindShared(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT bounds = w->update.Bounds();
    if (rect) *rect = bounds;
    result = w->update.Empty() ? FALSE : TRUE;
    // Asked to erase: the background of what is invalid is erased now.
    if (erase && result && w->erase_pending && OnThisThread(*w)) {
      w->erase_pending = false;
      dc = OpenDc(w, w->update, false);
    }
  }
  if (dc) {
    CallProcedure(window, WM_ERASEBKGND, (WPARAM)dc, 0);
    ReleaseDC(window, dc);
  }
  return result;
}

WINSIM_HOT
HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  std::recursive_mutex &lock = UserLock();
  lock.lock();  // held until EndPaint: see user_internal.h
  std::shared_ptr<Window> shared = FindShared(window);
  Window *w = shared.get();  // kept alive by the record from here on
  if (!w || w->kind != Kind::Program || !paint) {
    lock.unlock();
    SetLastError(!paint && w ? ERROR_NOACCESS : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HDC dc = OpenDc(std::move(shared), w->update, true);
  if (!dc) {
    lock.unlock();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool erase = w->erase_pending;
  paint->hdc = dc;
  paint->rcPaint = w->update.Bounds();
  paint->fErase = FALSE;
  paint->fRestore = FALSE;
  paint->fIncUpdate = FALSE;
  memset(paint->rgbReserved, 0, sizeof paint->rgbReserved);
  // The region is valid from now on; what the paint draws is clipped to
  // what it was.
  w->update.Clear();
  w->erase_pending = false;
  if (erase) {
    // Erased by the window's procedure; if it does not, the paint must.
    LRESULT erased = CallProcedure(window, WM_ERASEBKGND, (WPARAM)dc, 0);
    paint->fErase = erased ? FALSE : TRUE;
  }
  return dc;
}

WINSIM_HOT
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT *paint) {
  if (!paint) return FALSE;
  bool release = false;
  {
    Hold hold(UserLock());
    DcRecord *record = RecordOf(paint->hdc);
    if (record && record->paint && record->thread == std::this_thread::get_id()) {
      CloseRecord(record);
      release = true;
    }
  }
  if (release) UserLock().unlock();  // the hold BeginPaint took
  return TRUE;
}

HDC WINAPI GetDC(HWND window) {
  Hold hold(UserLock());
  std::shared_ptr<Window> w = FindShared(window);
  if (!w || w->kind != Kind::Program) {
    // The screen's own context is not part of this machine.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  static Region whole;
  whole.Clear();
  whole.Add(ClientRectOf(*w));
  return OpenDc(w, whole, false);
}

int WINAPI ReleaseDC(HWND window, HDC dc) {
  Hold hold(UserLock());
  DcRecord *record = RecordOf(dc);
  if (!record || record->paint) return 0;
  CloseRecord(record);
  return 1;
}
