// SetDIBitsToDevice over every kind of picture: each is encoded here from a
// known image, drawn, and checked pixel by pixel, with the buffers exactly
// as large as the header describes (the sanitizer build catches any read
// beyond them).
#include <string.h>

#include <string>
#include <vector>

#include "gdi_fixture.h"

namespace {

using gditest::kMarker;
using gditest::RegionOf;

struct Kind {
  const char *name;
  int header;  // 12, 40, 108 or 124
  int bits;
  DWORD compression;
  bool top_down;
  DWORD colors_used;  // biClrUsed
  DWORD masks[3];     // BI_BITFIELDS: red, green, blue
};

// An encoded picture and the surface pixels it must give, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> info;  // header, masks, colour table
  std::vector<uint8_t> bits;  // pixel rows
  std::vector<uint32_t> expected;
};

void Put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  v[at] = (uint8_t)x;
  v[at + 1] = (uint8_t)(x >> 8);
}
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = (uint8_t)(x >> (8 * i));
}

// The colour of palette entry I (distinct from kMarker).
uint32_t PaletteColor(int i) {
  return (uint32_t)((i * 37 + 5) & 0xFF) << 16 | (uint32_t)((i * 91) & 0xFF) << 8 |
         (uint32_t)((250 - i * 13) & 0xFF);
}

// A channel value of WIDTH bits as the screen shows it: its bits repeated
// to fill 8 (a 5-bit 31 is 255, a 5-bit 16 is 132).
uint32_t Widen(uint32_t v, int width) {
  if (width >= 8) return v >> (width - 8);
  uint32_t r = 0;
  for (int shift = 8 - width; shift > -width; shift -= width)
    r |= shift >= 0 ? v << shift : v >> -shift;
  return r & 0xFF;
}

int MaskShift(DWORD m) { return __builtin_ctz(m); }
int MaskWidth(DWORD m) { return __builtin_popcount(m); }

Picture Encode(const Kind &kind, int width, int height) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  bool core = kind.header == 12;
  bool palette = kind.bits <= 8;
  int entries = palette ? (kind.colors_used ? (int)kind.colors_used : 1 << kind.bits) : 0;
  int entry_size = core ? 3 : 4;
  size_t masks = kind.compression == BI_BITFIELDS && kind.header == 40 ? 12 : 0;
  pic.info.assign(kind.header + masks + (size_t)entries * entry_size, 0);
  std::vector<uint8_t> &h = pic.info;
  Put32(h, 0, kind.header);
  if (core) {
    Put16(h, 4, width);
    Put16(h, 6, height);
    Put16(h, 8, 1);
    Put16(h, 10, kind.bits);
  } else {
    Put32(h, 4, width);
    Put32(h, 8, kind.top_down ? -height : height);
    Put16(h, 12, 1);
    Put16(h, 14, kind.bits);
    Put32(h, 16, kind.compression);
    Put32(h, 32, kind.colors_used);
    if (kind.compression == BI_BITFIELDS)
      for (int i = 0; i < 3; i++) Put32(h, 40 + 4 * i, kind.masks[i]);
  }
  size_t table = kind.header + masks;
  for (int i = 0; i < entries; i++) {
    uint32_t c = PaletteColor(i);
    h[table + i * entry_size] = (uint8_t)c;
    h[table + i * entry_size + 1] = (uint8_t)(c >> 8);
    h[table + i * entry_size + 2] = (uint8_t)(c >> 16);
  }
  size_t stride = ((size_t)width * kind.bits + 31) / 32 * 4;
  pic.bits.assign(stride * height, 0xEE);  // padding holds junk
  pic.expected.assign((size_t)width * height, 0);
  DWORD m[3] = {kind.masks[0], kind.masks[1], kind.masks[2]};
  if (kind.compression == BI_RGB && kind.bits == 16) {
    m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F;
  }
  for (int y = 0; y < height; y++) {
    int stored = kind.top_down ? y : height - 1 - y;
    uint8_t *row = &pic.bits[stride * stored];
    for (int x = 0; x < width; x++) {
      uint32_t &want = pic.expected[(size_t)y * width + x];
      if (palette) {
        int index = (x * 3 + y * 7) % entries;
        want = PaletteColor(index);
        if (kind.bits == 8) {
          row[x] = (uint8_t)index;
        } else if (kind.bits == 4) {
          uint8_t &b = row[x / 2];
          b = x % 2 ? (uint8_t)((b & 0xF0) | index) : (uint8_t)((b & 0x0F) | index << 4);
        } else {
          uint8_t &b = row[x / 8];
          b = (uint8_t)((b & ~(0x80 >> (x % 8))) | (index << (7 - x % 8)));
        }
      } else if (kind.bits == 24 || (kind.bits == 32 && kind.compression == BI_RGB)) {
        uint8_t r = (uint8_t)(x * 40 + y), g = (uint8_t)(y * 60 + x), b = (uint8_t)(200 - x * 7);
        uint8_t *p = row + x * (kind.bits / 8);
        p[0] = b, p[1] = g, p[2] = r;
        if (kind.bits == 32) p[3] = 0x99;  // not read
        want = (uint32_t)r << 16 | (uint32_t)g << 8 | b;
      } else {
        // Bit fields (and 16-bit RGB): each channel a value that uses its
        // mask's whole range.
        uint32_t v = 0;
        uint32_t channel[3];
        for (int c = 0; c < 3; c++) {
          uint32_t top = (1u << MaskWidth(m[c])) - 1;
          uint32_t value = (uint32_t)(x * (5 + 6 * c) + y * (3 + c) + c) % (top + 1);
          if (x == 0 && y == 0) value = top;  // a full channel
          v |= value << MaskShift(m[c]);
          channel[c] = Widen(value, MaskWidth(m[c]));
        }
        if (kind.bits == 16) {
          row[x * 2] = (uint8_t)v, row[x * 2 + 1] = (uint8_t)(v >> 8);
        } else {
          for (int i = 0; i < 4; i++) row[x * 4 + i] = (uint8_t)(v >> (8 * i));
        }
        want = channel[0] << 16 | channel[1] << 8 | channel[2];
      }
    }
  }
  return pic;
}

const Kind kKinds[] = {
    {"core 1-bit", 12, 1, BI_RGB, false, 0, {}},
    {"core 4-bit", 12, 4, BI_RGB, false, 0, {}},
    {"core 8-bit", 12, 8, BI_RGB, false, 0, {}},
    {"core 24-bit", 12, 24, BI_RGB, false, 0, {}},
    {"info 1-bit", 40, 1, BI_RGB, false, 0, {}},
    {"info 1-bit top-down", 40, 1, BI_RGB, true, 0, {}},
    {"info 4-bit", 40, 4, BI_RGB, false, 0, {}},
    {"info 4-bit 5 colours", 40, 4, BI_RGB, true, 5, {}},
    {"info 8-bit", 40, 8, BI_RGB, false, 0, {}},
    {"info 8-bit 20 colours", 40, 8, BI_RGB, false, 20, {}},
    {"info 8-bit top-down", 40, 8, BI_RGB, true, 0, {}},
    {"info 16-bit 555", 40, 16, BI_RGB, false, 0, {}},
    {"info 16-bit 565 fields", 40, 16, BI_BITFIELDS, false, 0, {0xF800, 0x07E0, 0x001F}},
    {"info 16-bit 565 fields top-down", 40, 16, BI_BITFIELDS, true, 0, {0xF800, 0x07E0, 0x001F}},
    {"info 24-bit", 40, 24, BI_RGB, false, 0, {}},
    {"info 24-bit top-down", 40, 24, BI_RGB, true, 0, {}},
    {"info 32-bit", 40, 32, BI_RGB, false, 0, {}},
    {"info 32-bit top-down", 40, 32, BI_RGB, true, 0, {}},
    {"info 32-bit fields RGBX", 40, 32, BI_BITFIELDS, false, 0, {0xFF, 0xFF00, 0xFF0000}},
    {"info 32-bit fields 10-bit", 40, 32, BI_BITFIELDS, true, 0, {0x3FF00000, 0xFFC00, 0x3FF}},
    {"v4 24-bit", 108, 24, BI_RGB, false, 0, {}},
    {"v4 16-bit 444 fields", 108, 16, BI_BITFIELDS, false, 0, {0x0F00, 0x00F0, 0x000F}},
    {"v5 8-bit", 124, 8, BI_RGB, true, 0, {}},
    {"v5 32-bit fields", 124, 32, BI_BITFIELDS, false, 0, {0xFF0000, 0xFF00, 0xFF}},
};

class DibTest : public gditest::SurfaceTest {
 protected:
  // Draws PIC at (X, Y) and checks every pixel of the surface: the
  // picture where it lands inside CLIP (all when null), the marker
  // elsewhere.
  void DrawAndCheck(const Picture &pic, int x, int y, const RECT *clip = nullptr) {
    EXPECT_EQ(SetDIBitsToDevice(dc_, x, y, pic.width, pic.height, 0, 0, 0, pic.height,
                                pic.bits.data(), (const BITMAPINFO *)pic.info.data(),
                                DIB_RGB_COLORS),
              pic.height);
    for (int sy = 0; sy < surface_.height; sy++)
      for (int sx = 0; sx < surface_.width; sx++) {
        int px = sx - x, py = sy - y;
        bool inside = px >= 0 && py >= 0 && px < pic.width && py < pic.height &&
                      (clip == nullptr || gditest::InRect(*clip, sx, sy));
        uint32_t want = inside ? pic.expected[(size_t)py * pic.width + px] : kMarker;
        ASSERT_EQ(At(sx, sy), want) << "surface " << sx << "," << sy;
      }
  }
};

TEST_F(DibTest, EveryKindIsDrawnUprightWithItsColours) {
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // 13 pixels wide: rows of every bit count need padding.
    Picture pic = Encode(kind, 13, 4);
    Make(20, 9);
    DrawAndCheck(pic, 3, 2);
  }
}

TEST_F(DibTest, PicturesAreClippedAtTheSurfaceEdgesAndToTheClipRegion) {
  const Kind &bottom_up = kKinds[14];  // info 24-bit
  const Kind &top_down = kKinds[7];    // info 4-bit 5 colours, top-down
  const Kind &core = kKinds[0];
  const struct {
    const char *name;
    int x, y;
  } places[] = {{"off the top-left", -3, -2}, {"off the bottom-right", 6, 5},
                {"all outside", 40, 3},       {"far negative", -100000, -7}};
  for (const Kind *kind : {&bottom_up, &top_down, &core}) {
    Picture pic = Encode(*kind, 9, 7);
    for (const auto &place : places) {
      SCOPED_TRACE(std::string(kind->name) + ", " + place.name);
      Make(10, 8);
      DrawAndCheck(pic, place.x, place.y);
    }
    SCOPED_TRACE(std::string(kind->name) + ", clip region");
    RECT clip = {2, 1, 7, 5};
    MakeWith(10, 8, POINT{0, 0}, RegionOf({clip}));
    DrawAndCheck(pic, 1, 0, &clip);
  }
}

TEST_F(DibTest, TheContextOriginMovesThePicture) {
  Picture pic = Encode(kKinds[8], 4, 3);  // info 8-bit
  MakeWith(12, 10, POINT{5, 4}, RegionOf({{0, 0, 12, 10}}));
  // Logical (-1, 2) is surface (4, 6).
  EXPECT_EQ(SetDIBitsToDevice(dc_, -1, 2, 4, 3, 0, 0, 0, 3, pic.bits.data(),
                              (const BITMAPINFO *)pic.info.data(), DIB_RGB_COLORS),
            3);
  EXPECT_EQ(At(4, 6), pic.expected[0]);
  EXPECT_EQ(At(7, 8), pic.expected[2 * 4 + 3]);
  EXPECT_EQ(Count(kMarker), 12 * 10 - 12);
}

TEST_F(DibTest, ASmallerSourceRectangleOfABottomUpPictureStartsAtItsLowerLeft) {
  Picture pic = Encode(kKinds[14], 5, 4);  // info 24-bit
  Make(8, 8);
  // 4 x 3 pixels from source (0, 0), the lower-left corner: the picture's
  // bottom three rows, without the last column.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 1, 1, 4, 3, 0, 0, 0, 4, pic.bits.data(),
                              (const BITMAPINFO *)pic.info.data(), DIB_RGB_COLORS),
            4);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(At(1 + x, 1 + y), pic.expected[(size_t)(y + 1) * 5 + x]) << x << "," << y;
  EXPECT_EQ(Count(kMarker), 64 - 12);
}

// Run-length pictures, encoded by hand: encoded runs, absolute runs (with
// their padding), a move, ends of line and the end of the bitmap. Pixels
// that the data skips keep the colour they had.
struct RlePicture {
  const char *name;
  DWORD compression;
  int width, height;
  std::vector<uint8_t> data;
  // Top row first: palette index, or -1 where the data sets nothing.
  std::vector<int> expected;
};

std::vector<RlePicture> RlePictures() {
  return {
      {"RLE8",
       BI_RLE8,
       6,
       4,
       {0x03, 0x01, 0x00, 0x03, 0x02, 0x03, 0x04, 0x00,  // bottom row: run, absolute 3 + pad
        0x00, 0x00,                                      // end of line
        0x02, 0x05, 0x00, 0x02, 0x02, 0x01,              // run, move right 2 and up 1
        0x02, 0x06, 0x00, 0x00,                          // run at x 4, end of line
        0x00, 0x04, 0x07, 0x08, 0x09, 0x0A,              // absolute 4, no pad
        0x00, 0x01},                                     // end of bitmap
       {7, 8, 9, 10, -1, -1,  //
        -1, -1, -1, -1, 6, 6, //
        5, 5, -1, -1, -1, -1, //
        1, 1, 1, 2, 3, 4}},
      {"RLE4",
       BI_RLE4,
       7,
       3,
       {0x05, 0x12, 0x02, 0x33, 0x00, 0x00,              // bottom row: 1 2 1 2 1, 3 3
        0x00, 0x05, 0x45, 0x67, 0x80, 0x00,              // absolute 5 (3 bytes + pad)
        0x00, 0x02, 0x01, 0x01,                          // move right 1, up 1
        0x01, 0x90,                                      // one pixel 9 at x 6
        0x00, 0x01},
       {-1, -1, -1, -1, -1, -1, 9,  //
        4, 5, 6, 7, 8, -1, -1,      //
        1, 2, 1, 2, 1, 3, 3}},
  };
}

std::vector<uint8_t> RleInfo(DWORD compression, int width, int height, DWORD size_image) {
  int bits = compression == BI_RLE8 ? 8 : 4;
  std::vector<uint8_t> info(40 + 4 * 16, 0);
  Put32(info, 0, 40);
  Put32(info, 4, width);
  Put32(info, 8, height);
  Put16(info, 12, 1);
  Put16(info, 14, bits);
  Put32(info, 16, compression);
  Put32(info, 20, size_image);
  Put32(info, 32, 16);
  for (int i = 0; i < 16; i++) {
    uint32_t c = PaletteColor(i);
    info[40 + 4 * i] = (uint8_t)c, info[41 + 4 * i] = (uint8_t)(c >> 8);
    info[42 + 4 * i] = (uint8_t)(c >> 16);
  }
  return info;
}

TEST_F(DibTest, RunLengthPicturesDecodeEveryKindOfRun) {
  for (const RlePicture &pic : RlePictures()) {
    SCOPED_TRACE(pic.name);
    std::vector<uint8_t> info = RleInfo(pic.compression, pic.width, pic.height,
                                        (DWORD)pic.data.size());
    for (int x0 : {1, -2}) {
      Make(10, 6);
      EXPECT_EQ(SetDIBitsToDevice(dc_, x0, 1, pic.width, pic.height, 0, 0, 0, pic.height,
                                  pic.data.data(), (const BITMAPINFO *)info.data(),
                                  DIB_RGB_COLORS),
                pic.height);
      for (int sy = 0; sy < 6; sy++)
        for (int sx = 0; sx < 10; sx++) {
          int px = sx - x0, py = sy - 1;
          int index = px >= 0 && py >= 0 && px < pic.width && py < pic.height
                          ? pic.expected[(size_t)py * pic.width + px]
                          : -1;
          ASSERT_EQ(At(sx, sy), index < 0 ? kMarker : PaletteColor(index))
              << "at x0 " << x0 << ", surface " << sx << "," << sy;
        }
    }
  }
}

TEST_F(DibTest, MalformedRunLengthDataStopsWhereItGoesWrong) {
  // Each stream (exactly biSizeImage bytes) draws its first run on the
  // bottom row of a 6 x 2 picture, then goes wrong. Decoding stops there;
  // the call still reports its scan lines (Wine does the same, though it
  // may drop the row in progress too).
  const struct {
    const char *name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"run past the end of its row", {0x04, 0x01, 0x03, 0x02}},
      {"absolute run cut short", {0x04, 0x01, 0x00, 0x05, 0x01, 0x02}},
      {"padding of an absolute run cut short", {0x04, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03}},
      {"a single byte left", {0x04, 0x01, 0x00}},
      {"move cut short", {0x04, 0x01, 0x00, 0x02, 0x01}},
      {"move past the right edge", {0x04, 0x01, 0x00, 0x02, 0x03, 0x00}},
      {"move above the top", {0x04, 0x01, 0x00, 0x02, 0x00, 0x03}},
      {"rows beyond the top",
       {0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x07}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> info = RleInfo(BI_RLE8, 6, 2, (DWORD)c.data.size());
    Make(6, 2);
    EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 6, 2, 0, 0, 0, 2, c.data.data(),
                                (const BITMAPINFO *)info.data(), DIB_RGB_COLORS),
              2);
    for (int x = 0; x < 6; x++) {
      EXPECT_EQ(At(x, 1), x < 4 ? PaletteColor(1) : kMarker) << x;
      EXPECT_EQ(At(x, 0), kMarker) << x;
    }
  }
}

TEST_F(DibTest, KindsThatCannotBeDrawnAreRefusedAndDrawNothing) {
  Picture good = Encode(kKinds[8], 4, 4);  // info 8-bit
  std::vector<uint8_t> rle = {0x04, 0x01, 0x00, 0x01};
  const struct {
    const char *name;
    size_t offset;  // of the header field changed
    int width;      // 2 or 4 bytes
    uint32_t value;
    bool run_length;
  } cases[] = {
      {"header size 64", 0, 4, 64, false},
      {"header size 16", 0, 4, 16, false},
      {"header size 0", 0, 4, 0, false},
      {"2 bits per pixel", 14, 2, 2, false},
      {"0 bits per pixel", 14, 2, 0, false},
      {"bit fields with 8 bits", 16, 4, BI_BITFIELDS, false},
      {"run-length 4 with 8 bits", 16, 4, BI_RLE4, false},
      {"JPEG", 16, 4, 4, false},
      {"PNG", 16, 4, 5, false},
      {"negative width", 4, 4, (uint32_t)-4, false},
      {"run-length without its size", 20, 4, 0, true},
      {"run-length top-down", 8, 4, (uint32_t)-4, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> info = good.info;
    const void *bits = good.bits.data();
    if (c.run_length) {
      Put32(info, 16, BI_RLE8);
      Put32(info, 20, (DWORD)rle.size());
      bits = rle.data();
    }
    if (c.width == 2) Put16(info, c.offset, c.value);
    else Put32(info, c.offset, c.value);
    Make(6, 6);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 4, 4, 0, 0, 0, 4, bits,
                                (const BITMAPINFO *)info.data(), DIB_RGB_COLORS),
              0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Count(kMarker), 36);
  }
  // A core header knows no 16 or 32 bits.
  Kind core16 = {"core", 12, 24, BI_RGB, false, 0, {}};
  Picture core = Encode(core16, 4, 4);
  Put16(core.info, 10, 16);
  Make(6, 6);
  EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 4, 4, 0, 0, 0, 4, core.bits.data(),
                              (const BITMAPINFO *)core.info.data(), DIB_RGB_COLORS),
            0);
  // Nor are palette indices, null bits or a dead context drawn.
  const BITMAPINFO *info = (const BITMAPINFO *)good.info.data();
  EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 4, 4, 0, 0, 0, 4, good.bits.data(), info,
                              DIB_PAL_COLORS),
            0);
  EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 4, 4, 0, 0, 0, 4, nullptr, info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(nullptr, 0, 0, 4, 4, 0, 0, 0, 4, good.bits.data(), info,
                              DIB_RGB_COLORS),
            0);
  EXPECT_EQ(Count(kMarker), 36);
}

}  // namespace
