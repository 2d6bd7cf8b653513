// A surface with a device context over it, for the drawing tests.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/surface.h"
#include "winsim.h"

namespace gditest {

// A surface pixel (0x00RRGGBB) that no drawing call of a test produces.
const uint32_t kMarker = 0x00123456;

inline winsim::Region RegionOf(std::initializer_list<RECT> rects) {
  winsim::Region region;
  for (const RECT &r : rects) region.rects.push_back(r);
  return region;
}

inline bool InRect(const RECT &r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

class SurfaceTest : public ::testing::Test {
 protected:
  // A WIDTH x HEIGHT surface full of kMarker and a context over all of it
  // (origin 0, 0) unless the test makes its own.
  void Make(int width, int height) {
    Drop();
    surface_.Resize(width, height, kMarker);
    dc_ = winsim::CreateSurfaceDC(&surface_, POINT{0, 0}, RegionOf({{0, 0, width, height}}));
    ASSERT_NE(dc_, nullptr);
  }
  void MakeWith(int width, int height, POINT origin, const winsim::Region &clip) {
    Drop();
    surface_.Resize(width, height, kMarker);
    dc_ = winsim::CreateSurfaceDC(&surface_, origin, clip);
    ASSERT_NE(dc_, nullptr);
  }
  void Drop() {
    if (dc_ != nullptr) winsim::DeleteSurfaceDC(dc_);
    dc_ = nullptr;
  }
  void TearDown() override { Drop(); }
  uint32_t At(int x, int y) const { return surface_.At(x, y); }
  int Count(uint32_t pixel) const {
    int n = 0;
    for (uint32_t p : surface_.pixels) n += p == pixel;
    return n;
  }

  winsim::Surface surface_;
  HDC dc_ = nullptr;
};

}  // namespace gditest
