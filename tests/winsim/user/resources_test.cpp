// The resource reader over the program's own compiled resources (embedded in
// this test program as in the host build of the program), and over damaged
// and hand-made images.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "core/module.h"
#include "user/resources.h"
#include "winsim/kernel.h"
#include "winsim/user.h"

namespace {

using winsim::DialogTemplate;
using winsim::IconData;
using winsim::IconImage;

std::vector<uint8_t> ProgramResources() {
  const unsigned char *data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(winsim::ModuleResources(winsim::MainModule(), &data, &size));
  return std::vector<uint8_t>(data, data + size);
}

void PutWord(std::vector<uint8_t> *out, WORD value) {
  out->push_back(value & 0xFF);
  out->push_back(value >> 8);
}
void PutDword(std::vector<uint8_t> *out, DWORD value) {
  PutWord(out, value & 0xFFFF);
  PutWord(out, value >> 16);
}
void SetDword(std::vector<uint8_t> *out, size_t at, DWORD value) {
  for (int i = 0; i < 4; i++) (*out)[at + i] = (value >> (8 * i)) & 0xFF;
}

// One entry of a .res file: header with numeric type and name, then data,
// padded to a DWORD boundary.
void PutEntry(std::vector<uint8_t> *out, int type, int id, const std::vector<uint8_t> &data,
              WORD language = 1033) {
  PutDword(out, (DWORD)data.size());
  PutDword(out, 32);
  PutWord(out, 0xFFFF);
  PutWord(out, (WORD)type);
  PutWord(out, 0xFFFF);
  PutWord(out, (WORD)id);
  PutDword(out, 0);       // data version
  PutWord(out, 0x1030);   // memory flags
  PutWord(out, language);
  PutDword(out, 0);       // version
  PutDword(out, 0);       // characteristics
  out->insert(out->end(), data.begin(), data.end());
  while (out->size() % 4) out->push_back(0);
}

// An entry whose name is a string rather than a number.
void PutNamedEntry(std::vector<uint8_t> *out, int type, const char *name,
                   const std::vector<uint8_t> &data) {
  std::vector<uint8_t> header;
  PutWord(&header, 0xFFFF);
  PutWord(&header, (WORD)type);
  for (const char *c = name; *c; c++) PutWord(&header, (WORD)*c);
  PutWord(&header, 0);
  while (header.size() % 4) header.push_back(0);
  for (int i = 0; i < 4; i++) PutDword(&header, i == 1 ? 0x04091030 : 0);
  PutDword(out, (DWORD)data.size());
  PutDword(out, (DWORD)(8 + header.size()));
  out->insert(out->end(), header.begin(), header.end());
  out->insert(out->end(), data.begin(), data.end());
  while (out->size() % 4) out->push_back(0);
}

std::vector<uint8_t> NewImage() {
  std::vector<uint8_t> image;
  PutEntry(&image, 0, 0, {}, 0);
  return image;
}

// ---------------------------------------------------------------------------
// String tables

TEST(LoadStringA, ReadsEveryStringOfTheProgram) {
  struct Row {
    UINT id;
    const char *text;
  };
  const Row rows[] = {
      {103, "installer"},         {109, "INSTALLER"},          {110, "qiv.sys"},
      {111, "Mdmqiv40.inf"},      {112, "qiv50.sys"},          {113, "mdmqiv50.inf"},
      {114, "corvaneq.cat"},      {115, "qiv"},                {116, "Corvane Technologies"},
      {117, "Corvane Qiv Data Fax"}, {118, "1"},               {119, "installer.exe"},
      {120, "qivtool.exe"},       {121, "qivtool.lnk"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    char buffer[120];
    memset(buffer, '#', sizeof buffer);
    int length = LoadStringA(winsim::MainModule(), row.id, buffer, 100);
    EXPECT_EQ((int)strlen(row.text), length);
    EXPECT_STREQ(row.text, buffer);
    for (size_t i = strlen(row.text) + 1; i < sizeof buffer; i++) ASSERT_EQ('#', buffer[i]) << i;
  }
  // No instance means the executable itself.
  char buffer[100];
  EXPECT_EQ(3, LoadStringA(nullptr, 115, buffer, sizeof buffer));
  EXPECT_STREQ("qiv", buffer);
}

TEST(LoadStringA, CutsToTheRoomAndTerminates) {
  struct Row {
    int size;
    int expected;
    const char *text;
  };
  const Row rows[] = {{8, 7, "Corvane"}, {20, 19, "Corvane Technologie"},
                      {21, 20, "Corvane Technologies"}, {2, 1, "C"}, {1, 0, ""}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.size);
    char buffer[40];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(row.expected, LoadStringA(winsim::MainModule(), 116, buffer, row.size));
    EXPECT_STREQ(row.text, buffer);
    for (int i = row.size; i < (int)sizeof buffer; i++) ASSERT_EQ('#', buffer[i]) << i;
  }
}

TEST(LoadStringA, MissingStringsGiveZeroAndAnEmptyBuffer) {
  char buffer[16];
  // 122 shares the block of 112..127 but has no text; 5000's block is absent.
  memset(buffer, '#', sizeof buffer);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(0, LoadStringA(winsim::MainModule(), 122, buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(0xdeadbeefu, GetLastError());

  memset(buffer, '#', sizeof buffer);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(0, LoadStringA(winsim::MainModule(), 5000, buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());

  // The ANSI form has no use for a size of 0: -1, and nothing is written.
  for (UINT id : {116u, 122u, 5000u}) {
    SCOPED_TRACE(id);
    memset(buffer, '#', sizeof buffer);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(-1, LoadStringA(winsim::MainModule(), id, buffer, 0));
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ(0xdeadbeefu, GetLastError());
  }
}

TEST(AnsiFromWide, MapsToWindows1252) {
  const WCHAR text[] = {'A', 0xE9, 0x20AC, 0x2019, 0x0416, 0x9F};
  EXPECT_EQ(std::string("A\xE9\x80\x92??"), winsim::AnsiFromWide(text, 6));
}

// ---------------------------------------------------------------------------
// Finding resources

TEST(FindResource, TellsMissingTypeFromMissingName) {
  const uint8_t *data = nullptr;
  size_t size = 0;
  DWORD error = 0;
  EXPECT_TRUE(winsim::FindResourceData(winsim::MainModule(), WINSIM_RT_DIALOG, 130, &data, &size,
                                       &error));
  EXPECT_FALSE(winsim::FindResourceData(winsim::MainModule(), WINSIM_RT_DIALOG, 131, &data, &size,
                                        &error));
  EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, error);
  EXPECT_FALSE(winsim::FindResourceData(winsim::MainModule(), 9 /* accelerators */, 1, &data,
                                        &size, &error));
  EXPECT_EQ((DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND, error);
  EXPECT_FALSE(winsim::FindResourceData((HINSTANCE)(uintptr_t)0x10000000, WINSIM_RT_DIALOG, 130,
                                        &data, &size, &error));
  EXPECT_EQ((DWORD)ERROR_RESOURCE_DATA_NOT_FOUND, error);
}

TEST(FindResource, PrefersEnglishAndElseTakesTheFirst) {
  std::vector<uint8_t> image = NewImage();
  PutNamedEntry(&image, WINSIM_RT_STRING, "ONE", {9});  // named: never a number
  PutEntry(&image, WINSIM_RT_STRING, 1, {1, 1}, 1031);
  PutEntry(&image, WINSIM_RT_STRING, 1, {2, 2, 2}, 1033);
  PutEntry(&image, WINSIM_RT_STRING, 2, {3}, 1036);
  PutEntry(&image, WINSIM_RT_STRING, 2, {4}, 1031);
  const uint8_t *data = nullptr;
  size_t size = 0;
  DWORD error = 0;
  ASSERT_TRUE(winsim::FindResourceInImage(image.data(), image.size(), WINSIM_RT_STRING, 1, &data,
                                          &size, &error));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(2, data[0]);
  ASSERT_TRUE(winsim::FindResourceInImage(image.data(), image.size(), WINSIM_RT_STRING, 2, &data,
                                          &size, &error));
  EXPECT_EQ(3, data[0]);
  // No number, not even an impossible one, finds the named entry.
  EXPECT_FALSE(winsim::FindResourceInImage(image.data(), image.size(), WINSIM_RT_STRING, -1,
                                           &data, &size, &error));
  EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, error);
}

TEST(FindResource, DamagedImagesReadAsNotFound) {
  const std::vector<uint8_t> good = ProgramResources();
  const uint8_t *data = nullptr;
  size_t size = 0;
  DWORD error = 0;
  // Cut short anywhere: the dialog is either wholly inside what is left or
  // not found.
  for (size_t cut = 0; cut < good.size(); cut++) {
    std::vector<uint8_t> image(good.begin(), good.begin() + cut);
    if (winsim::FindResourceInImage(image.data(), image.size(), WINSIM_RT_DIALOG, 130, &data,
                                    &size, &error)) {
      ASSERT_LE(data + size, image.data() + image.size()) << cut;
    }
  }
  struct Row {
    const char *name;
    size_t offset;
    DWORD value;
    DWORD error;
  };
  // Offsets within the program's .res: its first entry at 0 and the first
  // icon image's header at 32.
  const Row rows[] = {
      {"first entry holds data", 0, 4, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"first header too short", 4, 16, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"data runs past the end", 32, 0x7FFFFFF0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"header runs past the end", 36, 0xFFFFFFF0u, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> image = good;
    SetDword(&image, row.offset, row.value);
    EXPECT_FALSE(winsim::FindResourceInImage(image.data(), image.size(), WINSIM_RT_DIALOG, 130,
                                             &data, &size, &error));
    EXPECT_EQ(row.error, error);
  }
  EXPECT_FALSE(winsim::FindResourceInImage(nullptr, 0, WINSIM_RT_DIALOG, 130, &data, &size,
                                           &error));
  EXPECT_EQ((DWORD)ERROR_RESOURCE_DATA_NOT_FOUND, error);
}

// ---------------------------------------------------------------------------
// Dialog templates

TEST(DialogTemplate, AlreadyInstalledDialog) {
  const uint8_t *data = nullptr;
  size_t size = 0;
  DWORD error = 0;
  ASSERT_TRUE(winsim::FindResourceData(winsim::MainModule(), WINSIM_RT_DIALOG, 130, &data, &size,
                                       &error));
  DialogTemplate dialog;
  ASSERT_TRUE(winsim::ParseDialogTemplate(data, size, &dialog));
  EXPECT_EQ(0x80C800C0u, dialog.style);
  EXPECT_EQ(0u, dialog.ex_style);
  EXPECT_EQ(50, dialog.x);
  EXPECT_EQ(50, dialog.y);
  EXPECT_EQ(152, dialog.cx);
  EXPECT_EQ(124, dialog.cy);
  EXPECT_EQ("Modem Already Installed", dialog.caption);
  EXPECT_EQ(10, dialog.font_points);
  EXPECT_EQ("MS Sans Serif", dialog.font_face);

  struct Row {
    WORD id;
    const char *class_name;
    const char *text;
    int icon;
    DWORD style;
    short x, y, cx, cy;
  };
  const Row rows[] = {
      {2, "Button", "Cancel", -1, 0x50010000, 56, 93, 46, 17},
      {0xFFFF, "Static", "The Data Fax Voice Modem is already installed.", -1, 0x50020000, 26,
       18, 103, 17},
      {1000, "Button", "Uninstall", -1, 0x50010000, 56, 47, 46, 17},
      {1001, "Button", "Reinstall", -1, 0x50010000, 56, 66, 46, 17},
      {0xFFFF, "Static", "", 135, 0x50000003, 37, 48, 16, 16},
      {0xFFFF, "Static", "", 134, 0x50000003, 37, 67, 16, 16},
      {0xFFFF, "Static", "", 136, 0x50000003, 7, 7, 20, 20},
      {0xFFFF, "Button", "", -1, 0x50000007, 33, 38, 79, 51},
  };
  ASSERT_EQ(8u, dialog.controls.size());
  for (size_t i = 0; i < 8; i++) {
    SCOPED_TRACE(i + 1);
    const Row &row = rows[i];
    const winsim::DialogControl &control = dialog.controls[i];
    EXPECT_EQ(row.id, control.id);
    EXPECT_EQ(row.class_name, control.class_name);
    EXPECT_EQ(row.text, control.text);
    EXPECT_EQ(row.icon, control.text_ordinal);
    EXPECT_EQ(row.style, control.style);
    EXPECT_EQ(0u, control.ex_style);
    EXPECT_EQ(row.x, control.x);
    EXPECT_EQ(row.y, control.y);
    EXPECT_EQ(row.cx, control.cx);
    EXPECT_EQ(row.cy, control.cy);
  }

  // Every shorter copy lacks part of the last control and is refused.
  std::vector<uint8_t> copy(data, data + size);
  for (size_t cut = 0; cut < size; cut++) {
    DialogTemplate partial;
    ASSERT_FALSE(winsim::ParseDialogTemplate(copy.data(), cut, &partial)) << cut;
  }
}

// A template of one control, for the forms the program's own does not use.
std::vector<uint8_t> OneControlTemplate(DWORD style, WORD class_atom, WORD extra_size) {
  std::vector<uint8_t> t;
  PutDword(&t, style);
  PutDword(&t, 0);
  PutWord(&t, 1);  // one control
  for (int i = 0; i < 4; i++) PutWord(&t, 10);
  PutWord(&t, 0);                   // no menu
  PutWord(&t, 0);                   // standard class
  PutWord(&t, 'T');                 // caption "T"
  PutWord(&t, 0);
  while (t.size() % 4) t.push_back(0);
  PutDword(&t, 0x50000000);
  PutDword(&t, 0);
  for (int i = 0; i < 4; i++) PutWord(&t, 5);
  PutWord(&t, 7);                   // id
  PutWord(&t, 0xFFFF);              // a predefined class
  PutWord(&t, class_atom);
  PutWord(&t, 0xFFFF);              // text: ordinal 42
  PutWord(&t, 42);
  PutWord(&t, extra_size);
  for (WORD i = 0; i < extra_size; i++) t.push_back(0xEE);
  return t;
}

TEST(DialogTemplate, OtherFormsOfTheTemplate) {
  DialogTemplate dialog;
  std::vector<uint8_t> edit = OneControlTemplate(0x80000000, 0x81, 0);
  ASSERT_TRUE(winsim::ParseDialogTemplate(edit.data(), edit.size(), &dialog));
  EXPECT_EQ("T", dialog.caption);
  EXPECT_EQ(0, dialog.font_points);
  ASSERT_EQ(1u, dialog.controls.size());
  EXPECT_EQ("Edit", dialog.controls[0].class_name);
  EXPECT_EQ(42, dialog.controls[0].text_ordinal);
  EXPECT_EQ(7, dialog.controls[0].id);

  struct Row {
    const char *name;
    std::vector<uint8_t> bytes;
    bool parses;
  };
  std::vector<uint8_t> extended = OneControlTemplate(0xFFFF0001, 0x80, 0);
  std::vector<uint8_t> with_data = OneControlTemplate(0x80000000, 0x85, 6);
  std::vector<uint8_t> data_too_long = with_data;
  data_too_long[data_too_long.size() - 8] = 60;  // creation data size past the end
  const Row rows[] = {
      {"creation data skipped", with_data, true},
      {"creation data past the end", data_too_long, false},
      {"unknown class atom", OneControlTemplate(0x80000000, 0x99, 0), false},
      {"extended template", extended, false},
      {"empty", {}, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.parses, winsim::ParseDialogTemplate(row.bytes.data(), row.bytes.size(), &dialog));
  }
}

// ---------------------------------------------------------------------------
// Icons

// The pictures as drawn in the source tree: per size a "[N]" line and N rows
// of N characters, "0"-"9", "a"-"f" for the standard 16 colours and "."
// for transparent; "#" lines are comments.
std::vector<IconImage> DrawnIcon(const std::string &name) {
  static const uint32_t kPalette[16] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
      0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  std::vector<IconImage> images;
  FILE *file = fopen((std::string(WINSIM_SOURCE_DIR) + "/src/resources/icons/" + name + ".txt").c_str(), "r");
  EXPECT_NE(nullptr, file) << name;
  if (!file) return images;
  char line[512];
  while (fgets(line, sizeof line, file)) {
    std::string row(line);
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
    if (row.empty() || row[0] == '#') continue;
    if (row[0] == '[') {
      images.emplace_back();
      images.back().width = images.back().height = atoi(row.c_str() + 1);
      continue;
    }
    for (char c : row) {
      uint32_t pixel = 0;
      if (c >= '0' && c <= '9') pixel = 0xFF000000u | kPalette[c - '0'];
      if (c >= 'a' && c <= 'f') pixel = 0xFF000000u | kPalette[c - 'a' + 10];
      images.back().pixels.push_back(pixel);
    }
  }
  fclose(file);
  return images;
}

TEST(Icons, ProgramIconsAreTheDrawnPictures) {
  struct Row {
    int id;
    const char *drawing;
  };
  const Row rows[] = {{107, "setup"}, {108, "setup"}, {134, "reinstall"}, {135, "uninstall"},
                      {136, "question"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    IconData icon;
    ASSERT_TRUE(winsim::LoadIconData(winsim::MainModule(), row.id, &icon));
    EXPECT_EQ(row.id, icon.id);
    std::vector<IconImage> drawn = DrawnIcon(row.drawing);
    ASSERT_EQ(2u, drawn.size());
    ASSERT_EQ(2u, icon.images.size());
    for (size_t i = 0; i < 2; i++) {
      SCOPED_TRACE(drawn[i].width);
      EXPECT_EQ(drawn[i].width, icon.images[i].width);
      EXPECT_EQ(drawn[i].height, icon.images[i].height);
      EXPECT_EQ(drawn[i].pixels, icon.images[i].pixels);
    }
    EXPECT_EQ(32, icon.images[0].width);
    EXPECT_EQ(16, icon.images[1].width);
    EXPECT_EQ(&icon.images[1], icon.Best(16));
    EXPECT_EQ(&icon.images[0], icon.Best(32));
    EXPECT_EQ(&icon.images[0], icon.Best(48));
    // The group lists both images with 16 colours at 4 bits.
    const uint8_t *group = nullptr;
    size_t size = 0;
    DWORD error = 0;
    ASSERT_TRUE(winsim::FindResourceData(winsim::MainModule(), WINSIM_RT_GROUP_ICON, row.id,
                                         &group, &size, &error));
    ASSERT_EQ(6u + 2 * 14, size);
    for (int i = 0; i < 2; i++) {
      const uint8_t *entry = group + 6 + 14 * i;
      EXPECT_EQ(16, entry[2]) << "colour count";
      EXPECT_EQ(4, entry[6] | entry[7] << 8) << "bit count";
    }
  }
}

TEST(Icons, LoadIconAGivesSharedHandles) {
  HICON icon = LoadIconA(winsim::MainModule(), MAKEINTRESOURCEA(107));
  ASSERT_NE(nullptr, icon);
  EXPECT_EQ(icon, LoadIconA(winsim::MainModule(), MAKEINTRESOURCEA(107)));
  EXPECT_EQ(icon, LoadIconA(winsim::MainModule(), "#107"));
  HICON small = LoadIconA(winsim::MainModule(), MAKEINTRESOURCEA(108));
  ASSERT_NE(nullptr, small);
  EXPECT_NE(icon, small);
  const IconData *data = winsim::IconFromHandle(icon);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(107, data->id);
  EXPECT_EQ(2u, data->images.size());

  HICON hand = LoadIconA(nullptr, IDI_HAND);
  ASSERT_NE(nullptr, hand);
  EXPECT_EQ(winsim::SystemIcon(32513)->images[0].pixels,
            winsim::IconFromHandle(hand)->images[0].pixels);
  EXPECT_EQ(nullptr, winsim::IconFromHandle(nullptr));
  EXPECT_EQ(nullptr, winsim::IconFromHandle((HICON)(uintptr_t)0x12345));
}

TEST(Icons, LoadIconAFailsAsWindowsDoes) {
  struct Row {
    const char *name;
    HINSTANCE instance;
    LPCSTR icon;
    DWORD error;
  };
  const Row rows[] = {
      {"no such icon", winsim::MainModule(), MAKEINTRESOURCEA(999), ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a named icon", winsim::MainModule(), "SETUP", ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a system icon asked of the program", winsim::MainModule(), IDI_HAND,
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a program icon asked of the system", nullptr, MAKEINTRESOURCEA(107),
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"an unknown module", (HINSTANCE)(uintptr_t)0x10000000, MAKEINTRESOURCEA(107),
       ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(nullptr, LoadIconA(row.instance, row.icon));
    EXPECT_EQ(row.error, GetLastError());
  }
}

TEST(Icons, SystemIconsAreDrawn) {
  struct Row {
    LPCSTR idi;
    uint32_t colour;  // a colour the picture must show
  };
  const Row rows[] = {{IDI_HAND, 0xFFFF0000},        {IDI_QUESTION, 0xFF0000FF},
                      {IDI_EXCLAMATION, 0xFFFFFF00}, {IDI_ASTERISK, 0xFF0000FF},
                      {IDI_APPLICATION, 0xFF000080}};
  std::set<std::vector<uint32_t>> pictures;
  for (const Row &row : rows) {
    SCOPED_TRACE(LOWORD(row.idi));
    const IconData *icon = winsim::SystemIcon(LOWORD(row.idi));
    ASSERT_NE(nullptr, icon);
    ASSERT_EQ(1u, icon->images.size());
    const IconImage &image = icon->images[0];
    ASSERT_EQ(32, image.width);
    ASSERT_EQ(32, image.height);
    ASSERT_EQ(32u * 32u, image.pixels.size());
    EXPECT_EQ(0u, image.pixels[0] >> 24) << "corner transparent";
    size_t count = 0;
    for (uint32_t pixel : image.pixels) count += pixel == row.colour;
    EXPECT_GT(count, 20u);
    pictures.insert(image.pixels);
  }
  EXPECT_EQ(5u, pictures.size());
  // The error icon: white at the crossing of its X, red beside it.
  const IconImage &hand = winsim::SystemIcon(32513)->images[0];
  EXPECT_EQ(0xFFFFFFFFu, hand.pixels[15 * 32 + 15]);
  EXPECT_EQ(0xFFFF0000u, hand.pixels[15 * 32 + 25]);
  EXPECT_EQ(nullptr, winsim::SystemIcon(32600));
}

// A 2 x 2 icon image: top-left colour index 1, top-right and bottom-left 0,
// bottom-right transparent by its mask.
// COLOURS_USED, when given, shortens the colour table.
std::vector<uint8_t> TinyIcon(int bits, int colours_used = 0) {
  const uint32_t kColour0 = 0x112233, kColour1 = 0xAABBCC;
  std::vector<uint8_t> dib;
  int table = colours_used ? colours_used : bits <= 8 ? 1 << bits : 0;
  PutDword(&dib, 40);
  PutDword(&dib, 2);
  PutDword(&dib, 4);  // twice the height: image and mask
  PutWord(&dib, 1);
  PutWord(&dib, (WORD)bits);
  for (int i = 0; i < 4; i++) PutDword(&dib, 0);
  PutDword(&dib, (DWORD)colours_used);
  PutDword(&dib, 0);
  for (int i = 0; i < table; i++) PutDword(&dib, i == 1 ? kColour1 : kColour0);
  // Rows bottom-up: bottom row (0, 1), top row (1, 0).
  const int indices[2][2] = {{0, 1}, {1, 0}};
  for (int row = 0; row < 2; row++) {
    std::vector<uint8_t> line(((2 * bits + 31) / 32) * 4, 0);
    for (int x = 0; x < 2; x++) {
      int index = indices[row][x];
      if (bits <= 8) {
        line[(x * bits) / 8] |= index << (8 - bits - (x * bits) % 8);
      } else {
        uint32_t rgb = index ? kColour1 : kColour0;
        for (int c = 0; c < 3; c++) line[x * (bits / 8) + c] = (rgb >> (8 * c)) & 0xFF;
      }
    }
    dib.insert(dib.end(), line.begin(), line.end());
  }
  // Mask, bottom row first: the bottom-right pixel is transparent.
  PutDword(&dib, 0x40);
  PutDword(&dib, 0x00);
  return dib;
}

TEST(Icons, DecodesEveryBitDepth) {
  for (int bits : {1, 4, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> dib = TinyIcon(bits);
    IconImage image;
    ASSERT_TRUE(winsim::DecodeIconImage(dib.data(), dib.size(), &image));
    ASSERT_EQ(2, image.width);
    ASSERT_EQ(2, image.height);
    EXPECT_EQ(0xFFAABBCCu, image.pixels[0]);
    EXPECT_EQ(0xFF112233u, image.pixels[1]);
    EXPECT_EQ(0xFF112233u, image.pixels[2]);
    EXPECT_EQ(0u, image.pixels[3] >> 24);
  }
}

TEST(Icons, IndexBeyondAShortColourTableIsBlack) {
  std::vector<uint8_t> dib = TinyIcon(4, 2);
  // The top row follows the header, two colours and the bottom row.
  dib[40 + 2 * 4 + 4] = 0x21;  // top-left index 2, top-right index 1
  IconImage image;
  ASSERT_TRUE(winsim::DecodeIconImage(dib.data(), dib.size(), &image));
  EXPECT_EQ(0xFF000000u, image.pixels[0]);
  EXPECT_EQ(0xFFAABBCCu, image.pixels[1]);
}

TEST(Icons, MalformedImagesAreRefused) {
  struct Row {
    const char *name;
    size_t offset;  // within the 4-bit image's header
    DWORD value;
  };
  const Row rows[] = {
      {"core header", 0, 12},          {"zero width", 4, 0},         {"huge width", 4, 100000},
      {"negative width", 4, 0xFFFFFFFE}, {"odd height", 8, 3},       {"zero height", 8, 0},
      {"top-down", 8, 0xFFFFFFFC},     {"two planes", 12, 0x00040002}, {"3 bits", 12, 0x00030001},
      {"compressed", 16, 2},           {"17 colours at 4 bits", 32, 17},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> dib = TinyIcon(4);
    SetDword(&dib, row.offset, row.value);
    IconImage image;
    EXPECT_FALSE(winsim::DecodeIconImage(dib.data(), dib.size(), &image));
  }
  for (int bits : {1, 4, 8, 24, 32}) {
    std::vector<uint8_t> dib = TinyIcon(bits);
    for (size_t cut = 0; cut < dib.size(); cut++) {
      IconImage image;
      ASSERT_FALSE(winsim::DecodeIconImage(dib.data(), cut, &image)) << bits << " bits, " << cut;
    }
  }
}

TEST(Icons, GroupsWithMissingOrDamagedImagesAreRefused) {
  std::vector<uint8_t> group;
  PutWord(&group, 0);
  PutWord(&group, 1);
  PutWord(&group, 1);
  group.insert(group.end(), {2, 2, 0, 0, 1, 0, 4, 0});
  PutDword(&group, (DWORD)TinyIcon(4).size());
  PutWord(&group, 5);  // image id

  std::vector<uint8_t> good = NewImage();
  PutEntry(&good, WINSIM_RT_ICON, 5, TinyIcon(4));
  PutEntry(&good, WINSIM_RT_GROUP_ICON, 1, group);
  IconData icon;
  ASSERT_TRUE(winsim::LoadIconFromImage(good.data(), good.size(), 1, &icon));
  ASSERT_EQ(1u, icon.images.size());
  EXPECT_EQ(0xFFAABBCCu, icon.images[0].pixels[0]);

  std::vector<uint8_t> damaged_dib = TinyIcon(4);
  SetDword(&damaged_dib, 0, 12);
  std::vector<uint8_t> missing = NewImage(), damaged = NewImage(), short_group = NewImage(),
                       wrong_kind = NewImage();
  PutEntry(&missing, WINSIM_RT_ICON, 6, TinyIcon(4));
  PutEntry(&missing, WINSIM_RT_GROUP_ICON, 1, group);
  PutEntry(&damaged, WINSIM_RT_ICON, 5, damaged_dib);
  PutEntry(&damaged, WINSIM_RT_GROUP_ICON, 1, group);
  PutEntry(&short_group, WINSIM_RT_ICON, 5, TinyIcon(4));
  PutEntry(&short_group, WINSIM_RT_GROUP_ICON, 1,
           std::vector<uint8_t>(group.begin(), group.end() - 1));
  std::vector<uint8_t> cursor_group = group;
  cursor_group[2] = 2;  // a cursor directory
  PutEntry(&wrong_kind, WINSIM_RT_ICON, 5, TinyIcon(4));
  PutEntry(&wrong_kind, WINSIM_RT_GROUP_ICON, 1, cursor_group);
  for (const auto &image : {missing, damaged, short_group, wrong_kind}) {
    EXPECT_FALSE(winsim::LoadIconFromImage(image.data(), image.size(), 1, &icon));
  }

  // A directory of more than 64 images is taken for damage.
  for (WORD count : {64, 65}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> many = group;
    many[4] = (uint8_t)count;
    for (WORD i = 1; i < count; i++) many.insert(many.end(), group.begin() + 6, group.end());
    std::vector<uint8_t> image = NewImage();
    PutEntry(&image, WINSIM_RT_ICON, 5, TinyIcon(4));
    PutEntry(&image, WINSIM_RT_GROUP_ICON, 1, many);
    EXPECT_EQ(count == 64, winsim::LoadIconFromImage(image.data(), image.size(), 1, &icon));
  }
}

}  // namespace
