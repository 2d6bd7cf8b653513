// The background picture "setup.bmp": read whole once, checked so that no
// byte outside the file image is ever read, and drawn centred at every
// paint straight from the file image.
#include "background/background.h"

BACKGROUND_PICTURE BackgroundPicture;

namespace {

// The bitmap file header is 14 bytes; the info header follows it.
#define FILE_HEADER_SIZE 14
#define CORE_HEADER_SIZE 12
#define INFO_HEADER_SIZE 40
#define V4_HEADER_SIZE 108
#define V5_HEADER_SIZE 124

DWORD ReadWord(const BYTE *at) { return (DWORD)at[0] | (DWORD)at[1] << 8; }

DWORD ReadDword(const BYTE *at) {
  return (DWORD)at[0] | (DWORD)at[1] << 8 | (DWORD)at[2] << 16 | (DWORD)at[3] << 24;
}

// Whether COUNT items of ITEM_SIZE bytes from OFFSET lie within a file of
// SIZE bytes. 64-bit arithmetic: the counts come from the file. Once both
// factors are within the room (below 2^32) their product cannot overflow,
// so no 64-bit division is needed.
int FitsInFile(unsigned long long offset, unsigned long long count,
               unsigned long long item_size, DWORD size) {
  if (offset > size) return 0;
  unsigned long long room = size - offset;
  if (item_size == 0 || count == 0) return 1;
  if (count > room || item_size > room) return 0;
  return count * item_size <= room;
}

// Whether the info header, the colour table and the pixel rows lie within
// the file image, and the picture is of a kind the drawing call renders.
// HEADER_SIZE is the 32-bit value at offset 14.
int PictureFits(const BYTE *image, DWORD size, DWORD header_size, DWORD pixel_offset) {
  if (!FitsInFile(FILE_HEADER_SIZE, 1, header_size, size)) return 0;
  const BYTE *info = image + FILE_HEADER_SIZE;
  unsigned long long width, height;
  DWORD bits, compression = BI_RGB, image_size = 0, colors_used = 0, entry_size;
  unsigned long long table = FILE_HEADER_SIZE + (unsigned long long)header_size;
  if (header_size == CORE_HEADER_SIZE) {
    width = ReadWord(info + 4);
    height = ReadWord(info + 6);
    bits = ReadWord(info + 10);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
    entry_size = 3;  // RGBTRIPLE
  } else if (header_size == INFO_HEADER_SIZE || header_size == V4_HEADER_SIZE ||
             header_size == V5_HEADER_SIZE) {
    DWORD raw_width = ReadDword(info + 4), raw_height = ReadDword(info + 8);
    // A negative width, and a height whose absolute value no LONG holds,
    // describe no picture.
    if (raw_width & 0x80000000u) return 0;
    if (raw_height == 0x80000000u) return 0;
    int top_down = (raw_height & 0x80000000u) != 0;
    width = raw_width;
    height = top_down ? 0x100000000ull - raw_height : raw_height;
    bits = ReadWord(info + 14);
    compression = ReadDword(info + 16);
    image_size = ReadDword(info + 20);
    colors_used = ReadDword(info + 32);
    entry_size = 4;  // RGBQUAD
    if (compression == BI_RGB) {
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return 0;
    } else if (compression == BI_RLE8 || compression == BI_RLE4) {
      // Run-length rows are stored bottom row first, and the data says
      // how long it is.
      if (bits != (compression == BI_RLE8 ? 8u : 4u) || top_down || image_size == 0) return 0;
    } else if (compression == BI_BITFIELDS) {
      if (bits != 16 && bits != 32) return 0;
      // After a 40-byte header the three colour masks come first; the
      // larger headers hold them inside.
      if (header_size == INFO_HEADER_SIZE) table += 3 * 4;
    } else {
      return 0;
    }
  } else {
    return 0;
  }

  // The colour table: the entries the header counts, or all 2^bits of a
  // palette picture when it counts none.
  unsigned long long entries = colors_used;
  if (bits <= 8 && entries == 0) entries = 1ull << bits;
  if (!FitsInFile(table, entries, entry_size, size)) return 0;

  // The pixel rows: biSizeImage bytes of run-length data, or whole rows of
  // 32-bit aligned pixels.
  if (compression == BI_RLE8 || compression == BI_RLE4)
    return FitsInFile(pixel_offset, 1, image_size, size);
  unsigned long long stride = (width * bits + 31) / 32 * 4;
  return FitsInFile(pixel_offset, height, stride, size);
}

void ForgetPicture(void) {
  BackgroundPicture.FileImage = NULL;
  BackgroundPicture.Info = NULL;
  BackgroundPicture.Pixels = NULL;
  BackgroundPicture.Width = 0;
  BackgroundPicture.Height = 0;
}

}  // namespace

int LoadBackgroundBitmap(const char *file_name) {
  HANDLE file = CreateFileA(file_name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD size_high = 0;
  DWORD size = GetFileSize(file, &size_high);
  if (size_high != 0) {
    CloseHandle(file);
    return 0;
  }
  BYTE *image = (BYTE *)malloc(size);
  if (!image) {
    CloseHandle(file);
    return 0;
  }
  DWORD read = 0;
  BOOL read_ok = ReadFile(file, image, size, &read, NULL);
  CloseHandle(file);

  // In this order: the whole file read, long enough for the header size
  // and then for the width and height that kind of header holds, "BM",
  // and the stored size equal to the real one.
  int good = read_ok && read == size;
  DWORD header_size = 0;
  if (good) good = size >= FILE_HEADER_SIZE + 4;
  if (good) {
    header_size = ReadDword(image + FILE_HEADER_SIZE);
    good = size >= (header_size == CORE_HEADER_SIZE ? 22u : 26u);
  }
  if (good) good = image[0] == 'B' && image[1] == 'M';
  if (good) good = ReadDword(image + 2) == size;

  DWORD pixel_offset = 0;
  LONG width = 0;
  DWORD height = 0;
  if (good) {
    pixel_offset = ReadDword(image + 10);
    if (header_size == CORE_HEADER_SIZE) {
      width = (LONG)ReadWord(image + 18);
      height = ReadWord(image + 20);
    } else {
      DWORD raw_height = ReadDword(image + 22);
      width = (LONG)ReadDword(image + 18);
      // The absolute value, taken without signed overflow.
      height = (raw_height & 0x80000000u) ? 0u - raw_height : raw_height;
    }
    good = PictureFits(image, size, header_size, pixel_offset);
  }
  if (!good) {
    free(image);
    ForgetPicture();
    return 0;
  }
  BackgroundPicture.FileImage = image;
  BackgroundPicture.Info = (const BITMAPINFO *)(image + FILE_HEADER_SIZE);
  BackgroundPicture.Pixels = image + pixel_offset;
  BackgroundPicture.Width = width;
  BackgroundPicture.Height = height;
  return 1;
}

int DrawBackgroundBitmap(HDC dc, LONG client_width, LONG client_height) {
  if (!BackgroundPicture.FileImage) return 0;
  // Centred, with the odd pixel of an odd difference on the right or at
  // the bottom: the division truncates toward zero. The differences are
  // taken in 64 bits so that no extreme size overflows; the result is the
  // 32-bit one.
  long long dx = (long long)client_width - BackgroundPicture.Width;
  long long dy = (long long)client_height - (long long)BackgroundPicture.Height;
  int x = (int)(dx / 2);
  int y = (int)(dy / 2);
  return SetDIBitsToDevice(dc, x, y, (DWORD)BackgroundPicture.Width, BackgroundPicture.Height,
                           0, 0, 0, BackgroundPicture.Height, BackgroundPicture.Pixels,
                           BackgroundPicture.Info, DIB_RGB_COLORS);
}
