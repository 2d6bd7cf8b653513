// The resource reader on arbitrary bytes: the input is taken as a whole
// .res image (lookups of the ids the program uses, dialog parsing and icon
// decoding of whatever is found), and also as a bare dialog template and a
// bare icon image. A good seed is the program's own installer.res.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "user/resources.h"

namespace {

// Reads every pixel, so that a decoded image that claims more than it holds
// shows up under the sanitizers.
uint32_t Touch(const winsim::IconImage &image) {
  uint32_t sum = 0;
  for (uint32_t pixel : image.pixels) sum += pixel;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly SIZE bytes, so that any read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const uint8_t *image = bytes.empty() ? nullptr : bytes.data();
  volatile uint32_t sink = 0;

  const int kDialogs[] = {130, 1};
  for (int id : kDialogs) {
    const uint8_t *found = nullptr;
    size_t found_size = 0;
    DWORD error = 0;
    if (winsim::FindResourceInImage(image, size, WINSIM_RT_DIALOG, id, &found, &found_size,
                                    &error)) {
      std::vector<uint8_t> copy(found, found + found_size);
      winsim::DialogTemplate dialog;
      if (winsim::ParseDialogTemplate(copy.data(), copy.size(), &dialog)) {
        sink = sink + (uint32_t)dialog.controls.size();
      }
    }
  }
  for (int block : {7, 8}) {
    const uint8_t *found = nullptr;
    size_t found_size = 0;
    DWORD error = 0;
    if (winsim::FindResourceInImage(image, size, WINSIM_RT_STRING, block, &found, &found_size,
                                    &error)) {
      sink = sink + (found_size ? found[found_size - 1] : 0);
    }
  }
  const int kIcons[] = {107, 108, 134, 135, 136, 1};
  for (int id : kIcons) {
    winsim::IconData icon;
    if (winsim::LoadIconFromImage(image, size, id, &icon)) {
      for (const winsim::IconImage &decoded : icon.images) sink = sink + Touch(decoded);
    }
  }

  winsim::DialogTemplate dialog;
  if (winsim::ParseDialogTemplate(image, size, &dialog)) sink = sink + dialog.caption.size();
  winsim::IconImage decoded;
  if (winsim::DecodeIconImage(image, size, &decoded)) sink = sink + Touch(decoded);
  (void)sink;
  return 0;
}
