// Fonts and text: fontconfig picks the face a LOGFONTA asks for, FreeType
// renders it. Text is drawn monochrome (no smoothing), as on the screens of
// the time, so every pixel of a glyph is exactly the text colour.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "core/codepage.h"
#include "core/hot.h"
#include "gdi/gdi_internal.h"
#include "winsim/kernel.h"

namespace winsim {
namespace gdi {
namespace {

// The cell height of a request that asks for none (lfHeight 0), and the
// largest cell rendered: bigger requests are drawn at this size.
const int kDefaultCell = 16;
const int kLargestCell = 1024;

// The faces a Windows NT machine has that fontconfig does not know by
// name, with the family that takes their place. Other names (Times New
// Roman, Arial, Courier New...) go to fontconfig as they are: its metric
// aliases send them to the compatible Liberation faces.
struct FaceAlias {
  const char *windows;
  const char *family;
};
const FaceAlias kAliases[] = {
    {"", "Liberation Sans"},
    {"System", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"MS Shell Dlg", "Liberation Sans"},
    {"MS Shell Dlg 2", "Liberation Sans"},
    {"Helv", "Liberation Sans"},
    {"Small Fonts", "Liberation Sans"},
    {"MS Serif", "Liberation Serif"},
    {"Tms Rmn", "Liberation Serif"},
    {"Courier", "Liberation Mono"},
    {"Fixedsys", "Liberation Mono"},
    {"Terminal", "Liberation Mono"},
};

FT_Library Library() {
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0) made = nullptr;
    return made;
  }();
  return library;
}

bool Bold(LONG weight) { return weight >= 600; }

std::string FcText(FcPattern *pattern, const char *object) {
  FcChar8 *value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr)
    return std::string();
  return std::string((const char *)value);
}

// Asks fontconfig for the face; fills the font's names and its file.
bool Resolve(Font *font, int *face_index) {
  // fontconfig is set up once and released when the process ends, so that
  // its configuration does not show as a leak.
  static bool ready = [] {
    if (!FcInit()) return false;
    atexit([] { FcFini(); });
    return true;
  }();
  if (!ready) return false;
  const LOGFONTA &request = font->request;
  const char *family = request.lfFaceName;
  for (const FaceAlias &alias : kAliases)
    if (strcasecmp(alias.windows, request.lfFaceName) == 0) family = alias.family;
  FcPattern *pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)family);
  FcPatternAddInteger(pattern, FC_WEIGHT,
                      Bold(request.lfWeight) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT,
                      request.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  font->file = FcText(match, FC_FILE);
  font->family = FcText(match, FC_FAMILY);
  font->style = FcText(match, FC_STYLE);
  int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(match, FC_SLANT, 0, &slant);
  FcPatternDestroy(match);
  *face_index = index;
  // When the family has no face of the weight or slant asked for, the
  // face found is emboldened or slanted, as the font mapper simulates them.
  font->embolden = Bold(request.lfWeight) && weight < FC_WEIGHT_DEMIBOLD;
  font->slant = request.lfItalic && slant == FC_SLANT_ROMAN;
  font->bold = Bold(request.lfWeight) || weight >= FC_WEIGHT_DEMIBOLD;
  font->italic = request.lfItalic || slant != FC_SLANT_ROMAN;
  return !font->file.empty();
}

bool LoadGlyph(Font *font, unsigned char code) {
  Glyph &glyph = font->glyphs[code];
  if (glyph.loaded) return true;
  glyph.loaded = true;
  FT_Face face = (FT_Face)font->face;
  FT_ULong character = AnsiToWide(code);  // unassigned positions stay as they are
  FT_UInt index = FT_Get_Char_Index(face, character);
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return false;
  if (font->embolden) FT_GlyphSlot_Embolden(face->glyph);
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap &bitmap = face->glyph->bitmap;
  glyph.advance = (int)((face->glyph->advance.x + 32) >> 6);
  glyph.left = face->glyph->bitmap_left;
  glyph.top = face->glyph->bitmap_top;
  glyph.width = (int)bitmap.width;
  glyph.height = (int)bitmap.rows;
  glyph.pitch = (int)((bitmap.width + 7) / 8);
  glyph.offset = font->bitmaps.size();
  // The monochrome renderer gives rows top to bottom; anything else shows
  // as a blank glyph that still advances the pen.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.pitch < glyph.pitch) {
    glyph.width = glyph.height = 0;
    return true;
  }
  font->bitmaps.resize(glyph.offset + (size_t)glyph.pitch * (size_t)glyph.height);
  for (int row = 0; row < glyph.height; row++) {
    const unsigned char *from = bitmap.buffer + (ptrdiff_t)row * bitmap.pitch;
    memcpy(&font->bitmaps[glyph.offset + (size_t)row * glyph.pitch], from, (size_t)glyph.pitch);
  }
  return true;
}

struct SystemFont {
  int height;
  bool bold;
  Font *font;
};
std::vector<SystemFont> &SystemFonts() {
  static std::vector<SystemFont> *fonts = new std::vector<SystemFont>();
  return *fonts;
}

Font *SystemTextFont(int height, bool bold) {
  for (const SystemFont &known : SystemFonts())
    if (known.height == height && known.bold == bold) return known.font;
  Font *font = new Font();
  font->request.lfHeight = height;
  font->request.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  strncpy(font->request.lfFaceName, "MS Sans Serif", LF_FACESIZE - 1);
  SystemFonts().push_back({height, bold, font});
  return font;
}

}  // namespace

bool RealizeFont(Font *font) {
  if (font->realized) return !font->failed;
  font->realized = true;
  font->failed = true;
  int face_index = 0;
  FT_Library library = Library();
  if (library == nullptr || !Resolve(font, &face_index)) return false;
  FT_Face face = nullptr;
  if (FT_New_Face(library, font->file.c_str(), face_index, &face) != 0) return false;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    FT_Done_Face(face);
    return false;
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  // The cell is the face's Windows ascent plus descent (its OS/2 table),
  // as the font mapper measures it. lfHeight > 0 asks for the cell height,
  // lfHeight < 0 for the em height (character height without internal
  // leading).
  int64_t above = face->ascender, below = -face->descender;
  const TT_OS2 *os2 = (const TT_OS2 *)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
    above = os2->usWinAscent;
    below = os2->usWinDescent;
  }
  if (above + below <= 0) {
    above = face->units_per_EM;
    below = 0;
  }
  int64_t requested = font->request.lfHeight;
  int64_t em;  // 26.6 pixels
  if (requested == 0) requested = kDefaultCell;
  if (requested > 0) {
    int64_t cell = std::min<int64_t>(requested, kLargestCell);
    em = cell * face->units_per_EM * 64 / (above + below);
    font->ascent = (int)((above * cell * 2 + (above + below)) / (2 * (above + below)));
    font->descent = (int)cell - font->ascent;
  } else {
    int64_t pixels = std::min<int64_t>(-requested, kLargestCell);
    em = pixels * 64;
    font->ascent = (int)((above * pixels * 2 + face->units_per_EM) / (2 * face->units_per_EM));
    font->descent = (int)((below * pixels * 2 + face->units_per_EM) / (2 * face->units_per_EM));
  }
  if (em < 64) em = 64;
  if (FT_Set_Char_Size(face, 0, (FT_F26Dot6)em, 72, 72) != 0) {
    FT_Done_Face(face);
    return false;
  }
  if (font->slant) {
    FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
    FT_Set_Transform(face, &shear, nullptr);
  }
  font->face = face;
  font->failed = false;
  return true;
}

void DestroyFont(Font *font) {
  if (font == nullptr) return;
  if (font->face != nullptr) FT_Done_Face((FT_Face)font->face);
  delete font;
}

int64_t TextWidth(Font *font, const char *text, size_t count, const INT *spacing) {
  int64_t width = 0;
  for (size_t i = 0; i < count; i++) {
    if (spacing != nullptr) {
      width += spacing[i];
    } else if (LoadGlyph(font, (unsigned char)text[i])) {
      width += font->glyphs[(unsigned char)text[i]].advance;
    }
  }
  return width;
}

void DrawGlyphs(Surface *surface, const Region *clip, const RECT *limit, Font *font, int x,
                int y, const char *text, size_t count, const INT *spacing, uint32_t pixel) {
  RECT bounds = {0, 0, surface->width, surface->height};
  if (limit != nullptr && !IntersectRects(bounds, *limit, &bounds)) return;
  int64_t pen = x;
  int64_t baseline = (int64_t)y + font->ascent;
  for (size_t i = 0; i < count; i++) {
    unsigned char code = (unsigned char)text[i];
    bool loaded = LoadGlyph(font, code);
    const Glyph &glyph = font->glyphs[code];
    int64_t left = pen + glyph.left, top = baseline - glyph.top;
    pen += spacing != nullptr ? spacing[i] : (loaded ? glyph.advance : 0);
    if (!loaded || glyph.width == 0 || glyph.height == 0) continue;
    if (left >= bounds.right || top >= bounds.bottom || left + glyph.width <= bounds.left ||
        top + glyph.height <= bounds.top)
      continue;
    RECT box = {(LONG)std::max<int64_t>(left, bounds.left),
                (LONG)std::max<int64_t>(top, bounds.top),
                (LONG)std::min<int64_t>(left + glyph.width, bounds.right),
                (LONG)std::min<int64_t>(top + glyph.height, bounds.bottom)};
    const uint8_t *bits = font->bitmaps.data() + glyph.offset;
    auto draw = [&](const RECT &part) {
      for (LONG py = part.top; py < part.bottom; py++) {
        const uint8_t *row = bits + (size_t)(py - top) * (size_t)glyph.pitch;
        uint32_t *out = &surface->pixels[(size_t)py * (size_t)surface->width];
        for (LONG px = part.left; px < part.right; px++) {
          int64_t gx = px - left;
          if (row[gx >> 3] & (0x80 >> (gx & 7))) out[px] = pixel;
        }
      }
    };
    if (clip == nullptr) {
      draw(box);
      continue;
    }
    for (const RECT &c : clip->rects) {
      RECT part;
      if (IntersectRects(box, c, &part)) draw(part);
    }
  }
}

bool DescribeFont(HFONT handle, FontDescription *out) {
  std::lock_guard<std::mutex> hold(GdiLock());
  Slot *slot = Lookup(handle, Kind::Font);
  if (slot == nullptr || !RealizeFont(slot->font)) return false;
  const Font &font = *slot->font;
  out->family = font.family;
  out->style = font.style;
  out->file = font.file;
  out->bold = font.bold;
  out->italic = font.italic;
  out->ascent = font.ascent;
  out->descent = font.descent;
  return true;
}

}  // namespace gdi

int DrawSystemText(Surface *surface, const Region *clip, int x, int y, const char *text,
                   int height, bool bold, uint32_t color) {
  if (text == nullptr) return 0;
  std::lock_guard<std::mutex> hold(gdi::GdiLock());
  gdi::Font *font = gdi::SystemTextFont(height, bold);
  if (!gdi::RealizeFont(font)) return 0;
  size_t count = strlen(text);
  int64_t width = gdi::TextWidth(font, text, count, nullptr);
  if (surface != nullptr)
    gdi::DrawGlyphs(surface, clip, nullptr, font, x, y, text, count, nullptr, color);
  return (int)std::min<int64_t>(width, INT32_MAX);
}

}  // namespace winsim

using namespace winsim;
using namespace winsim::gdi;

WINSIM_HOT
BOOL WINAPI ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT *rect, LPCSTR text,
                        UINT count, const INT *spacing) {
  std::lock_guard<std::mutex> hold(GdiLock());
  DeviceContext *dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count > 0 && text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Nothing can show through an empty clip (a paint with nothing invalid).
  if (dc->clip.Empty()) return TRUE;
  RECT limit = {};
  bool limited = false;
  if (rect != nullptr) {
    limit = ToSurface(*dc, *rect);
    limited = (options & ETO_CLIPPED) != 0;
    // The rectangle is filled only when one is given: without a rectangle
    // ETO_OPAQUE has nothing to fill, and the background mode alone decides
    // whether the text's cells are filled.
    if (options & ETO_OPAQUE)
      FillSurface(dc->surface, &dc->clip, nullptr, limit, PixelFromColor(dc->bk_color));
  }
  Font *font = SelectedFont(*dc);
  if (count == 0 || font == nullptr || !RealizeFont(font)) return TRUE;
  int64_t sx = (int64_t)x + dc->origin.x, sy = (int64_t)y + dc->origin.y;
  if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) return TRUE;
  if (dc->bk_mode == OPAQUE) {
    int64_t width = TextWidth(font, text, count, spacing);
    int64_t right = std::min<int64_t>(sx + width, INT32_MAX);
    int64_t bottom = std::min<int64_t>(sy + font->ascent + font->descent, INT32_MAX);
    RECT cells = {(LONG)sx, (LONG)sy, (LONG)right, (LONG)bottom};
    FillSurface(dc->surface, &dc->clip, limited ? &limit : nullptr, cells,
                PixelFromColor(dc->bk_color));
  }
  DrawGlyphs(dc->surface, &dc->clip, limited ? &limit : nullptr, font, (int)sx, (int)sy, text,
             count, spacing, PixelFromColor(dc->text_color));
  return TRUE;
}
