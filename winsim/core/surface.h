// Pixels and regions shared by the window manager (user) and drawing (gdi).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// A 32-bit surface: one 0x00RRGGBB value per pixel, rows top to bottom.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  void Resize(int w, int h, uint32_t fill = 0) {
    width = w;
    height = h;
    pixels.assign((size_t)w * (size_t)h, fill);
  }
  uint32_t At(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};

// A set of pixels as a list of rectangles that do not overlap.
struct Region {
  std::vector<RECT> rects;
  bool Empty() const { return rects.empty(); }
  void Clear() { rects.clear(); }
  void Add(const RECT &rect);        // union
  void Subtract(const RECT &rect);   // difference
  void Intersect(const RECT &rect);  // keep only what lies in RECT
  bool Contains(int x, int y) const;
  RECT Bounds() const;               // empty rect when empty
};

// gdi: a device context that draws on SURFACE. ORIGIN is where the
// context's (0, 0) lies on the surface; CLIP (surface coordinates) limits
// every drawing call. The context starts with the defaults of a new DC
// (white background, black text, opaque mode, the system font).
HDC CreateSurfaceDC(Surface *surface, POINT origin, const Region &clip);
void DeleteSurfaceDC(HDC dc);

// gdi: writes the surface as a PNG file; false when it cannot be written.
bool WritePng(const Surface &surface, const std::string &path);

// gdi: text for the system's own drawing (message boxes, dialogs, frames):
// draws TEXT with the proportional sans-serif system face of HEIGHT pixels
// at (x, y) (top-left of the text) in COLOR, clipped to CLIP; returns the
// text's width in pixels. Measure with surface == nullptr. HEIGHT is the
// character cell (ascent + descent); COLOR is a surface pixel value
// (0x00RRGGBB, not a COLORREF); a null CLIP means the whole surface.
int DrawSystemText(Surface *surface, const Region *clip, int x, int y, const char *text,
                   int height, bool bold, uint32_t color);

}  // namespace winsim
