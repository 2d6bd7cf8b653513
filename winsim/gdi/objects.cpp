// The drawing objects behind HDC, HBRUSH and HFONT values, device contexts
// over surfaces, and the calls that set a context's attributes or fill.
//
// Steady state allocates nothing: freed slots and device contexts are kept
// for reuse (a context keeps the storage of its clip region), so creating
// and deleting a context, selecting objects, setting colours and filling
// touch only memory that already exists.
#include <string.h>

#include <algorithm>
#include <atomic>

#include "core/hot.h"
#include "core/left_open.h"
#include "gdi/gdi_counters.h"
#include "gdi/gdi_internal.h"
#include "winsim/kernel.h"
#include "winsim/user.h"

namespace winsim {
namespace gdi {
namespace {

struct Table {
  std::vector<Slot> slots;
  std::vector<uint32_t> free_slots;
  std::vector<DeviceContext *> free_dcs;
  HGDIOBJ system_font = nullptr;
  HGDIOBJ white_brush = nullptr;
};

// A handle holds the slot's generation, its index and its kind, so that a
// stale or forged value names nothing.
WINSIM_HOT
void *MakeHandle(uint32_t index, const Slot &slot) {
  uintptr_t value = ((uintptr_t)slot.generation << 32) | ((uintptr_t)(index + 1) << 4) |
                    (uintptr_t)slot.kind;
  return (void *)value;
}

WINSIM_HOT
uint32_t IndexOf(const void *handle) {
  return (uint32_t)((((uintptr_t)handle) >> 4) & 0x0FFFFFFFu) - 1;
}

WINSIM_HOT
uint32_t NewSlot(Table &table, Kind kind) {
  uint32_t index;
  if (!table.free_slots.empty()) {
    index = table.free_slots.back();
    table.free_slots.pop_back();
  } else {
    index = (uint32_t)table.slots.size();
    table.slots.emplace_back();
  }
  Slot &slot = table.slots[index];
  uint32_t generation = slot.generation + 1;
  if (generation == 0) generation = 1;
  slot = Slot();
  slot.generation = generation;
  slot.kind = kind;
  return index;
}

WINSIM_HOT
Table &TheTable() {
  static Table *table = [] {
    Table *made = new Table();
    made->slots.reserve(64);
    made->free_slots.reserve(64);
    made->free_dcs.reserve(16);
    // The stock objects a new context starts with: the system font (a bold
    // sans-serif face with a cell of 16 pixels) and the white brush.
    uint32_t index = NewSlot(*made, Kind::Font);
    Slot &font = made->slots[index];
    font.stock = true;
    font.font = new Font();
    font.font->request.lfHeight = 16;
    font.font->request.lfWeight = FW_BOLD;
    strncpy(font.font->request.lfFaceName, "System", LF_FACESIZE - 1);
    made->system_font = MakeHandle(index, font);
    index = NewSlot(*made, Kind::Brush);
    Slot &brush = made->slots[index];
    brush.stock = true;
    brush.color = 0xFFFFFF;
    made->white_brush = MakeHandle(index, brush);
    return made;
  }();
  return *table;
}

// The slot of HANDLE if it is of KIND, including objects whose deletion
// waits until no context holds them.
WINSIM_HOT
Slot *RawLookup(const void *handle, Kind kind) {
  uintptr_t value = (uintptr_t)handle;
  if (value == 0 || (Kind)(value & 0xF) != kind) return nullptr;
  Table &table = TheTable();
  uint32_t index = IndexOf(handle);
  if (index >= table.slots.size()) return nullptr;
  Slot &slot = table.slots[index];
  if (slot.kind != kind || slot.generation != (uint32_t)(value >> 32)) return nullptr;
  return &slot;
}

WINSIM_HOT
void FreeSlot(uint32_t index) {
  Table &table = TheTable();
  Slot &slot = table.slots[index];
  if (slot.kind == Kind::Font) DestroyFont(slot.font);
  slot.font = nullptr;
  slot.kind = Kind::None;
  table.free_slots.push_back(index);
}

WINSIM_HOT
Slot *SelectableSlot(const void *handle) {
  Slot *slot = RawLookup(handle, Kind::Font);
  return slot != nullptr ? slot : RawLookup(handle, Kind::Brush);
}

WINSIM_HOT
void Hold(HGDIOBJ object) {
  if (Slot *slot = SelectableSlot(object)) slot->selected++;
}

WINSIM_HOT
void Release(HGDIOBJ object) {
  Slot *slot = SelectableSlot(object);
  if (slot == nullptr) return;
  if (slot->selected > 0) slot->selected--;
  if (slot->selected == 0 && slot->delete_pending) FreeSlot(IndexOf(object));
}

// A logical coordinate moved to the surface, kept within LONG.
WINSIM_HOT
LONG Shift(LONG value, LONG by) {
  int64_t moved = (int64_t)value + by;
  if (moved > INT32_MAX) return INT32_MAX;
  if (moved < INT32_MIN) return INT32_MIN;
  return (LONG)moved;
}

}  // namespace

WINSIM_HOT
std::mutex &GdiLock() {
  static std::mutex *lock = new std::mutex();
  return *lock;
}

WINSIM_HOT
Slot *Lookup(const void *handle, Kind kind) {
  Slot *slot = RawLookup(handle, kind);
  return slot != nullptr && !slot->delete_pending ? slot : nullptr;
}

WINSIM_HOT
DeviceContext *LookupDc(HDC dc) {
  Slot *slot = Lookup(dc, Kind::Dc);
  return slot != nullptr ? slot->dc : nullptr;
}

Font *SelectedFont(const DeviceContext &dc) {
  Slot *slot = RawLookup(dc.font, Kind::Font);
  return slot != nullptr ? slot->font : nullptr;
}

HGDIOBJ StockSystemFont() { return TheTable().system_font; }

WINSIM_HOT
RECT ToSurface(const DeviceContext &dc, const RECT &rect) {
  RECT out = {Shift(rect.left, dc.origin.x), Shift(rect.top, dc.origin.y),
              Shift(rect.right, dc.origin.x), Shift(rect.bottom, dc.origin.y)};
  return out;
}

WINSIM_HOT
bool IntersectRects(const RECT &a, const RECT &b, RECT *out) {
  out->left = std::max(a.left, b.left);
  out->top = std::max(a.top, b.top);
  out->right = std::min(a.right, b.right);
  out->bottom = std::min(a.bottom, b.bottom);
  return out->left < out->right && out->top < out->bottom;
}

WINSIM_HOT
void FillSurface(Surface *surface, const Region *clip, const RECT *limit, RECT rect,
                 uint32_t pixel) {
  RECT bounds = {0, 0, surface->width, surface->height};
  if (!IntersectRects(rect, bounds, &rect)) return;
  if (limit != nullptr && !IntersectRects(rect, *limit, &rect)) return;
  auto fill = [&](const RECT &r) {
    for (LONG y = r.top; y < r.bottom; y++) {
      uint32_t *row = &surface->pixels[(size_t)y * (size_t)surface->width];
      std::fill(row + r.left, row + r.right, pixel);
    }
  };
  if (clip == nullptr) {
    fill(rect);
    return;
  }
  for (const RECT &c : clip->rects) {
    RECT part;
    if (IntersectRects(rect, c, &part)) fill(part);
  }
}

}  // namespace gdi

using namespace gdi;

WINSIM_HOT
HDC CreateSurfaceDC(Surface *surface, POINT origin, const Region &clip) {
  if (surface == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(GdiLock());
  Table &table = TheTable();
  DeviceContext *dc;
  if (!table.free_dcs.empty()) {
    dc = table.free_dcs.back();
    table.free_dcs.pop_back();
  } else {
    dc = new DeviceContext();
  }
  uint32_t index = NewSlot(table, Kind::Dc);
  dc->surface = surface;
  dc->origin = origin;
  dc->clip.rects.clear();
  RECT bounds = {0, 0, surface->width, surface->height};
  for (const RECT &r : clip.rects) {
    RECT part;
    if (IntersectRects(r, bounds, &part)) dc->clip.rects.push_back(part);
  }
  dc->bk_color = 0xFFFFFF;
  dc->text_color = 0;
  dc->bk_mode = OPAQUE;
  dc->font = table.system_font;
  dc->brush = table.white_brush;
  Hold(dc->font);
  Hold(dc->brush);
  table.slots[index].dc = dc;
  return (HDC)MakeHandle(index, table.slots[index]);
}

WINSIM_HOT
void DeleteSurfaceDC(HDC handle) {
  std::lock_guard<std::mutex> hold(GdiLock());
  Slot *slot = Lookup(handle, Kind::Dc);
  if (slot == nullptr) return;
  DeviceContext *dc = slot->dc;
  slot->dc = nullptr;
  FreeSlot(IndexOf(handle));
  Release(dc->font);
  Release(dc->brush);
  dc->font = dc->brush = nullptr;
  dc->surface = nullptr;
  TheTable().free_dcs.push_back(dc);
}

void ListGdiObjects(std::vector<std::string> &lines) {
  std::lock_guard<std::mutex> hold(GdiLock());
  Table &table = TheTable();
  for (uint32_t index = 0; index < table.slots.size(); index++) {
    const Slot &slot = table.slots[index];
    if (slot.kind == Kind::None || slot.stock || slot.delete_pending) continue;
    const char *group = slot.kind == Kind::Font ? "font" : slot.kind == Kind::Brush ? "brush" : "dc";
    lines.push_back(std::string(group) + " " + HandleText((uintptr_t)MakeHandle(index, slot)));
  }
}

}  // namespace winsim

using namespace winsim;
using namespace winsim::gdi;

namespace winsim {
namespace {
std::atomic<uint64_t> g_objects_created{0};
}  // namespace
uint64_t GdiObjectsCreated() { return g_objects_created.load(); }
}  // namespace winsim

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  winsim::g_objects_created.fetch_add(1);
  std::lock_guard<std::mutex> hold(GdiLock());
  Table &table = TheTable();
  uint32_t index = NewSlot(table, Kind::Brush);
  table.slots[index].color = color & 0x00FFFFFFu;
  return (HBRUSH)MakeHandle(index, table.slots[index]);
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA *request) {
  winsim::g_objects_created.fetch_add(1);
  if (request == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Font *font = new Font();
  font->request = *request;
  // The face name need not be terminated within its field.
  font->request.lfFaceName[LF_FACESIZE - 1] = '\0';
  std::lock_guard<std::mutex> hold(GdiLock());
  Table &table = TheTable();
  uint32_t index = NewSlot(table, Kind::Font);
  table.slots[index].font = font;
  return (HFONT)MakeHandle(index, table.slots[index]);
}

WINSIM_HOT
HGDIOBJ WINAPI SelectObject(HDC handle, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ *place = nullptr;
  if (Lookup(object, Kind::Font) != nullptr) place = &dc->font;
  else if (Lookup(object, Kind::Brush) != nullptr) place = &dc->brush;
  if (place == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous = *place;
  if (previous == object) return previous;
  Hold(object);
  *place = object;
  Release(previous);
  return previous;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(GdiLock());
  Slot *slot = Lookup(object, Kind::Font);
  if (slot == nullptr) slot = Lookup(object, Kind::Brush);
  if (slot == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (slot->stock) return TRUE;  // stock objects live for ever
  // An object still selected into a context goes when the last one lets
  // it go; the handle is dead for the caller already.
  if (slot->selected > 0) slot->delete_pending = true;
  else FreeSlot(IndexOf(object));
  return TRUE;
}

WINSIM_HOT
COLORREF WINAPI SetBkColor(HDC handle, COLORREF color) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return CLR_INVALID;
  }
  COLORREF previous = dc->bk_color;
  dc->bk_color = color & 0x00FFFFFFu;
  return previous;
}

WINSIM_HOT
COLORREF WINAPI SetTextColor(HDC handle, COLORREF color) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return CLR_INVALID;
  }
  COLORREF previous = dc->text_color;
  dc->text_color = color & 0x00FFFFFFu;
  return previous;
}

WINSIM_HOT
int WINAPI SetBkMode(HDC handle, int mode) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int previous = dc->bk_mode;
  dc->bk_mode = mode;
  return previous;
}

COLORREF WINAPI GetPixel(HDC handle, int x, int y) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) return CLR_INVALID;
  int64_t sx = (int64_t)x + dc->origin.x, sy = (int64_t)y + dc->origin.y;
  if (sx < 0 || sy < 0 || sx >= dc->surface->width || sy >= dc->surface->height)
    return CLR_INVALID;
  bool inside = false;
  for (const RECT &r : dc->clip.rects)
    inside = inside || (sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom);
  if (!inside) return CLR_INVALID;
  return ColorFromPixel(dc->surface->At((int)sx, (int)sy));
}

WINSIM_HOT
int WINAPI FillRect(HDC handle, const RECT *rect, HBRUSH brush) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  Slot *slot = Lookup(brush, Kind::Brush);
  if (dc == nullptr || slot == nullptr || rect == nullptr) {
    SetLastError(rect == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  if (dc->clip.Empty()) return 1;  // a paint with nothing invalid
  FillSurface(dc->surface, &dc->clip, nullptr, ToSurface(*dc, *rect),
              PixelFromColor(slot->color));
  return 1;
}

// The description of a font (its LOGFONTA as requested) or a brush (its
// LOGBRUSH); with no buffer, the size of that description.
int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> hold(GdiLock());
  if (Slot *slot = Lookup(object, Kind::Font)) {
    if (!buffer) return (int)sizeof(LOGFONTA);
    int n = size < (int)sizeof(LOGFONTA) ? size : (int)sizeof(LOGFONTA);
    if (n <= 0) return 0;
    memcpy(buffer, &slot->font->request, (size_t)n);
    return n;
  }
  if (Slot *slot = Lookup(object, Kind::Brush)) {
    LOGBRUSH brush = {BS_SOLID, slot->color, 0};
    if (!buffer) return (int)sizeof brush;
    int n = size < (int)sizeof brush ? size : (int)sizeof brush;
    if (n <= 0) return 0;
    memcpy(buffer, &brush, (size_t)n);
    return n;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}
