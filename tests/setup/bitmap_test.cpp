// The background picture: which files the loader refuses (and that a
// refusal leaves nothing behind), the kinds it accepts, how it reads the
// sizes, and where the picture is drawn in the client area.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "background/background.h"
#include "core/surface.h"
#include "support/machine_fixture.h"

namespace {

const uint32_t kMarker = 0x123456;  // surface pixel the picture never has

std::string Word(uint32_t v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
std::string Dword(uint32_t v) { return Word(v & 0xFFFF) + Word(v >> 16); }

// A BITMAPINFOHEADER (or a larger one: the extra bytes are zero, or the
// masks given).
std::string InfoHeader(uint32_t size, int32_t width, int32_t height, int bits,
                       uint32_t compression = BI_RGB, uint32_t size_image = 0,
                       uint32_t colors_used = 0, const uint32_t *masks = nullptr) {
  std::string h = Dword(size) + Dword((uint32_t)width) + Dword((uint32_t)height) + Word(1) +
                  Word(bits) + Dword(compression) + Dword(size_image) + Dword(2835) +
                  Dword(2835) + Dword(colors_used) + Dword(0);
  if (size > 40 && masks != nullptr) h += Dword(masks[0]) + Dword(masks[1]) + Dword(masks[2]);
  h.resize(size, '\0');
  return h;
}

std::string CoreHeader(int width, int height, int bits) {
  return Dword(12) + Word(width) + Word(height) + Word(1) + Word(bits);
}

// COUNT colour table entries of ENTRY bytes, all red.
std::string Table(size_t count, int entry = 4) {
  std::string t;
  for (size_t i = 0; i < count; i++) t += entry == 3 ? std::string("\0\0\xFF", 3) : Dword(0xFF0000);
  return t;
}

std::string Rows(int width, int height, int bits, char fill = '\0') {
  size_t stride = ((size_t)width * bits + 31) / 32 * 4;
  return std::string(stride * (size_t)height, fill);
}

// The file: header, then HEAD (info header, masks, colour table), then the
// pixel rows, with bfSize and bfOffBits as they truly are.
std::string BmpFile(const std::string &head, const std::string &rows) {
  uint32_t offset = 14 + (uint32_t)head.size();
  return "BM" + Dword(offset + (uint32_t)rows.size()) + Dword(0) + Dword(offset) + head + rows;
}

void SetDword(std::string &file, size_t at, uint32_t v) { file.replace(at, 4, Dword(v)); }

// A good 4 x 3 picture of 8 bits with a 4-entry colour table.
std::string GoodFile() {
  return BmpFile(InfoHeader(40, 4, 3, 8, BI_RGB, 0, 4) + Table(4), Rows(4, 3, 8));
}

// Run-length data covering a WIDTH x HEIGHT picture with colour 0.
std::string RleRows(int width, int height) {
  std::string d;
  for (int y = 0; y < height; y++) d += std::string{(char)width, 0, 0, 0};
  return d + std::string{0, 1};
}

bool PictureIsEmpty() {
  return BackgroundPicture.FileImage == NULL && BackgroundPicture.Info == NULL &&
         BackgroundPicture.Pixels == NULL && BackgroundPicture.Width == 0 &&
         BackgroundPicture.Height == 0;
}

class BitmapTest : public testsupport::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(chdir(HostPath("C:\\").c_str()), 0);
    Forget();
  }
  void TearDown() override {
    Forget();
    ASSERT_EQ(chdir("/"), 0);
    MachineTest::TearDown();
  }
  // The program loads one picture per process; the tests load many.
  void Forget() {
    free(BackgroundPicture.FileImage);
    memset(&BackgroundPicture, 0, sizeof BackgroundPicture);
  }
  void Put(const std::string &bytes) { WriteFile(HostPath("C:\\setup.bmp"), bytes); }
  // The loader closed the file: nobody holds it open any more.
  bool FileIsClosed() {
    HANDLE h = CreateFileA("setup.bmp", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                           0, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
};

TEST_F(BitmapTest, AMissingFileIsRefused) {
  EXPECT_EQ(LoadBackgroundBitmap("setup.bmp"), 0);
  EXPECT_TRUE(PictureIsEmpty());
  winsim::Surface surface;
  surface.Resize(10, 10, kMarker);
  winsim::Region all;
  all.rects.push_back({0, 0, 10, 10});
  HDC dc = winsim::CreateSurfaceDC(&surface, POINT{0, 0}, all);
  EXPECT_EQ(DrawBackgroundBitmap(dc, 10, 10), 0);
  winsim::DeleteSurfaceDC(dc);
  for (uint32_t p : surface.pixels) ASSERT_EQ(p, kMarker) << "no picture, nothing drawn";
}

TEST_F(BitmapTest, MalformedFilesAreRefusedAndLeaveNoPicture) {
  std::vector<std::pair<std::string, std::string>> rows;
  auto add = [&](const char *name, const std::string &bytes) { rows.push_back({name, bytes}); };
  std::string good = GoodFile();

  add("empty", "");
  std::string short_bm = "BM" + Dword(17) + std::string(11, '\0');
  add("17 bytes with BM and a matching size", short_bm);
  std::string header_size_only = "BM" + Dword(18) + Dword(0) + Dword(18) + Dword(40);
  add("18 bytes: no room for the width", header_size_only);
  std::string core21 = "BM" + Dword(21) + Dword(0) + Dword(21) + Dword(12) + "\x04\x00\x03";
  add("21 bytes of a core header", core21);
  std::string info25 = good.substr(0, 25);
  SetDword(info25, 2, 25);
  add("25 bytes of an info header", info25);
  std::string bigger = good;
  SetDword(bigger, 2, (uint32_t)good.size() + 1);
  add("stored size one more", bigger);
  std::string smaller = good;
  SetDword(smaller, 2, (uint32_t)good.size() - 1);
  add("stored size one less", smaller);
  add("not BM", "BA" + good.substr(2));
  add("MB", "MB" + good.substr(2));
  std::string cut_info = good.substr(0, 50);
  SetDword(cut_info, 2, 50);
  add("info header past the end", cut_info);
  std::string cut_core = BmpFile(CoreHeader(4, 3, 24), Rows(4, 3, 24)).substr(0, 24);
  SetDword(cut_core, 2, 24);
  add("core header past the end", cut_core);
  add("colour table of biClrUsed entries past the end",
      BmpFile(InfoHeader(40, 4, 3, 8, BI_RGB, 0, 300) + Table(4), Rows(4, 3, 8) + Table(290)));
  add("colour table of 2^bits entries past the end",
      BmpFile(InfoHeader(40, 4, 3, 8) + Table(200), Rows(4, 3, 8)));
  // The rows of this one fit: only the 256 entries of its table do not.
  add("core colour table past the end",
      BmpFile(CoreHeader(2, 1, 8) + Table(100, 3), Rows(2, 1, 8)));
  uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  add("bit field masks past the end",
      BmpFile(InfoHeader(40, 1, 1, 16, BI_BITFIELDS), Rows(1, 1, 16)));
  add("pixel rows past the end", BmpFile(InfoHeader(40, 4, 4, 8, BI_RGB, 0, 4) + Table(4),
                                         Rows(4, 3, 8) + std::string(3, '\0')));
  add("top-down pixel rows past the end",
      BmpFile(InfoHeader(40, 5, -3, 24), Rows(5, 3, 24).substr(1)));
  std::string far_offset = good;
  SetDword(far_offset, 10, (uint32_t)good.size() + 1);
  add("bfOffBits past the end", far_offset);
  std::string huge_offset = good;
  SetDword(huge_offset, 10, 0xFFFFFFFFu);
  add("bfOffBits 0xFFFFFFFF", huge_offset);
  std::string rle = RleRows(4, 3);
  add("run-length without its size",
      BmpFile(InfoHeader(40, 4, 3, 8, BI_RLE8, 0, 4) + Table(4), rle));
  add("run-length size past the end",
      BmpFile(InfoHeader(40, 4, 3, 8, BI_RLE8, (uint32_t)rle.size() + 1, 4) + Table(4), rle));
  add("huge width and height",
      BmpFile(InfoHeader(40, 0x7FFFFFFF, 0x7FFFFFFF, 32), Rows(4, 4, 32)));
  add("rows of 2^32 bytes", BmpFile(InfoHeader(40, 0x40000000, 4, 32), Rows(4, 4, 32)));
  add("height INT_MIN", BmpFile(InfoHeader(40, 0, INT32_MIN, 24), ""));
  add("negative width", BmpFile(InfoHeader(40, -4, 3, 24), Rows(4, 3, 24)));
  // Kinds the drawing call does not render.
  add("header of 64 bytes", BmpFile(InfoHeader(64, 4, 3, 24), Rows(4, 3, 24)));
  add("2 bits per pixel", BmpFile(InfoHeader(40, 4, 3, 2) + Table(4), Rows(4, 3, 2)));
  add("JPEG", BmpFile(InfoHeader(40, 4, 3, 24, 4, 12), Rows(4, 3, 24)));
  add("run-length 8 of 4 bits",
      BmpFile(InfoHeader(40, 4, 3, 4, BI_RLE8, (uint32_t)rle.size()) + Table(16), rle));
  add("run-length top-down",
      BmpFile(InfoHeader(40, 4, -3, 8, BI_RLE8, (uint32_t)rle.size(), 4) + Table(4), rle));
  add("bit fields of 24 bits",
      BmpFile(InfoHeader(40, 4, 3, 24, BI_BITFIELDS) + Dword(masks[0]) + Dword(masks[1]) +
                  Dword(masks[2]),
              Rows(4, 3, 24)));
  add("core header of 16 bits", BmpFile(CoreHeader(4, 3, 16), Rows(4, 3, 16)));

  for (const auto &row : rows) {
    SCOPED_TRACE(row.first);
    Put(row.second);
    BackgroundPicture.Width = 77;  // poison: a refusal empties the state
    EXPECT_EQ(LoadBackgroundBitmap("setup.bmp"), 0);
    EXPECT_TRUE(PictureIsEmpty());
    EXPECT_TRUE(FileIsClosed());
    Forget();
  }
}

TEST_F(BitmapTest, AFileOfFourGigabytesOrMoreIsRefusedUnread) {
  Put(GoodFile());
  ASSERT_EQ(truncate(HostPath("C:\\setup.bmp").c_str(), 0x100000000ll + 82), 0);
  EXPECT_EQ(LoadBackgroundBitmap("setup.bmp"), 0);
  EXPECT_TRUE(PictureIsEmpty());
  EXPECT_TRUE(FileIsClosed());
}

TEST_F(BitmapTest, EveryKindTheDrawingCallRendersIsAcceptedAndDrawn) {
  uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
  std::string rle8 = RleRows(5, 3);
  std::string rle4 = RleRows(5, 3);
  const struct {
    const char *name;
    std::string file;
    LONG width;
    DWORD height;
  } rows[] = {
      {"core 1-bit", BmpFile(CoreHeader(5, 3, 1) + Table(2, 3), Rows(5, 3, 1)), 5, 3},
      {"core 4-bit", BmpFile(CoreHeader(5, 3, 4) + Table(16, 3), Rows(5, 3, 4)), 5, 3},
      {"core 8-bit", BmpFile(CoreHeader(5, 3, 8) + Table(256, 3), Rows(5, 3, 8)), 5, 3},
      {"core 24-bit", BmpFile(CoreHeader(5, 3, 24), Rows(5, 3, 24)), 5, 3},
      {"1-bit", BmpFile(InfoHeader(40, 5, 3, 1) + Table(2), Rows(5, 3, 1)), 5, 3},
      {"4-bit, 3 colours", BmpFile(InfoHeader(40, 5, 3, 4, BI_RGB, 0, 3) + Table(3),
                                   Rows(5, 3, 4)), 5, 3},
      {"8-bit top-down", BmpFile(InfoHeader(40, 5, -3, 8) + Table(256), Rows(5, 3, 8)), 5, 3},
      {"16-bit", BmpFile(InfoHeader(40, 5, 3, 16), Rows(5, 3, 16)), 5, 3},
      {"16-bit fields", BmpFile(InfoHeader(40, 5, 3, 16, BI_BITFIELDS) + Dword(masks565[0]) +
                                    Dword(masks565[1]) + Dword(masks565[2]),
                                Rows(5, 3, 16)), 5, 3},
      {"24-bit", BmpFile(InfoHeader(40, 5, 3, 24), Rows(5, 3, 24)), 5, 3},
      {"24-bit with a colour table", BmpFile(InfoHeader(40, 5, 3, 24, BI_RGB, 0, 2) + Table(2),
                                             Rows(5, 3, 24)), 5, 3},
      {"32-bit top-down", BmpFile(InfoHeader(40, 5, -3, 32), Rows(5, 3, 32)), 5, 3},
      {"v4 16-bit fields", BmpFile(InfoHeader(108, 5, 3, 16, BI_BITFIELDS, 0, 0, masks565),
                                   Rows(5, 3, 16)), 5, 3},
      {"v5 8-bit", BmpFile(InfoHeader(124, 5, 3, 8, BI_RGB, 0, 1) + Table(1), Rows(5, 3, 8)),
       5, 3},
      {"run-length 8", BmpFile(InfoHeader(40, 5, 3, 8, BI_RLE8, (uint32_t)rle8.size(), 1) +
                                   Table(1), rle8), 5, 3},
      {"run-length 4", BmpFile(InfoHeader(40, 5, 3, 4, BI_RLE4, (uint32_t)rle4.size(), 1) +
                                   Table(1), rle4), 5, 3},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Put(row.file);
    ASSERT_EQ(LoadBackgroundBitmap("setup.bmp"), 1);
    EXPECT_TRUE(FileIsClosed());
    EXPECT_EQ(BackgroundPicture.Width, row.width);
    EXPECT_EQ(BackgroundPicture.Height, row.height);
    ASSERT_NE(BackgroundPicture.FileImage, nullptr);
    EXPECT_EQ(memcmp(BackgroundPicture.FileImage, row.file.data(), row.file.size()), 0);
    EXPECT_EQ((const BYTE *)BackgroundPicture.Info, BackgroundPicture.FileImage + 14);
    uint32_t offset;
    memcpy(&offset, row.file.data() + 10, 4);
    EXPECT_EQ(BackgroundPicture.Pixels, BackgroundPicture.FileImage + offset);

    // Drawn whole, centred at (1, 1) in a client area of 7 x 5.
    winsim::Surface surface;
    surface.Resize(7, 5, kMarker);
    winsim::Region all;
    all.rects.push_back({0, 0, 7, 5});
    HDC dc = winsim::CreateSurfaceDC(&surface, POINT{0, 0}, all);
    EXPECT_EQ(DrawBackgroundBitmap(dc, 7, 5), 3);
    winsim::DeleteSurfaceDC(dc);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 7; x++) {
        bool inside = x >= 1 && x < 6 && y >= 1 && y < 4;
        if (inside) EXPECT_NE(surface.At(x, y), kMarker) << x << "," << y;
        else EXPECT_EQ(surface.At(x, y), kMarker) << x << "," << y;
      }
    Forget();
  }
}

TEST_F(BitmapTest, SizesAreReadAsTheirHeaderKindStoresThem) {
  // A core header's 16-bit width is unsigned.
  Put(BmpFile(CoreHeader(65535, 1, 1) + Table(2, 3), Rows(65535, 1, 1)));
  ASSERT_EQ(LoadBackgroundBitmap("setup.bmp"), 1);
  EXPECT_EQ(BackgroundPicture.Width, 65535);
  EXPECT_EQ(BackgroundPicture.Height, 1u);
  Forget();

  // A stored height of -200: 200 rows, top row first, drawn upright. The
  // top row has colour 1 (blue), the others colour 0 (red).
  std::string table = Dword(0xFF0000) + Dword(0x0000FF);
  std::string rows = Rows(2, 200, 8);
  rows[0] = rows[1] = 1;
  Put(BmpFile(InfoHeader(40, 2, -200, 8, BI_RGB, 0, 2) + table, rows));
  ASSERT_EQ(LoadBackgroundBitmap("setup.bmp"), 1);
  EXPECT_EQ(BackgroundPicture.Width, 2);
  EXPECT_EQ(BackgroundPicture.Height, 200u);
  winsim::Surface surface;
  surface.Resize(2, 200, kMarker);
  winsim::Region all;
  all.rects.push_back({0, 0, 2, 200});
  HDC dc = winsim::CreateSurfaceDC(&surface, POINT{0, 0}, all);
  EXPECT_EQ(DrawBackgroundBitmap(dc, 2, 200), 200);
  winsim::DeleteSurfaceDC(dc);
  EXPECT_EQ(surface.At(0, 0), 0x0000FFu);
  EXPECT_EQ(surface.At(1, 0), 0x0000FFu);
  EXPECT_EQ(surface.At(0, 1), 0xFF0000u);
  EXPECT_EQ(surface.At(1, 199), 0xFF0000u);
}

// The colour of picture pixel (x, y) in the placement pictures: it names
// its own position, so each surface pixel tells where the picture lies.
uint32_t PositionColor(int x, int y) {
  return (uint32_t)(x & 0xFF) << 16 | (uint32_t)(y & 0xFF) << 8 |
         (uint32_t)(((x >> 8) & 0xF) | ((y >> 8) & 0xF) << 4);
}

TEST_F(BitmapTest, ThePictureIsCentredWithTheOddPixelRightAndBelow) {
  const struct {
    const char *name;
    int width, height, client_width, client_height;
    int x, y;
  } rows[] = {
      {"100 x 100 in 640 x 480", 100, 100, 640, 480, 270, 190},
      {"3 wider than the client", 643, 100, 640, 480, -1, 190},
      {"1 wider than the client", 641, 100, 640, 480, 0, 190},
      {"odd differences, smaller", 101, 102, 640, 481, 269, 189},
      {"odd differences, larger", 645, 487, 640, 480, -2, -3},
      {"larger in both directions", 700, 520, 640, 480, -30, -20},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::string pixels = Rows(row.width, row.height, 24);
    size_t stride = pixels.size() / row.height;
    for (int y = 0; y < row.height; y++)
      for (int x = 0; x < row.width; x++) {
        uint32_t c = PositionColor(x, y);
        char *p = &pixels[(size_t)(row.height - 1 - y) * stride + (size_t)x * 3];
        p[0] = (char)c, p[1] = (char)(c >> 8), p[2] = (char)(c >> 16);
      }
    Put(BmpFile(InfoHeader(40, row.width, row.height, 24), pixels));
    ASSERT_EQ(LoadBackgroundBitmap("setup.bmp"), 1);

    winsim::Surface surface;
    surface.Resize(row.client_width, row.client_height, kMarker);
    winsim::Region all;
    all.rects.push_back({0, 0, row.client_width, row.client_height});
    HDC dc = winsim::CreateSurfaceDC(&surface, POINT{0, 0}, all);
    EXPECT_EQ(DrawBackgroundBitmap(dc, row.client_width, row.client_height), row.height);
    winsim::DeleteSurfaceDC(dc);
    for (int sy = 0; sy < row.client_height; sy++)
      for (int sx = 0; sx < row.client_width; sx++) {
        int px = sx - row.x, py = sy - row.y;
        bool inside = px >= 0 && py >= 0 && px < row.width && py < row.height;
        ASSERT_EQ(surface.At(sx, sy), inside ? PositionColor(px, py) : kMarker)
            << sx << "," << sy;
      }
    Forget();
  }
}

}  // namespace
