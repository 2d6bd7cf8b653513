// Screenshots: a surface written as an 8-bit RGB PNG file.
#include <png.h>
#include <stdio.h>

#include <vector>

#include "core/surface.h"

namespace winsim {

bool WritePng(const Surface &surface, const std::string &path) {
  if (surface.width <= 0 || surface.height <= 0 ||
      surface.pixels.size() != (size_t)surface.width * (size_t)surface.height)
    return false;
  std::vector<uint8_t> rgb((size_t)surface.width * (size_t)surface.height * 3);
  for (size_t i = 0; i < surface.pixels.size(); i++) {
    uint32_t p = surface.pixels[i];
    rgb[i * 3] = (uint8_t)(p >> 16);
    rgb[i * 3 + 1] = (uint8_t)(p >> 8);
    rgb[i * 3 + 2] = (uint8_t)p;
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = (png_uint_32)surface.width;
  image.height = (png_uint_32)surface.height;
  image.format = PNG_FORMAT_RGB;
  // The screen is written whenever a box waits: the fast filter and
  // compression take a fraction of the time for the same pixels.
  image.flags = PNG_IMAGE_FLAG_FAST;
  bool written = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(),
                                         (png_int_32)surface.width * 3, nullptr) != 0;
  png_image_free(&image);
  if (!written) remove(path.c_str());
  return written;
}

}  // namespace winsim
