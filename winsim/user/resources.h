// The program's compiled resources (.res), as the window manager reads them:
// string tables, dialog templates and icons. Every reader checks each length
// against the bytes it was given; a damaged file reads as "not found".
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

#define WINSIM_RT_ICON 3
#define WINSIM_RT_DIALOG 5
#define WINSIM_RT_STRING 6
#define WINSIM_RT_GROUP_ICON 14

// Finds the resource of TYPE and numeric ID (any language, preferring 1033)
// in the .res bytes of INSTANCE. False with ERROR_RESOURCE_* in *error.
bool FindResourceData(HINSTANCE instance, int type, int id, const uint8_t **data, size_t *size,
                      DWORD *error);
// The same over an explicit .res image (for tests and the fuzzer).
bool FindResourceInImage(const uint8_t *image, size_t image_size, int type, int id,
                         const uint8_t **data, size_t *size, DWORD *error);

struct DialogControl {
  WORD id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string class_name;              // "Button", "Static", ... (predefined atoms named)
  std::string text;                    // when the text is a string
  int text_ordinal = -1;               // when it names a resource (an icon id), else -1
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string caption;
  int font_points = 0;                 // 0 when DS_SETFONT is not set
  std::string font_face;
  std::vector<DialogControl> controls;
};

// Parses a classic DLGTEMPLATE (not the extended form); false when malformed.
bool ParseDialogTemplate(const uint8_t *data, size_t size, DialogTemplate *dialog);

// One decoded icon image: WIDTH x HEIGHT pixels, 0xAARRGGBB with alpha 0
// where the mask is transparent, rows top to bottom.
struct IconImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
struct IconData {
  int id = 0;                      // resource id, or the system icon's IDI_ value
  std::vector<IconImage> images;   // as the group lists them
  // The image of the given size, or the nearest one; nullptr if none.
  const IconImage *Best(int size) const;
};

// Loads and decodes an icon group of INSTANCE (RT_GROUP_ICON + its RT_ICONs,
// 1/4/8/24/32 bits per pixel); false when absent or malformed.
bool LoadIconData(HINSTANCE instance, int id, IconData *icon);
// The same over an explicit .res image (for tests and the fuzzer).
bool LoadIconFromImage(const uint8_t *image, size_t image_size, int id, IconData *icon);
// Decodes one RT_ICON image: a BITMAPINFOHEADER DIB of twice the icon's
// height, colour table, XOR bits and AND mask. False when malformed.
bool DecodeIconImage(const uint8_t *data, size_t size, IconImage *image);
// The machine's system icons (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION,
// IDI_ASTERISK, IDI_APPLICATION) drawn by winsim itself, 32 x 32.
const IconData *SystemIcon(int idi);
// The icon behind an HICON given out by LoadIconA, or nullptr.
const IconData *IconFromHandle(HICON icon);

// UTF-16 text in the machine's ANSI code page (Windows-1252). A character
// the code page lacks becomes '?', the system's default character.
std::string AnsiFromWide(const WCHAR *text, size_t length);

}  // namespace winsim
