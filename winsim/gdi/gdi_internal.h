// Drawing internals: the object table behind HDC, HBRUSH and HFONT values,
// the device context, realized fonts and the pixel helpers that every
// drawing call shares. All of it is guarded by one lock (GdiLock).
#pragma once
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/surface.h"
#include "winsim/gdi.h"

namespace winsim {
namespace gdi {

std::mutex &GdiLock();

// Surface pixels are 0x00RRGGBB; COLORREF is 0x00BBGGRR.
inline uint32_t PixelFromColor(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline COLORREF ColorFromPixel(uint32_t p) {
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}

enum class Kind : uint8_t { None = 0, Brush = 1, Font = 2, Dc = 3 };

struct Font;

struct DeviceContext {
  Surface *surface = nullptr;
  POINT origin = {0, 0};
  Region clip;  // surface coordinates, already limited to the surface
  COLORREF bk_color = 0xFFFFFF;
  COLORREF text_color = 0;
  int bk_mode = OPAQUE;
  HGDIOBJ font = nullptr;
  HGDIOBJ brush = nullptr;
};

// One slot of the object table. A handle names a slot and its generation,
// so a handle kept after DeleteObject no longer names anything.
struct Slot {
  Kind kind = Kind::None;
  uint32_t generation = 0;
  bool stock = false;
  bool delete_pending = false;  // deleted while selected into a context
  int selected = 0;             // how many contexts hold it
  COLORREF color = 0;           // brushes
  Font *font = nullptr;         // fonts
  DeviceContext *dc = nullptr;  // device contexts (pooled, never freed)
};

// Under GdiLock: the slot a handle names when it is of KIND, else null.
Slot *Lookup(const void *handle, Kind kind);
DeviceContext *LookupDc(HDC dc);
Font *SelectedFont(const DeviceContext &dc);
HGDIOBJ StockSystemFont();  // the font of a new device context
// A rectangle in the context's coordinates moved onto its surface.
RECT ToSurface(const DeviceContext &dc, const RECT &rect);

// A realized font: the face fontconfig chose and its cell metrics. Each
// glyph of the 8-bit character set is rendered (monochrome, one bit per
// pixel) the first time it is drawn and kept, so that drawing text that
// was drawn before allocates nothing.
struct Glyph {
  bool loaded = false;
  int advance = 0;    // pixels to the next character's origin
  int left = 0;       // bitmap's offset right of the pen position
  int top = 0;        // bitmap's top above the baseline
  int width = 0;
  int height = 0;
  int pitch = 0;      // bytes per bitmap row
  size_t offset = 0;  // into Font::bitmaps
};

struct Font {
  LOGFONTA request = {};
  bool realized = false;
  bool failed = false;
  void *face = nullptr;  // FT_Face while realized
  std::string family;    // of the face chosen
  std::string style;
  std::string file;
  bool bold = false;     // the face is bold, or is emboldened
  bool italic = false;   // the face is italic, or is slanted
  bool embolden = false;
  bool slant = false;
  int ascent = 0;
  int descent = 0;
  Glyph glyphs[256];
  std::vector<uint8_t> bitmaps;
};

// Under GdiLock. Realizes FONT on first use; false when no face could be
// loaded (its text then draws nothing).
bool RealizeFont(Font *font);
void DestroyFont(Font *font);
// Width in pixels of COUNT characters, with SPACING (may be null).
int64_t TextWidth(Font *font, const char *text, size_t count, const INT *spacing);
// Draws COUNT characters with the top-left of the first cell at (x, y),
// surface coordinates, glyph pixels only, clipped to CLIP and LIMIT.
void DrawGlyphs(Surface *surface, const Region *clip, const RECT *limit, Font *font,
                int x, int y, const char *text, size_t count, const INT *spacing,
                uint32_t pixel);

// Fills RECT (surface coordinates, any values) with PIXEL, clipped to the
// surface, to CLIP when not null and to LIMIT when not null.
void FillSurface(Surface *surface, const Region *clip, const RECT *limit, RECT rect,
                 uint32_t pixel);

// Intersection of two rectangles; false when empty.
bool IntersectRects(const RECT &a, const RECT &b, RECT *out);

// Names used by the tests: what a font handle resolved to.
struct FontDescription {
  std::string family;
  std::string style;
  std::string file;
  bool bold = false;
  bool italic = false;
  int ascent = 0;
  int descent = 0;
};
bool DescribeFont(HFONT font, FontDescription *out);

}  // namespace gdi
}  // namespace winsim
