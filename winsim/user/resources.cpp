// The resource reader: the program's compiled .res (a sequence of
// RESOURCEHEADER entries, each DWORD-aligned, the first an empty entry),
// string tables, dialog templates and icon groups, and the system icons.
// Every length is checked against the bytes given; damage reads as absent.
#include "user/resources.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/codepage.h"
#include "core/module.h"
#include "winsim/kernel.h"
#include "winsim/user.h"

namespace winsim {

namespace {

const WORD kLangEnglishUS = 1033;

// A character the code page lacks becomes '?', as the system's own
// conversion makes it.
char AnsiChar(WCHAR c) {
  char byte = '?';
  return WideToAnsi(c, &byte) ? byte : '?';
}

// Little-endian reads within [data, data + size); every read is checked.
class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  size_t pos() const { return pos_; }
  size_t left() const { return size_ - pos_; }
  bool Word(WORD *value) {
    if (left() < 2) return false;
    *value = (WORD)(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool Short(short *value) {
    WORD w;
    if (!Word(&w)) return false;
    *value = (short)w;
    return true;
  }
  bool Dword(DWORD *value) {
    if (left() < 4) return false;
    *value = (DWORD)data_[pos_] | (DWORD)data_[pos_ + 1] << 8 | (DWORD)data_[pos_ + 2] << 16 |
             (DWORD)data_[pos_ + 3] << 24;
    pos_ += 4;
    return true;
  }
  bool Skip(size_t count) {
    if (left() < count) return false;
    pos_ += count;
    return true;
  }
  // Aligns to the next DWORD boundary counted from the start of the data.
  bool AlignDword() { return Skip((4 - pos_ % 4) % 4); }
  // A zero-terminated UTF-16 string, converted to the ANSI code page.
  bool String(std::string *text) {
    text->clear();
    std::vector<WCHAR> wide;
    for (;;) {
      WORD c;
      if (!Word(&c)) return false;
      if (c == 0) break;
      wide.push_back(c);
    }
    *text = AnsiFromWide(wide.data(), wide.size());
    return true;
  }
  // The name-or-ordinal field of resource headers and dialog templates:
  // 0xFFFF and a WORD ordinal, or a string (empty when the first WORD is 0).
  bool NameOrOrdinal(int *ordinal, std::string *name) {
    size_t start = pos_;
    WORD first;
    if (!Word(&first)) return false;
    if (first == 0xFFFF) {
      WORD value;
      if (!Word(&value)) return false;
      *ordinal = value;
      name->clear();
      return true;
    }
    pos_ = start;
    *ordinal = -1;
    return String(name);
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

const char *PredefinedClass(int atom) {
  switch (atom) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: return nullptr;
  }
}

}  // namespace

std::string AnsiFromWide(const WCHAR *text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; i++) out.push_back(AnsiChar(text[i]));
  return out;
}

// ---------------------------------------------------------------------------
// Finding a resource

bool FindResourceInImage(const uint8_t *image, size_t image_size, int type, int id,
                         const uint8_t **data, size_t *size, DWORD *error) {
  bool any_entry = false, type_seen = false, found = false;
  const uint8_t *best_data = nullptr;
  size_t best_size = 0;
  WORD best_language = 0;
  size_t pos = 0;
  while (image && image_size - pos >= 8) {
    Reader entry(image + pos, image_size - pos);
    DWORD data_size = 0, header_size = 0;
    entry.Dword(&data_size);
    entry.Dword(&header_size);
    if (header_size < 32 || header_size > entry.left() + 8 ||
        data_size > entry.left() + 8 - header_size) {
      break;  // damaged: nothing from here on can be trusted
    }
    Reader header(image + pos, header_size);
    header.Skip(8);
    int entry_type = -1, entry_id = -1;
    std::string type_name, id_name;
    DWORD data_version = 0, version = 0, characteristics = 0;
    WORD memory_flags = 0, language = 0;
    if (!header.NameOrOrdinal(&entry_type, &type_name) ||
        !header.NameOrOrdinal(&entry_id, &id_name) || !header.AlignDword() ||
        !header.Dword(&data_version) || !header.Word(&memory_flags) || !header.Word(&language) ||
        !header.Dword(&version) || !header.Dword(&characteristics)) {
      break;
    }
    if (!any_entry) {
      // A .res file opens with an empty entry of type 0 and name 0.
      if (data_size != 0 || entry_type != 0 || entry_id != 0) break;
      any_entry = true;
    } else if (entry_type >= 0 && entry_type == type) {
      // Named entries (ordinal -1 here) never match a number.
      type_seen = true;
      if (entry_id >= 0 && entry_id == id && (!found || (best_language != kLangEnglishUS &&
                                        language == kLangEnglishUS))) {
        found = true;
        best_data = image + pos + header_size;
        best_size = data_size;
        best_language = language;
      }
    }
    size_t next = pos + header_size + data_size;
    next += (4 - next % 4) % 4;
    if (next > image_size) break;
    pos = next;
  }
  if (found) {
    *data = best_data;
    *size = best_size;
    return true;
  }
  *error = !any_entry  ? ERROR_RESOURCE_DATA_NOT_FOUND
           : type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND
                       : ERROR_RESOURCE_TYPE_NOT_FOUND;
  return false;
}

bool FindResourceData(HINSTANCE instance, int type, int id, const uint8_t **data, size_t *size,
                      DWORD *error) {
  const unsigned char *image = nullptr;
  size_t image_size = 0;
  // As on Windows, no instance names the executable itself.
  if (!ModuleResources(instance ? instance : MainModule(), &image, &image_size)) {
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  return FindResourceInImage(image, image_size, type, id, data, size, error);
}

// ---------------------------------------------------------------------------
// Dialog templates

bool ParseDialogTemplate(const uint8_t *data, size_t size, DialogTemplate *dialog) {
  Reader in(data, size);
  DialogTemplate result;
  WORD count = 0;
  if (!in.Dword(&result.style) || !in.Dword(&result.ex_style) || !in.Word(&count) ||
      !in.Short(&result.x) || !in.Short(&result.y) || !in.Short(&result.cx) ||
      !in.Short(&result.cy)) {
    return false;
  }
  // The extended form opens with the version 1 and the signature 0xFFFF.
  if ((result.style & 0xFFFF) == 1 && (result.style >> 16) == 0xFFFF) return false;
  int menu = -1, window_class = -1;
  std::string menu_name, class_name;
  if (!in.NameOrOrdinal(&menu, &menu_name) || !in.NameOrOrdinal(&window_class, &class_name) ||
      !in.String(&result.caption)) {
    return false;
  }
  if (result.style & DS_SETFONT) {
    WORD points;
    if (!in.Word(&points) || !in.String(&result.font_face)) return false;
    result.font_points = points;
  }
  for (WORD i = 0; i < count; i++) {
    DialogControl control;
    int class_atom = -1;
    int text_ordinal = -1;
    WORD extra = 0;
    if (!in.AlignDword() || !in.Dword(&control.style) || !in.Dword(&control.ex_style) ||
        !in.Short(&control.x) || !in.Short(&control.y) || !in.Short(&control.cx) ||
        !in.Short(&control.cy) || !in.Word(&control.id) ||
        !in.NameOrOrdinal(&class_atom, &control.class_name) ||
        !in.NameOrOrdinal(&text_ordinal, &control.text) || !in.Word(&extra) || !in.Skip(extra)) {
      return false;
    }
    if (class_atom >= 0) {
      const char *name = PredefinedClass(class_atom);
      if (!name) return false;  // no such predefined class
      control.class_name = name;
    } else {
      // Class names do not depend on case; a predefined class written out
      // (resource compilers write "BUTTON") reads as its usual name.
      for (int atom = 0x80; atom <= 0x85; atom++) {
        if (strcasecmp(control.class_name.c_str(), PredefinedClass(atom)) == 0) {
          control.class_name = PredefinedClass(atom);
        }
      }
    }
    control.text_ordinal = text_ordinal;
    result.controls.push_back(std::move(control));
  }
  *dialog = std::move(result);
  return true;
}

// ---------------------------------------------------------------------------
// Icons

const IconImage *IconData::Best(int size) const {
  const IconImage *best = nullptr;
  for (const IconImage &image : images) {
    if (!best || abs(image.width - size) < abs(best->width - size) ||
        (abs(image.width - size) == abs(best->width - size) && image.width > best->width)) {
      best = &image;
    }
  }
  return best;
}

bool DecodeIconImage(const uint8_t *data, size_t size, IconImage *image) {
  const long kMaxSide = 256;
  Reader in(data, size);
  DWORD header_size = 0, width = 0, height = 0, compression = 0, image_size = 0, x_ppm = 0,
        y_ppm = 0, colours_used = 0, colours_important = 0;
  WORD planes = 0, bits = 0;
  if (!in.Dword(&header_size) || header_size != 40 || !in.Dword(&width) || !in.Dword(&height) ||
      !in.Word(&planes) || !in.Word(&bits) || !in.Dword(&compression) || !in.Dword(&image_size) ||
      !in.Dword(&x_ppm) || !in.Dword(&y_ppm) || !in.Dword(&colours_used) ||
      !in.Dword(&colours_important)) {
    return false;
  }
  long w = (LONG)width, h2 = (LONG)height;
  if (planes != 1 || compression != 0 || w < 1 || w > kMaxSide || h2 < 2 || h2 % 2 != 0 ||
      h2 / 2 > kMaxSide) {
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  long h = h2 / 2;
  size_t table = 0;
  if (bits <= 8) {
    size_t full = (size_t)1 << bits;
    if (colours_used > full) return false;
    table = colours_used ? colours_used : full;
  } else if (colours_used > 256) {
    return false;
  } else {
    table = colours_used;  // an optional table that true-colour pixels do not use
  }
  if (in.left() < table * 4) return false;
  const uint8_t *palette = data + in.pos();
  in.Skip(table * 4);
  size_t xor_stride = ((size_t)w * bits + 31) / 32 * 4;
  size_t and_stride = ((size_t)w + 31) / 32 * 4;
  if (in.left() / (size_t)h < xor_stride + and_stride) return false;
  const uint8_t *xor_bits = data + in.pos();
  const uint8_t *and_bits = xor_bits + xor_stride * h;

  IconImage result;
  result.width = (int)w;
  result.height = (int)h;
  result.pixels.resize((size_t)w * h);
  for (long row = 0; row < h; row++) {
    // Rows are stored bottom-up.
    const uint8_t *src = xor_bits + xor_stride * (h - 1 - row);
    const uint8_t *mask = and_bits + and_stride * (h - 1 - row);
    for (long x = 0; x < w; x++) {
      uint32_t rgb = 0;
      if (bits <= 8) {
        size_t bit = (size_t)x * bits;
        unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < table) {
          const uint8_t *q = palette + index * 4;  // blue, green, red, reserved
          rgb = (uint32_t)q[2] << 16 | (uint32_t)q[1] << 8 | q[0];
        }
      } else {
        const uint8_t *p = src + (size_t)x * (bits / 8);
        rgb = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
      }
      bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
      result.pixels[(size_t)row * w + x] = (transparent ? 0u : 0xFF000000u) | rgb;
    }
  }
  *image = std::move(result);
  return true;
}

bool LoadIconFromImage(const uint8_t *image, size_t image_size, int id, IconData *icon) {
  const uint8_t *group = nullptr;
  size_t group_size = 0;
  DWORD error = 0;
  if (!FindResourceInImage(image, image_size, WINSIM_RT_GROUP_ICON, id, &group, &group_size,
                           &error)) {
    return false;
  }
  // An icon group holds a few sizes and depths of one picture; a directory
  // of more than kMaxImages is taken for damage, which also bounds what one
  // group can make us decode.
  const WORD kMaxImages = 64;
  Reader in(group, group_size);
  WORD reserved = 1, kind = 0, count = 0;
  if (!in.Word(&reserved) || !in.Word(&kind) || !in.Word(&count) || reserved != 0 || kind != 1 ||
      count == 0 || count > kMaxImages || in.left() / 14 < count) {
    return false;
  }
  IconData result;
  result.id = id;
  for (WORD i = 0; i < count; i++) {
    WORD image_id = 0;
    DWORD bytes = 0;
    // width, height, colours, reserved, planes, bit count: as the image says
    in.Skip(8);
    in.Dword(&bytes);
    in.Word(&image_id);
    const uint8_t *bits = nullptr;
    size_t bits_size = 0;
    IconImage decoded;
    if (!FindResourceInImage(image, image_size, WINSIM_RT_ICON, image_id, &bits, &bits_size,
                             &error) ||
        !DecodeIconImage(bits, bits_size, &decoded)) {
      return false;
    }
    result.images.push_back(std::move(decoded));
  }
  *icon = std::move(result);
  return true;
}

bool LoadIconData(HINSTANCE instance, int id, IconData *icon) {
  const unsigned char *image = nullptr;
  size_t image_size = 0;
  if (!ModuleResources(instance ? instance : MainModule(), &image, &image_size)) return false;
  return LoadIconFromImage(image, image_size, id, icon);
}

// ---------------------------------------------------------------------------
// System icons, drawn here in 32 x 32

namespace {

const uint32_t kClear = 0x00000000, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF,
               kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kNavy = 0xFF000080,
               kYellow = 0xFFFFFF00, kGrey = 0xFF808080;

class Canvas {
 public:
  Canvas() : pixels_(32 * 32, kClear) {}
  void Set(int x, int y, uint32_t colour) {
    if (x >= 0 && x < 32 && y >= 0 && y < 32) pixels_[y * 32 + x] = colour;
  }
  // Fills the ellipse centred on (cx, cy) with radii rx, ry; a rim of
  // RIM_WIDTH at its edge takes RIM.
  void Ellipse(double cx, double cy, double rx, double ry, uint32_t fill, uint32_t rim,
               double rim_width) {
    for (int y = 0; y < 32; y++) {
      for (int x = 0; x < 32; x++) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        double d = dx * dx + dy * dy;
        if (d > 1.0) continue;
        double inner_x = (x + 0.5 - cx) / (rx - rim_width), inner_y = (y + 0.5 - cy) / (ry - rim_width);
        Set(x, y, inner_x * inner_x + inner_y * inner_y > 1.0 ? rim : fill);
      }
    }
  }
  void Rect(int left, int top, int right, int bottom, uint32_t colour) {
    for (int y = top; y < bottom; y++)
      for (int x = left; x < right; x++) Set(x, y, colour);
  }
  // A pattern of text rows: '#' marks COLOUR, '.' the second colour, other
  // characters leave the pixel as it is.
  void Pattern(int left, int top, const char *const *rows, int count, uint32_t colour,
               uint32_t second = kBlack) {
    for (int r = 0; r < count; r++)
      for (int c = 0; rows[r][c]; c++) {
        if (rows[r][c] == '#') Set(left + c, top + r, colour);
        if (rows[r][c] == '.') Set(left + c, top + r, second);
      }
  }
  IconData Done(int idi) {
    IconData icon;
    icon.id = idi;
    IconImage image;
    image.width = image.height = 32;
    image.pixels = pixels_;
    icon.images.push_back(std::move(image));
    return icon;
  }

 private:
  std::vector<uint32_t> pixels_;
};

// A speech balloon: an ellipse with a tail down to the lower left.
void Balloon(Canvas *canvas) {
  static const char *const kTail[] = {
      ".####.",
      ".###.",
      ".##.",
      ".#.",
      "..",
  };
  canvas->Ellipse(16.5, 12.5, 14.5, 11.5, kWhite, kBlack, 1.2);
  canvas->Pattern(7, 23, kTail, 5, kWhite);
}

IconData DrawHand() {
  Canvas canvas;
  canvas.Ellipse(16.0, 16.0, 15.0, 15.0, kRed, kBlack, 1.2);
  for (int i = -1; i <= 1; i++) {
    for (int t = 9; t <= 22; t++) {
      canvas.Set(t + i, t, kWhite);
      canvas.Set(t, t + i, kWhite);
      canvas.Set(31 - t - i, t, kWhite);
      canvas.Set(31 - t, t + i, kWhite);
    }
  }
  return canvas.Done(32513);
}

IconData DrawQuestion() {
  static const char *const kMark[] = {
      "  ######  ",
      " ######## ",
      "###    ###",
      "###    ###",
      "      ### ",
      "     ###  ",
      "    ###   ",
      "    ###   ",
      "          ",
      "    ###   ",
      "    ###   ",
  };
  Canvas canvas;
  Balloon(&canvas);
  canvas.Pattern(12, 5, kMark, 11, kBlue);
  return canvas.Done(32514);
}

IconData DrawExclamation() {
  static const char *const kMark[] = {
      "###", "###", "###", "###", "###", "###", "###", "   ", "###", "###",
  };
  Canvas canvas;
  // A yellow triangle with a black rim, apex at the top centre.
  for (int y = 3; y <= 29; y++) {
    double half = (y - 3) * 15.0 / 26.0;
    int left = (int)(16.0 - half), right = (int)(16.0 + half);
    for (int x = left; x <= right; x++) {
      bool rim = x <= left + 1 || x >= right - 1 || y >= 28 || y <= 4;
      canvas.Set(x, y, rim ? kBlack : kYellow);
    }
  }
  canvas.Pattern(15, 12, kMark, 10, kBlack);
  return canvas.Done(32515);
}

IconData DrawAsterisk() {
  static const char *const kMark[] = {
      " ### ", " ### ", "     ", "#### ", " ### ", " ### ", " ### ", " ### ", " ### ", "#####",
  };
  Canvas canvas;
  Balloon(&canvas);
  canvas.Pattern(14, 6, kMark, 10, kBlue);
  return canvas.Done(32516);
}

IconData DrawApplication() {
  Canvas canvas;
  canvas.Rect(2, 4, 30, 28, kBlack);
  canvas.Rect(3, 5, 29, 27, kWhite);
  canvas.Rect(3, 5, 29, 9, kNavy);
  canvas.Rect(25, 6, 28, 8, kGrey);
  return canvas.Done(32512);
}

struct IconTable {
  std::mutex mutex;
  std::map<std::pair<uintptr_t, int>, HICON> by_key;
  std::map<uintptr_t, std::unique_ptr<IconData>> by_handle;
  uintptr_t next = 0x10020;
};

IconTable &Icons() {
  static IconTable *table = new IconTable;  // lives to the end of the process
  return *table;
}

}  // namespace

const IconData *SystemIcon(int idi) {
  static const IconData kIcons[] = {DrawApplication(), DrawHand(), DrawQuestion(),
                                    DrawExclamation(), DrawAsterisk()};
  for (const IconData &icon : kIcons) {
    if (icon.id == idi) return &icon;
  }
  return nullptr;
}

const IconData *IconFromHandle(HICON icon) {
  IconTable &table = Icons();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.by_handle.find((uintptr_t)icon);
  return found == table.by_handle.end() ? nullptr : found->second.get();
}

}  // namespace winsim

using namespace winsim;

// ---------------------------------------------------------------------------
// The Win32 entry points

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  // Unlike the wide form, the ANSI form has no use for a size of 0: it
  // answers -1 and writes nothing. A negative size is taken the same way
  // here, so that no text runs past storage of unknown size.
  if (size <= 0) return -1;
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  const uint8_t *block = nullptr;
  size_t block_size = 0;
  DWORD error = 0;
  if (!FindResourceData(instance, WINSIM_RT_STRING, (int)((id >> 4) + 1) & 0xFFFF, &block,
                        &block_size, &error)) {
    SetLastError(error);
    return 0;
  }
  // A block holds 16 counted UTF-16 strings; the low four bits of the id pick one.
  Reader in(block, block_size);
  WORD length = 0;
  for (UINT i = 0; i <= (id & 15); i++) {
    if (!in.Word(&length)) return 0;
    if (i < (id & 15) && !in.Skip((size_t)length * 2)) return 0;
  }
  if (in.left() / 2 < length) return 0;
  std::vector<WCHAR> wide(length);
  for (WORD i = 0; i < length; i++) in.Word(&wide[i]);
  std::string text = AnsiFromWide(wide.data(), wide.size());
  size_t copied = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
  memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return (int)copied;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  int id = -1;
  if (IS_INTRESOURCE(name)) {
    id = LOWORD(name);
  } else if (name && name[0] == '#') {
    id = atoi(name + 1);
  }
  uintptr_t key_instance = (uintptr_t)instance;
  IconTable &table = Icons();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto known = table.by_key.find({key_instance, id});
    if (known != table.by_key.end()) return known->second;
  }
  std::unique_ptr<IconData> icon(new IconData);
  if (!instance) {
    const IconData *system = id >= 0 ? SystemIcon(id) : nullptr;
    if (!system) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    *icon = *system;
  } else {
    const uint8_t *data = nullptr;
    size_t size = 0;
    DWORD error = 0;
    // A name that is no number matches nothing: the program's resources
    // are all numbered. The lookup still tells a missing type from a
    // missing name.
    int lookup = id >= 0 && id <= 0xFFFF ? id : 0x10000;
    if (!FindResourceData(instance, WINSIM_RT_GROUP_ICON, lookup, &data, &size, &error)) {
      SetLastError(error);
      return nullptr;
    }
    // A group whose images are missing or damaged reads as absent too.
    if (!LoadIconData(instance, id, icon.get())) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(table.mutex);
  auto known = table.by_key.find({key_instance, id});
  if (known != table.by_key.end()) return known->second;  // another thread was first
  HICON handle = (HICON)table.next;
  table.next += 4;
  table.by_key[{key_instance, id}] = handle;
  table.by_handle[(uintptr_t)handle] = std::move(icon);
  return handle;
}
