// SetDIBitsToDevice: device-independent bitmaps of every kind the program's
// picture may be (core and info headers, 1 to 32 bits per pixel, RGB, bit
// fields and run-length encoding, either row order), drawn onto a surface.
//
// The call gets no buffer sizes, so it reads only what the header
// describes: the header's own fields, the colour table after it, and the
// scan lines of the band given (for run-length data, biSizeImage bytes).
#include <string.h>

#include <algorithm>

#include "gdi/gdi_internal.h"
#include "winsim/kernel.h"

namespace winsim {
namespace gdi {
namespace {

uint32_t Read32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Read16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;
};

Channel MakeChannel(uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  c.shift = __builtin_ctz(mask);
  c.width = 32 - __builtin_clz(mask) - c.shift;
  return c;
}

// The channel's value widened (or narrowed) to 8 bits by repeating its
// bits: 5-bit 31 gives 255.
uint32_t Expand(const Channel &c, uint32_t value) {
  if (c.width == 0) return 0;
  uint32_t v = (value & c.mask) >> c.shift;
  if (c.width >= 8) return (v >> (c.width - 8)) & 0xFF;
  uint32_t r = v << (8 - c.width);
  for (int filled = c.width; filled < 8; filled *= 2) r |= r >> filled;
  return r & 0xFF;
}

struct Dib {
  int64_t width = 0;
  int64_t height = 0;  // rows, never negative
  bool top_down = false;
  int bits = 0;
  uint32_t compression = BI_RGB;
  uint32_t size_image = 0;
  uint64_t stride = 0;
  Channel red, green, blue;
  uint32_t colors = 0;  // entries of the palette that are read
  uint32_t palette[256];
};

// Reads and checks the header and the colour table at INFO.
bool ParseHeader(const uint8_t *info, Dib *dib) {
  uint32_t header_size = Read32(info);
  const uint8_t *table;
  int entry_size;
  uint32_t used = 0;
  if (header_size == 12) {
    dib->width = Read16(info + 4);
    dib->height = Read16(info + 6);
    dib->bits = Read16(info + 10);
    if (dib->bits != 1 && dib->bits != 4 && dib->bits != 8 && dib->bits != 24) return false;
    table = info + 12;
    entry_size = 3;
  } else if (header_size == 40 || header_size == 108 || header_size == 124) {
    int32_t width = (int32_t)Read32(info + 4);
    int32_t height = (int32_t)Read32(info + 8);
    if (width < 0 || height == INT32_MIN) return false;
    dib->width = width;
    dib->height = height < 0 ? -(int64_t)height : height;
    dib->top_down = height < 0;
    dib->bits = Read16(info + 14);
    dib->compression = Read32(info + 16);
    dib->size_image = Read32(info + 20);
    used = Read32(info + 32);
    table = info + header_size;
    entry_size = 4;
    switch (dib->compression) {
      case BI_RGB:
        if (dib->bits != 1 && dib->bits != 4 && dib->bits != 8 && dib->bits != 16 &&
            dib->bits != 24 && dib->bits != 32)
          return false;
        break;
      case BI_RLE8:
      case BI_RLE4:
        // Run-length data is stored bottom row first and must say how long
        // it is.
        if (dib->bits != (dib->compression == BI_RLE8 ? 8 : 4) || dib->top_down ||
            dib->size_image == 0)
          return false;
        break;
      case BI_BITFIELDS:
        if (dib->bits != 16 && dib->bits != 32) return false;
        // The three masks follow a 40-byte header; the larger headers hold
        // them in the same place, inside themselves.
        dib->red = MakeChannel(Read32(info + 40));
        dib->green = MakeChannel(Read32(info + 44));
        dib->blue = MakeChannel(Read32(info + 48));
        if (header_size == 40) table += 12;
        break;
      default:
        return false;
    }
  } else {
    return false;
  }
  if (dib->compression == BI_RGB && dib->bits == 16) {
    dib->red = MakeChannel(0x7C00);
    dib->green = MakeChannel(0x03E0);
    dib->blue = MakeChannel(0x001F);
  }
  dib->stride = ((uint64_t)dib->width * (uint64_t)dib->bits + 31) / 32 * 4;
  if (dib->bits <= 8) {
    uint32_t full = 1u << dib->bits;
    dib->colors = used != 0 && used < full ? used : full;
    for (uint32_t i = 0; i < 256; i++) {
      if (i >= dib->colors) {
        dib->palette[i] = 0;
        continue;
      }
      const uint8_t *entry = table + (size_t)i * entry_size;
      dib->palette[i] = (uint32_t)entry[2] << 16 | (uint32_t)entry[1] << 8 | entry[0];
    }
  }
  return true;
}

// Converts COUNT pixels of one stored row, from column FIRST on.
void ConvertRow(const Dib &dib, const uint8_t *row, int64_t first, int64_t count,
                uint32_t *out) {
  switch (dib.bits) {
    case 1:
      for (int64_t i = 0, c = first; i < count; i++, c++)
        out[i] = dib.palette[(row[c >> 3] >> (7 - (c & 7))) & 1];
      break;
    case 4:
      for (int64_t i = 0, c = first; i < count; i++, c++)
        out[i] = dib.palette[(c & 1) ? row[c >> 1] & 0xF : row[c >> 1] >> 4];
      break;
    case 8:
      for (int64_t i = 0; i < count; i++) out[i] = dib.palette[row[first + i]];
      break;
    case 16:
      for (int64_t i = 0; i < count; i++) {
        uint32_t v = Read16(row + (first + i) * 2);
        out[i] = Expand(dib.red, v) << 16 | Expand(dib.green, v) << 8 | Expand(dib.blue, v);
      }
      break;
    case 24:
      for (int64_t i = 0; i < count; i++) {
        const uint8_t *p = row + (first + i) * 3;
        out[i] = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
      }
      break;
    case 32:
      for (int64_t i = 0; i < count; i++) {
        const uint8_t *p = row + (first + i) * 4;
        if (dib.compression == BI_BITFIELDS) {
          uint32_t v = Read32(p);
          out[i] = Expand(dib.red, v) << 16 | Expand(dib.green, v) << 8 | Expand(dib.blue, v);
        } else {
          out[i] = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
        }
      }
      break;
  }
}

// Where the picture lands: source columns and rows that are both in the
// image, in the source rectangle and in the band of scan lines given, and
// the surface position of source (0, 0).
struct Placement {
  int64_t col_begin, col_end;  // source columns
  int64_t row_begin, row_end;  // source rows counted in storage order
  int64_t x_of_col0;           // surface x of column 0
  int64_t y_base;              // see SurfaceY
  bool bottom_up;
};

// Surface row of stored row R: stored row 0 is the bottom one when the
// picture is bottom-up.
int64_t SurfaceY(const Placement &p, int64_t r) { return p.bottom_up ? p.y_base - r : p.y_base + r; }

// The surface rectangle covered by the visible part of the picture, within
// the surface; false when nothing shows.
bool VisibleRect(const Placement &p, const Surface &surface, RECT *out) {
  if (p.col_begin >= p.col_end || p.row_begin >= p.row_end) return false;
  int64_t left = p.x_of_col0 + p.col_begin, right = p.x_of_col0 + p.col_end;
  int64_t top = std::min(SurfaceY(p, p.row_begin), SurfaceY(p, p.row_end - 1));
  int64_t bottom = std::max(SurfaceY(p, p.row_begin), SurfaceY(p, p.row_end - 1)) + 1;
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, surface.width);
  bottom = std::min<int64_t>(bottom, surface.height);
  if (left >= right || top >= bottom) return false;
  *out = {(LONG)left, (LONG)top, (LONG)right, (LONG)bottom};
  return true;
}

void DrawRows(const Dib &dib, const Placement &p, const uint8_t *bits, int64_t start_scan,
              const DeviceContext &dc) {
  RECT visible;
  if (!VisibleRect(p, *dc.surface, &visible)) return;
  Surface &surface = *dc.surface;
  for (const RECT &c : dc.clip.rects) {
    RECT part;
    if (!IntersectRects(visible, c, &part)) continue;
    for (LONG y = part.top; y < part.bottom; y++) {
      int64_t r = p.bottom_up ? p.y_base - y : y - p.y_base;
      const uint8_t *row = bits + (size_t)((uint64_t)(r - start_scan) * dib.stride);
      uint32_t *out = &surface.pixels[(size_t)y * (size_t)surface.width + (size_t)part.left];
      ConvertRow(dib, row, part.left - p.x_of_col0, part.right - part.left, out);
    }
  }
}

// Run-length data, decoded row by row into a buffer of the visible columns
// (pixels not set by the data keep their old colour).
class RleDrawer {
 public:
  RleDrawer(const Dib &dib, const Placement &p, const DeviceContext &dc)
      : dib_(dib), p_(p), dc_(dc) {
    visible_ = VisibleRect(p, *dc.surface, &rect_);
    if (!visible_) return;
    first_ = rect_.left - p.x_of_col0;
    count_ = rect_.right - rect_.left;
    static std::vector<uint32_t> *storage = new std::vector<uint32_t>();
    if (storage->size() < (size_t)count_) storage->resize((size_t)count_);
    row_ = storage->data();
    std::fill(row_, row_ + count_, kUnset);
  }

  void Put(int64_t x, int64_t r, uint32_t index) {
    if (!visible_ || r < p_.row_begin || r >= p_.row_end) return;
    if (x < p_.col_begin || x >= p_.col_end) return;
    int64_t i = x - first_;
    if (i < 0 || i >= count_) return;
    row_[i] = dib_.palette[index & 0xFF];
    dirty_ = true;
  }

  // The row R is complete: copy what was set onto the surface.
  void Flush(int64_t r) {
    if (!dirty_) return;
    dirty_ = false;
    int64_t y = SurfaceY(p_, r);
    Surface &surface = *dc_.surface;
    if (y >= rect_.top && y < rect_.bottom) {
      for (const RECT &c : dc_.clip.rects) {
        if (y < c.top || y >= c.bottom) continue;
        LONG left = std::max(c.left, rect_.left), right = std::min(c.right, rect_.right);
        uint32_t *out = &surface.pixels[(size_t)y * (size_t)surface.width];
        for (LONG x = left; x < right; x++) {
          uint32_t v = row_[x - rect_.left];
          if (v != kUnset) out[x] = v;
        }
      }
    }
    std::fill(row_, row_ + count_, kUnset);
  }

 private:
  static constexpr uint32_t kUnset = 0xFF000000u;
  const Dib &dib_;
  const Placement &p_;
  const DeviceContext &dc_;
  bool visible_ = false;
  bool dirty_ = false;
  RECT rect_ = {};
  int64_t first_ = 0, count_ = 0;
  uint32_t *row_ = nullptr;
};

// Decodes BI_RLE8 or BI_RLE4 data of SIZE bytes, stopping at the first
// fault (a run past the end of its row or of the data, a move outside the
// picture). What came before the fault stays drawn.
void DrawRle(const Dib &dib, const Placement &p, const uint8_t *data, uint32_t size,
             const DeviceContext &dc) {
  RleDrawer drawer(dib, p, dc);
  bool four = dib.compression == BI_RLE4;
  int64_t x = 0, r = 0;
  uint32_t at = 0;
  // A fault ends the decoding; the row in progress is still drawn.
  auto fault = [&] { drawer.Flush(r); };
  while (at < size) {
    if (size - at < 2) return fault();
    uint8_t first = data[at], second = data[at + 1];
    at += 2;
    if (first > 0) {
      if (r >= dib.height || x + first > dib.width) return fault();
      for (int i = 0; i < first; i++) {
        uint32_t index = !four ? second : (i & 1) ? second & 0xF : second >> 4;
        drawer.Put(x++, r, index);
      }
      continue;
    }
    if (second == 0) {  // end of line
      drawer.Flush(r);
      r++;
      x = 0;
    } else if (second == 1) {  // end of bitmap
      drawer.Flush(r);
      return;
    } else if (second == 2) {  // move right and up
      if (size - at < 2) return fault();
      uint8_t dx = data[at], dy = data[at + 1];
      at += 2;
      if (x + dx > dib.width || r + dy > dib.height) return fault();
      if (dy > 0) drawer.Flush(r);
      x += dx;
      r += dy;
    } else {  // absolute run of SECOND pixels, padded to a 16-bit boundary
      uint32_t bytes = four ? (second + 1u) / 2 : second;
      uint32_t padded = (bytes + 1) & ~1u;
      if (size - at < padded) return fault();
      if (r >= dib.height || x + second > dib.width) return fault();
      for (int i = 0; i < second; i++) {
        uint8_t byte = data[at + (four ? i / 2 : i)];
        uint32_t index = !four ? byte : (i & 1) ? byte & 0xF : byte >> 4;
        drawer.Put(x++, r, index);
      }
      at += padded;
    }
  }
  drawer.Flush(r);
}

}  // namespace
}  // namespace gdi
}  // namespace winsim

using namespace winsim;
using namespace winsim::gdi;

int WINAPI SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int source_x,
                             int source_y, UINT start_scan, UINT scan_lines, const void *bits,
                             const BITMAPINFO *info, UINT color_use) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Dib dib;
  if (bits == nullptr || info == nullptr || color_use != DIB_RGB_COLORS ||
      !ParseHeader((const uint8_t *)info, &dib)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dib.width == 0 || dib.height == 0 || (int64_t)start_scan >= dib.height) return 0;
  int64_t lines = std::min<int64_t>(scan_lines, dib.height - start_scan);
  // Source rows in storage order that may show: in the image, in the band
  // of scan lines given and in the source rectangle. For a bottom-up
  // picture SOURCE_Y is the bottom row of the rectangle and storage runs
  // upwards; for a top-down one both run downwards.
  Placement p;
  p.bottom_up = !dib.top_down;
  p.col_begin = std::max<int64_t>(0, source_x);
  p.col_end = std::min<int64_t>(dib.width, (int64_t)source_x + width);
  p.row_begin = std::max<int64_t>({0, (int64_t)start_scan, (int64_t)source_y});
  p.row_end = std::min<int64_t>({dib.height, (int64_t)start_scan + lines,
                                 (int64_t)source_y + height});
  int64_t dest_x = (int64_t)x + dc->origin.x, dest_y = (int64_t)y + dc->origin.y;
  p.x_of_col0 = dest_x - source_x;
  // Bottom-up: the rectangle's bottom row (SOURCE_Y) lands on the last
  // destination row. Top-down: row SOURCE_Y lands on the first.
  p.y_base = p.bottom_up ? dest_y + (int64_t)height - 1 + source_y : dest_y - source_y;
  // Nothing to do when no pixel of the picture shows (a paint whose update
  // region is empty, for one): run-length data is not even decoded then.
  RECT visible;
  bool shows = false;
  if (VisibleRect(p, *dc->surface, &visible)) {
    for (const RECT &c : dc->clip.rects) {
      RECT part;
      shows = shows || IntersectRects(visible, c, &part);
    }
  }
  if (!shows) return (int)lines;
  if (dib.compression == BI_RLE8 || dib.compression == BI_RLE4) {
    // Damaged data stops the drawing where it goes wrong; the call still
    // reports the scan lines it was given, as Wine's does.
    DrawRle(dib, p, (const uint8_t *)bits, dib.size_image, *dc);
  } else {
    DrawRows(dib, p, (const uint8_t *)bits, start_scan, *dc);
  }
  return (int)lines;
}
