// Fonts and text: the face a request resolves to, the cell height it asks
// for, and what ExtTextOutA fills and draws in each background mode.
#include <string.h>

#include <string>

#include "gdi/gdi_internal.h"
#include "gdi_fixture.h"

namespace {

using gditest::kMarker;
using gditest::RegionOf;

HFONT MakeFont(const char *face, LONG height, LONG weight = FW_NORMAL, BYTE italic = 0) {
  LOGFONTA request = {};
  request.lfHeight = height;
  request.lfWeight = weight;
  request.lfItalic = italic;
  request.lfQuality = PROOF_QUALITY;
  strncpy(request.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&request);
}

TEST(FontTest, RequestsResolveToMetricCompatibleFacesOfTheWeightAndSlantAsked) {
  const struct {
    const char *face;
    LONG weight;
    BYTE italic;
    const char *family;
    const char *style;
  } rows[] = {
      {"Times New Roman", FW_NORMAL, 0, "Liberation Serif", "Regular"},
      {"Times New Roman", 590, 0, "Liberation Serif", "Regular"},
      {"Times New Roman", 724, 1, "Liberation Serif", "Bold Italic"},
      {"Times New Roman", 1700, 1, "Liberation Serif", "Bold Italic"},  // above 1000
      {"Times New Roman", -60, 0, "Liberation Serif", "Regular"},       // below 0
      {"Times New Roman", FW_DONTCARE, 1, "Liberation Serif", "Italic"},
      {"times new roman", FW_BOLD, 0, "Liberation Serif", "Bold"},
      {"MS Sans Serif", FW_NORMAL, 0, "Liberation Sans", "Regular"},
      {"MS Sans Serif", FW_BOLD, 0, "Liberation Sans", "Bold"},
      {"Arial", FW_NORMAL, 1, "Liberation Sans", "Italic"},
      {"Courier New", FW_NORMAL, 0, "Liberation Mono", "Regular"},
      {"", FW_NORMAL, 0, "Liberation Sans", "Regular"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.face) + " " + std::to_string(row.weight) +
                 (row.italic ? " italic" : ""));
    HFONT font = MakeFont(row.face, 20, row.weight, row.italic);
    winsim::gdi::FontDescription d;
    ASSERT_TRUE(winsim::gdi::DescribeFont(font, &d));
    EXPECT_EQ(d.family, row.family);
    EXPECT_EQ(d.style, row.style);
    EXPECT_EQ(d.bold, strstr(row.style, "Bold") != nullptr);
    EXPECT_EQ(d.italic, strstr(row.style, "Italic") != nullptr);
    DeleteObject(font);
  }
}

TEST(FontTest, APositiveHeightIsTheCellANegativeOneTheCharacterHeight) {
  for (LONG height : {13, 20, 49, 50}) {
    SCOPED_TRACE(height);
    HFONT font = MakeFont("Times New Roman", height, 724, 1);
    winsim::gdi::FontDescription d;
    ASSERT_TRUE(winsim::gdi::DescribeFont(font, &d));
    EXPECT_EQ(d.ascent + d.descent, height);
    EXPECT_GT(d.descent, 0);
    DeleteObject(font);
  }
  // The em of -40 leaves room for internal leading: the cell is taller.
  HFONT em = MakeFont("Times New Roman", -40);
  winsim::gdi::FontDescription d;
  ASSERT_TRUE(winsim::gdi::DescribeFont(em, &d));
  EXPECT_GT(d.ascent + d.descent, 40);
  EXPECT_LT(d.ascent + d.descent, 48);
  DeleteObject(em);
  // No height asked: a default cell of 16.
  HFONT none = MakeFont("Times New Roman", 0);
  ASSERT_TRUE(winsim::gdi::DescribeFont(none, &d));
  EXPECT_EQ(d.ascent + d.descent, 16);
  DeleteObject(none);
}

class TextTest : public gditest::SurfaceTest {
 protected:
  const uint32_t kBack = 0x00FF00;  // SetBkColor(RGB(0, 255, 0))
  const uint32_t kInk = 0x0000FF;   // SetTextColor(RGB(0, 0, 255))

  void Prepare(HFONT font) {
    SelectObject(dc_, font);
    SetBkColor(dc_, RGB(0, 255, 0));
    SetTextColor(dc_, RGB(0, 0, 255));
  }
  // The bounding box of the pixels of PIXEL; false when there are none.
  bool Box(uint32_t pixel, RECT *box) const {
    *box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < surface_.height; y++)
      for (int x = 0; x < surface_.width; x++)
        if (At(x, y) == pixel) {
          box->left = std::min<LONG>(box->left, x);
          box->top = std::min<LONG>(box->top, y);
          box->right = std::max<LONG>(box->right, x + 1);
          box->bottom = std::max<LONG>(box->bottom, y + 1);
        }
    return box->left < box->right;
  }
  std::vector<bool> InkMask() const {
    std::vector<bool> mask;
    for (uint32_t p : surface_.pixels) mask.push_back(p == kInk);
    return mask;
  }
};

TEST_F(TextTest, OpaqueModeFillsTheCellsWhileTransparentModeDrawsTheGlyphsAlone) {
  for (LONG height : {13, 20, 49}) {
    SCOPED_TRACE(height);
    HFONT font = MakeFont("Times New Roman", height);
    // "d" reaches up near the top of the cell, "g" and "j" down to its
    // bottom. (Accented capitals may rise above the cell at small sizes.)
    const char *text = "Hdgj Hy";
    Make(300, 100);
    Prepare(font);
    ASSERT_TRUE(ExtTextOutA(dc_, 7, 5, 0, nullptr, text, 7, nullptr));
    RECT cells, ink;
    ASSERT_TRUE(Box(kBack, &cells));
    ASSERT_TRUE(Box(kInk, &ink));
    EXPECT_EQ(cells.left, 7);
    EXPECT_EQ(cells.top, 5);
    EXPECT_EQ(cells.bottom - cells.top, height) << "the cell is as tall as asked";
    // Inside the cells every pixel is filled or inked; outside nothing is.
    int filled = 0;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 300; x++) {
        uint32_t p = At(x, y);
        if (gditest::InRect(cells, x, y)) {
          ASSERT_TRUE(p == kBack || p == kInk) << x << "," << y;
          filled++;
        } else {
          ASSERT_EQ(p, kMarker) << x << "," << y;
        }
      }
    // The glyphs use the cell from near its top to near its bottom.
    EXPECT_LE(ink.top - cells.top, height / 4 + 1);
    EXPECT_LE(cells.bottom - ink.bottom, height / 8 + 1);
    std::vector<bool> opaque_ink = InkMask();

    Make(300, 100);
    Prepare(font);
    EXPECT_EQ(SetBkMode(dc_, TRANSPARENT), OPAQUE);
    ASSERT_TRUE(ExtTextOutA(dc_, 7, 5, 0, nullptr, text, 7, nullptr));
    EXPECT_EQ(Count(kBack), 0);
    EXPECT_EQ(Count(kMarker) + Count(kInk), 300 * 100);
    EXPECT_TRUE(InkMask() == opaque_ink) << "the same glyph pixels in both modes";
    DeleteObject(font);
  }
}

TEST_F(TextTest, TheOpaqueOptionFillsTheRectangleGivenAndOnlyThatOne) {
  HFONT font = MakeFont("MS Sans Serif", 16);
  // With a rectangle: filled with the background colour in either mode.
  Make(120, 40);
  Prepare(font);
  SetBkMode(dc_, TRANSPARENT);
  RECT rect = {2, 3, 90, 30};
  ASSERT_TRUE(ExtTextOutA(dc_, 10, 8, ETO_OPAQUE, &rect, "Modem", 5, nullptr));
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 120; x++) {
      uint32_t p = At(x, y);
      if (gditest::InRect(rect, x, y)) ASSERT_TRUE(p == kBack || p == kInk) << x << "," << y;
      else ASSERT_EQ(p, kMarker) << x << "," << y;
    }
  EXPECT_GT(Count(kInk), 30);

  // Without a rectangle there is nothing to fill: transparent text stays
  // glyphs alone, opaque text fills its cells as without the option.
  Make(120, 40);
  Prepare(font);
  SetBkMode(dc_, TRANSPARENT);
  ASSERT_TRUE(ExtTextOutA(dc_, 10, 8, ETO_OPAQUE, nullptr, "Modem", 5, nullptr));
  EXPECT_EQ(Count(kBack), 0);
  EXPECT_GT(Count(kInk), 30);
  std::vector<bool> with_option = InkMask();
  Make(120, 40);
  Prepare(font);
  ASSERT_TRUE(ExtTextOutA(dc_, 10, 8, ETO_OPAQUE, nullptr, "Modem", 5, nullptr));
  RECT cells;
  ASSERT_TRUE(Box(kBack, &cells));
  EXPECT_EQ(cells.top, 8);
  EXPECT_EQ(cells.bottom, 8 + 16);
  EXPECT_TRUE(InkMask() == with_option);
  DeleteObject(font);
}

TEST_F(TextTest, TheClippedOptionKeepsTheTextInsideTheRectangle) {
  HFONT font = MakeFont("MS Sans Serif", 20);
  Make(120, 40);
  Prepare(font);
  RECT rect = {15, 0, 40, 15};
  ASSERT_TRUE(ExtTextOutA(dc_, 10, 5, ETO_CLIPPED, &rect, "WWWW", 4, nullptr));
  RECT ink, cells;
  ASSERT_TRUE(Box(kInk, &ink));
  ASSERT_TRUE(Box(kBack, &cells));
  EXPECT_EQ(cells.left, 15);
  EXPECT_EQ(cells.top, 5);
  EXPECT_EQ(cells.right, 40);
  EXPECT_EQ(cells.bottom, 15);
  EXPECT_GE(ink.left, 15);
  EXPECT_LE(ink.right, 40);
  EXPECT_LE(ink.bottom, 15);
  DeleteObject(font);
}

TEST_F(TextTest, TheCountIsHonouredExactly) {
  HFONT font = MakeFont("Times New Roman", 24);
  Make(200, 40);
  Prepare(font);
  const char text[5] = {'H', 'e', 'l', 'l', 'o'};  // no terminator
  ASSERT_TRUE(ExtTextOutA(dc_, 3, 3, 0, nullptr, text, 5, nullptr));
  std::vector<uint32_t> counted = surface_.pixels;
  Make(200, 40);
  Prepare(font);
  ASSERT_TRUE(ExtTextOutA(dc_, 3, 3, 0, nullptr, "Hello, World", 5, nullptr));
  EXPECT_TRUE(surface_.pixels == counted);

  Make(200, 40);
  Prepare(font);
  EXPECT_TRUE(ExtTextOutA(dc_, 3, 3, 0, nullptr, "Hello", 0, nullptr));
  EXPECT_EQ(Count(kMarker), 200 * 40) << "no characters, no cells";
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(ExtTextOutA(dc_, 3, 3, 0, nullptr, nullptr, 3, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ExtTextOutA(nullptr, 3, 3, 0, nullptr, "Hello", 5, nullptr));
  DeleteObject(font);
}

TEST_F(TextTest, TextFollowsTheOriginAndTheClipRegion) {
  HFONT font = MakeFont("MS Sans Serif", 16);
  RECT clip = {0, 0, 30, 50};
  MakeWith(100, 50, POINT{10, 20}, RegionOf({clip}));
  Prepare(font);
  ASSERT_TRUE(ExtTextOutA(dc_, 0, 0, 0, nullptr, "Modem Modem", 11, nullptr));
  RECT cells;
  ASSERT_TRUE(Box(kBack, &cells));
  EXPECT_EQ(cells.left, 10);
  EXPECT_EQ(cells.top, 20);
  EXPECT_EQ(cells.right, 30) << "cut at the clip region";
  EXPECT_EQ(cells.bottom, 36);
  DeleteObject(font);
}

TEST_F(TextTest, TheDefaultFontDrawsText) {
  Make(100, 30);
  ASSERT_TRUE(ExtTextOutA(dc_, 0, 0, 0, nullptr, "OK", 2, nullptr));
  EXPECT_GT(Count(0x000000), 10) << "black text";
  RECT cells;
  SetBkColor(dc_, RGB(0, 255, 0));
  ASSERT_TRUE(ExtTextOutA(dc_, 0, 0, 0, nullptr, "OK", 2, nullptr));
  ASSERT_TRUE(Box(kBack, &cells));
  EXPECT_EQ(cells.bottom, 16);
}

TEST_F(TextTest, SystemTextMeasuresWhatItDraws) {
  int regular = winsim::DrawSystemText(nullptr, nullptr, 0, 0, "Modem Install Error", 13,
                                       false, 0);
  int bold = winsim::DrawSystemText(nullptr, nullptr, 0, 0, "Modem Install Error", 13, true, 0);
  EXPECT_GT(regular, 60);
  EXPECT_LT(regular, 160);
  EXPECT_GT(bold, regular);
  EXPECT_EQ(winsim::DrawSystemText(nullptr, nullptr, 0, 0, "", 13, false, 0), 0);

  Make(200, 30);
  EXPECT_EQ(winsim::DrawSystemText(&surface_, nullptr, 4, 2, "Modem Install Error", 13, false,
                                   0x112233),
            regular);
  RECT ink;
  ASSERT_TRUE(Box(0x112233, &ink));
  EXPECT_GE(ink.left, 4);
  EXPECT_LE(ink.right, 4 + regular);
  EXPECT_GE(ink.top, 2);
  EXPECT_LE(ink.bottom, 2 + 13);
  EXPECT_EQ(Count(0x112233) + Count(kMarker), 200 * 30);

  // Clipped to the region given.
  Make(200, 30);
  winsim::Region clip = RegionOf({{0, 0, 20, 30}});
  winsim::DrawSystemText(&surface_, &clip, 4, 2, "Modem Install Error", 13, false, 0x112233);
  ASSERT_TRUE(Box(0x112233, &ink));
  EXPECT_LE(ink.right, 20);
}

}  // namespace
