// The background picture loader and the drawing call on arbitrary files:
// each input is written as C:\setup.bmp of a simulated machine, loaded, and,
// when the loader accepts it, drawn twice into a small surface (centred in
// a client area of the surface's size, and centred on its top-left corner).
// Whatever the loader accepts, the drawing call must read only inside the
// file image (an exact-size heap block, watched by the address sanitizer).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "core/surface.h"

namespace {

std::string g_machine_dir;
std::string g_bitmap_path;

void RemoveMachine() {
  std::string command = "rm -rf '" + g_machine_dir + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_machine_dir.c_str());
}

// Every input is written to the machine and read back through winsim's file
// calls, so the machine lies in memory (/dev/shm) where there is one: on a
// disk the writes cost ten times the rest of the round.
void MakeMachine() {
  struct stat shm;
  std::string pattern =
      std::string(stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0
                      ? "/dev/shm"
                      : "/tmp") +
      "/winsim-bitmap-fuzz-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  std::string dir = pattern;
  std::string error;
  if (!winsim::CreateMachine(dir, winsim::MachineOptions(), &error)) {
    fprintf(stderr, "no machine: %s\n", error.c_str());
    abort();
  }
  g_machine_dir = dir;
  atexit(RemoveMachine);
  setenv("WINSIM_MACHINE", dir.c_str(), 1);
  winsim::SetMachineDir(dir);
  // The picture is opened by its Windows path, so that the fuzzer's own
  // working directory (where its corpus lies) stays as it is.
  g_bitmap_path = dir + "/drives/C/setup.bmp";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  MakeMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *file = fopen(g_bitmap_path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);

  int loaded = LoadBackgroundBitmap("C:\\setup.bmp");
  if (!loaded) {
    if (BackgroundPicture.FileImage != nullptr || BackgroundPicture.Width != 0 ||
        BackgroundPicture.Height != 0)
      abort();  // a refusal leaves no picture
    return 0;
  }
  static winsim::Surface surface;
  surface.Resize(48, 32, 0);
  winsim::Region all;
  all.rects.push_back({0, 0, 48, 32});
  HDC dc = winsim::CreateSurfaceDC(&surface, POINT{0, 0}, all);
  DrawBackgroundBitmap(dc, 48, 32);
  DrawBackgroundBitmap(dc, 0, 0);
  winsim::DeleteSurfaceDC(dc);

  // The program loads one picture per process; the fuzzer loads many.
  free(BackgroundPicture.FileImage);
  memset(&BackgroundPicture, 0, sizeof BackgroundPicture);
  return 0;
}
