// Device contexts: their defaults, the objects selected into them, filling
// through the clip region, pixels read back, handles after deletion, and
// the surface written as PNG.
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gdi_fixture.h"

namespace {

using gditest::kMarker;
using gditest::RegionOf;

class DcTest : public gditest::SurfaceTest {};

TEST_F(DcTest, ANewContextHasTheDefaultsOfWindows) {
  Make(8, 8);
  EXPECT_EQ(SetBkColor(dc_, RGB(1, 2, 3)), 0xFFFFFFu);
  EXPECT_EQ(SetBkColor(dc_, RGB(4, 5, 6)), RGB(1, 2, 3));
  EXPECT_EQ(SetTextColor(dc_, RGB(7, 8, 9)), 0u);
  EXPECT_EQ(SetTextColor(dc_, 0), RGB(7, 8, 9));
  EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc_, OPAQUE), TRANSPARENT);

  // Selecting returns what was selected before: a font and a brush are
  // there from the start (the stock system font and white brush).
  LOGFONTA request = {};
  request.lfHeight = 20;
  HFONT first = CreateFontIndirectA(&request);
  HFONT second = CreateFontIndirectA(&request);
  HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
  HGDIOBJ system_font = SelectObject(dc_, first);
  ASSERT_NE(system_font, nullptr);
  EXPECT_EQ(SelectObject(dc_, second), (HGDIOBJ)first);
  HGDIOBJ stock_brush = SelectObject(dc_, brush);
  ASSERT_NE(stock_brush, nullptr);
  EXPECT_NE(stock_brush, system_font);
  EXPECT_EQ(SelectObject(dc_, stock_brush), (HGDIOBJ)brush);
  EXPECT_EQ(SelectObject(dc_, system_font), (HGDIOBJ)second);

  // A second context starts with the same stock objects, not with what the
  // first one holds.
  winsim::Surface other;
  other.Resize(2, 2);
  HDC dc2 = winsim::CreateSurfaceDC(&other, POINT{0, 0}, RegionOf({{0, 0, 2, 2}}));
  SelectObject(dc_, first);
  EXPECT_EQ(SelectObject(dc2, second), system_font);
  winsim::DeleteSurfaceDC(dc2);
  EXPECT_TRUE(DeleteObject(second));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST_F(DcTest, BadHandlesAndValuesFailAsWindowsFails) {
  Make(4, 4);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(SetBkMode(dc_, 3), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE) << "the bad mode changed nothing";

  EXPECT_EQ(SetBkColor(nullptr, 0), CLR_INVALID);
  EXPECT_EQ(SetTextColor((HDC)(uintptr_t)0x1234, 0), CLR_INVALID);
  EXPECT_EQ(SelectObject(dc_, (HGDIOBJ)(uintptr_t)0x5678), nullptr);
  EXPECT_EQ(SelectObject(dc_, (HGDIOBJ)dc_), nullptr) << "a context is not selectable";
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_FALSE(DeleteObject((HGDIOBJ)dc_));
  EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);

  HBRUSH brush = CreateSolidBrush(RGB(1, 1, 1));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush)) << "deleted twice";
  RECT all = {0, 0, 4, 4};
  EXPECT_EQ(FillRect(dc_, &all, brush), 0) << "a deleted brush fills nothing";
  HBRUSH live = CreateSolidBrush(0);
  EXPECT_EQ(FillRect(dc_, nullptr, live), 0);
  DeleteObject(live);
  EXPECT_EQ(Count(kMarker), 16);

  // A context's handle is dead once the context is deleted, even when a
  // new context takes its place in the pool.
  HDC old = dc_;
  Make(4, 4);
  winsim::DeleteSurfaceDC(old);  // no effect on the live context
  EXPECT_EQ(SetBkMode(old, TRANSPARENT), 0);
  EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
}

TEST_F(DcTest, AFontDeletedWhileSelectedStaysInUseUntilItIsDeselected) {
  Make(4, 4);
  LOGFONTA request = {};
  request.lfHeight = 12;
  HFONT font = CreateFontIndirectA(&request);
  HGDIOBJ system_font = SelectObject(dc_, font);
  EXPECT_TRUE(DeleteObject(font));
  // The handle is gone for the caller...
  EXPECT_EQ(SelectObject(dc_, font), nullptr);
  EXPECT_FALSE(DeleteObject(font));
  // ...while the context still has the font selected.
  EXPECT_EQ(SelectObject(dc_, system_font), (HGDIOBJ)font);
}

TEST_F(DcTest, FillRectFillsOnlyWhatLiesInTheRectTheClipRegionAndTheSurface) {
  // Two clip rectangles, one running off the surface; the context's origin
  // is (3, 2), so logical (0, 0) is surface (3, 2).
  winsim::Region clip = RegionOf({{0, 0, 6, 4}, {8, 3, 20, 20}});
  MakeWith(12, 10, POINT{3, 2}, clip);
  HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x22, 0x33));
  RECT logical = {-10, -1, 7, 6};  // surface (-7, 1) .. (10, 8)
  EXPECT_NE(FillRect(dc_, &logical, brush), 0);
  RECT on_surface = {-7, 1, 10, 8};
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) {
      bool in_clip = gditest::InRect({0, 0, 6, 4}, x, y) || gditest::InRect({8, 3, 20, 20}, x, y);
      uint32_t expected = in_clip && gditest::InRect(on_surface, x, y) ? 0x112233 : kMarker;
      ASSERT_EQ(At(x, y), expected) << "at " << x << "," << y;
    }
  // GetPixel reads logical coordinates as COLORREF, and nothing outside
  // the clip region.
  EXPECT_EQ(GetPixel(dc_, 0, 0), RGB(0x11, 0x22, 0x33));   // surface (3, 2)
  EXPECT_EQ(GetPixel(dc_, 8, 7), RGB(0x12, 0x34, 0x56));   // surface (11, 9), not filled
  EXPECT_EQ(GetPixel(dc_, 4, 0), CLR_INVALID);             // surface (7, 2): not in the clip
  EXPECT_EQ(GetPixel(dc_, -4, 0), CLR_INVALID);            // off the surface
  EXPECT_EQ(GetPixel(dc_, 10, 0), CLR_INVALID);

  RECT empty = {5, 5, 5, 9};
  RECT inverted = {6, 6, 2, 2};
  EXPECT_NE(FillRect(dc_, &empty, brush), 0);
  EXPECT_NE(FillRect(dc_, &inverted, brush), 0);
  EXPECT_EQ(Count(0x112233), 6 * 3 + 2 * 5) << "empty rectangles fill nothing";
  DeleteObject(brush);
}

TEST_F(DcTest, AnEmptyClipRegionDrawsNothing) {
  MakeWith(5, 5, POINT{0, 0}, winsim::Region());
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  RECT all = {0, 0, 5, 5};
  EXPECT_NE(FillRect(dc_, &all, brush), 0);
  EXPECT_EQ(Count(kMarker), 25);
  EXPECT_EQ(GetPixel(dc_, 1, 1), CLR_INVALID);
  DeleteObject(brush);
}

TEST_F(DcTest, WritePngWritesTheSurfaceExactly) {
  winsim::Surface surface;
  surface.Resize(3, 2);
  const uint32_t pixels[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x000000, 0xFFFFFF};
  for (int i = 0; i < 6; i++) surface.pixels[i] = pixels[i];
  char dir[] = "/tmp/winsim-png-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/shot.png";
  ASSERT_TRUE(winsim::WritePng(surface, path));

  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  for (int i = 0; i < 6; i++) {
    uint32_t read = (uint32_t)rgb[i * 3] << 16 | (uint32_t)rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    EXPECT_EQ(read, pixels[i]) << "pixel " << i;
  }
  EXPECT_FALSE(winsim::WritePng(surface, std::string(dir) + "/missing/shot.png"));
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
