// The paint path allocates nothing once it has run: a context made and
// deleted, objects selected, colours and modes set, a fill, pictures and
// text already drawn before. Every allocation of this test program goes
// through the counting hooks of support/allocation_counter.cpp.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gdi_fixture.h"
#include "support/allocation_counter.h"

namespace {

using gditest::RegionOf;

void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = (uint8_t)(x >> (8 * i));
}

// An 8-bit picture and a run-length one, like the program's setup.bmp.
struct Pictures {
  std::vector<uint8_t> info8, bits8, info_rle, bits_rle;
  Pictures() {
    info8.assign(40 + 256 * 4, 0);
    Put32(info8, 0, 40);
    Put32(info8, 4, 40);
    Put32(info8, 8, 30);
    info8[12] = 1;
    info8[14] = 8;
    for (int i = 0; i < 256; i++) info8[40 + 4 * i] = (uint8_t)i;
    bits8.assign(40 * 30, 7);
    info_rle = info8;
    Put32(info_rle, 16, BI_RLE8);
    for (int row = 0; row < 30; row++) {
      bits_rle.insert(bits_rle.end(), {20, 3, 0, 3, 1, 2, 3, 0, 0, 0});
    }
    bits_rle.insert(bits_rle.end(), {0, 1});
    Put32(info_rle, 20, (uint32_t)bits_rle.size());
  }
};

// One paint as the background window makes it.
void Paint(winsim::Surface *surface, const winsim::Region &clip, HBRUSH brush, HFONT font,
           const Pictures &pics) {
  HDC dc = winsim::CreateSurfaceDC(surface, POINT{0, 0}, clip);
  SetBkColor(dc, RGB(0, 128, 128));
  RECT all = {0, 0, surface->width, surface->height};
  FillRect(dc, &all, brush);
  SetDIBitsToDevice(dc, 100, 50, 40, 30, 0, 0, 0, 30, pics.bits8.data(),
                    (const BITMAPINFO *)pics.info8.data(), DIB_RGB_COLORS);
  SetDIBitsToDevice(dc, 150, 50, 40, 30, 0, 0, 0, 30, pics.bits_rle.data(),
                    (const BITMAPINFO *)pics.info_rle.data(), DIB_RGB_COLORS);
  SelectObject(dc, font);
  const char title[] = "Sample Modem Installation Program";
  SetTextColor(dc, RGB(10, 10, 10));
  ExtTextOutA(dc, 22, 22, ETO_OPAQUE, nullptr, title, (UINT)strlen(title), nullptr);
  SetTextColor(dc, RGB(240, 240, 240));
  SetBkMode(dc, TRANSPARENT);
  ExtTextOutA(dc, 20, 20, 0, nullptr, title, (UINT)strlen(title), nullptr);
  winsim::DeleteSurfaceDC(dc);
}

TEST(AllocationTest, ASecondPaintAllocatesNothing) {
  winsim::Surface surface;
  surface.Resize(400, 200);
  winsim::Region clip = RegionOf({{0, 0, 400, 120}, {0, 120, 250, 200}});
  HBRUSH brush = CreateSolidBrush(RGB(0, 128, 128));
  LOGFONTA request = {};
  request.lfHeight = 30;
  request.lfWeight = 724;
  request.lfItalic = 1;
  request.lfQuality = PROOF_QUALITY;
  strncpy(request.lfFaceName, "Times New Roman", LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectA(&request);
  Pictures pics;

  Paint(&surface, clip, brush, font, pics);
  std::vector<uint32_t> first = surface.pixels;
  surface.pixels.assign(surface.pixels.size(), 0);

  // The hooks see allocations at all (else the count below means nothing).
  testsupport::StartCountingAllocations();
  std::vector<int> *probe = new std::vector<int>(3);
  EXPECT_GE(testsupport::StopCountingAllocations(), 1);
  delete probe;
  if (testsupport::CountsMalloc()) {
    testsupport::StartCountingAllocations();
    void *volatile raw = malloc(16);
    EXPECT_EQ(testsupport::StopCountingAllocations(), 1);
    free(raw);
  }

  testsupport::StartCountingAllocations();
  Paint(&surface, clip, brush, font, pics);
  EXPECT_EQ(testsupport::StopCountingAllocations(), 0);
  EXPECT_TRUE(surface.pixels == first) << "the second paint drew the same";
  DeleteObject(font);
  DeleteObject(brush);
}

}  // namespace
