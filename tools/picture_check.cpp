// setup-picture-check FILE: whether the setup program draws FILE as its
// background picture. The file is loaded by the program's own loader
// (src/background/bitmap.cpp) on a fresh simulated machine of its own, made
// in a temporary directory and removed again, so that the answer is the
// program's and not a second reading of the bitmap rules.
// Prints "drawn: WIDTH x HEIGHT pixels" with exit status 0, "refused" with
// 1; 2 for a wrong call or a machine that cannot be made.
//
// setup-picture-check --title MODEMNAME: whether the title the background
// window draws for MODEMNAME (Windows-1252 bytes) fits in its client area.
// The program's own window is made on such a machine (its 1024 x 768
// screen; the title's height and the window both follow the screen's
// size) and the title measured in the window's own font, from where its
// shadow starts. Prints "title: WIDTH of CLIENT pixels, SHOWN of COUNT
// characters shown" with exit status 0 when it fits, 1 when it does not.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "files/put.h"
#include "gdi/gdi_internal.h"
#include "settings/settings.h"
#include "settings/text.h"

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

// The title for MODEMNAME as the background window draws it: 0 when it
// fits, 1 when it runs past the client area's right edge, 2 when it cannot
// be measured.
int MeasureTitle(const char *modem_name) {
  CopyBounded(SetupSettings.ModemName, NAME_ROOM, modem_name);
  CopyBounded(SetupSettings.WindowClass, NAME_ROOM, "TITLECHECK");
  RegisterBackgroundClass(GetModuleHandleA(NULL));
  if (!CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT)) {
    fprintf(stderr, "setup-picture-check: the background window was not made\n");
    return 2;
  }
  RECT client;
  char title[NAME_ROOM + 32];
  if (!GetClientRect(BackgroundWindow, &client) ||
      !ComposeText(title, sizeof title, TITLE_FORMAT, SetupSettings.ModemName)) {
    fprintf(stderr, "setup-picture-check: the title cannot be measured\n");
    return 2;
  }
  std::lock_guard<std::mutex> hold(winsim::gdi::GdiLock());
  winsim::gdi::Slot *slot = winsim::gdi::Lookup(TitleFont, winsim::gdi::Kind::Font);
  if (!slot || !winsim::gdi::RealizeFont(slot->font)) {
    fprintf(stderr, "setup-picture-check: the title font has no face\n");
    return 2;
  }
  // The shadow is the part drawn furthest right.
  int64_t start = TitleShadowPosition(ScreenWidth);
  size_t count = strlen(title), shown = 0;
  while (shown < count &&
         start + winsim::gdi::TextWidth(slot->font, title, shown + 1, nullptr) <= client.right)
    shown++;
  int64_t width = start + winsim::gdi::TextWidth(slot->font, title, count, nullptr);
  printf("title: %lld of %ld pixels, %zu of %zu characters shown\n", (long long)width,
         (long)client.right, shown, count);
  return shown == count ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  bool title = argc == 3 && strcmp(argv[1], "--title") == 0;
  if (argc != 2 && !title) {
    fprintf(stderr, "usage: setup-picture-check FILE.bmp | --title MODEMNAME\n");
    return 2;
  }
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/picture-check.XXXXXX";
  if (!mkdtemp(&dir[0])) {
    perror("setup-picture-check: mkdtemp");
    return 2;
  }
  int status = 2;
  std::string error;
  winsim::MachineOptions options;
  if (!winsim::CreateMachine(dir, options, &error)) {
    fprintf(stderr, "setup-picture-check: no machine: %s\n", error.c_str());
  } else if (title) {
    winsim::SetMachineDir(dir);
    setenv("WINSIM_MACHINE", dir.c_str(), 1);
    unsetenv("WINSIM_ANSWERS");
    status = MeasureTitle(argv[2]);
    if (BackgroundWindow && IsWindow(BackgroundWindow)) DestroyWindow(BackgroundWindow);
    winsim::SetMachineDir("");
  } else {
    winsim::SetMachineDir(dir);
    winsim::PutCount count;
    if (!winsim::PutHostPath(argv[1], "C:\\setup.bmp", &count, &error)) {
      fprintf(stderr, "setup-picture-check: %s\n", error.c_str());
    } else if (LoadBackgroundBitmap("C:\\setup.bmp")) {
      printf("drawn: %ld x %lu pixels\n", (long)BackgroundPicture.Width,
             (unsigned long)BackgroundPicture.Height);
      status = 0;
    } else {
      printf("refused\n");
      status = 1;
    }
    winsim::SetMachineDir("");
  }
  nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return status;
}
