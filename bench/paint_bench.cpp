// The background window's paint against a plain fill of the same surface
// (GetDC, FillRect of the client area, ReleaseDC), measured alternately in
// the same run: an idle direct paint (nothing invalid, so nothing drawn), and
// a full repaint without and with the picture.
//
//   build/host/bench/paint_bench [--rounds=N]
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "settings/settings.h"
#include "paired.h"
#include "setup/setup.h"

namespace {

// Calls per timed batch: each batch takes a few milliseconds, long against
// the clock's resolution, short against the neighbours' bursts. An idle
// paint costs about a thousandth of a fill.
const int kCalls = 10;
const int kIdleCalls = 5000;

struct PaintMachine {
  std::string dir;
  HWND window = NULL;
  HBRUSH fill_brush = NULL;
  RECT client = {0, 0, 0, 0};

  PaintMachine() {
    char pattern[] = "/tmp/winsim-bench-XXXXXX";
    dir = mkdtemp(pattern);
    std::string error;
    if (!winsim::CreateMachine(dir, winsim::MachineOptions(), &error)) abort();
    setenv("WINSIM_MACHINE", dir.c_str(), 1);
    winsim::SetMachineDir(dir);
    if (chdir((dir + "/drives/C").c_str()) != 0) abort();
    WritePicture(dir + "/drives/C/setup.bmp", 320, 240);
    memset(&SetupSettings, 0, sizeof SetupSettings);
    LoadSetupSettings(GetModuleHandleA(NULL));
    RegisterBackgroundClass(GetModuleHandleA(NULL));
    if (!CreateBackgroundWindow(GetModuleHandleA(NULL), SW_SHOWDEFAULT)) abort();
    window = BackgroundWindow;
    if (!BackgroundPicture.Pixels) abort();  // the picture must be in the full repaint
    fill_brush = CreateSolidBrush(RGB(0, 128, 128));
    GetClientRect(window, &client);
  }
  ~PaintMachine() {
    DeleteObject(fill_brush);
    if (chdir("/") != 0) abort();
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) abort();
  }
  // A 24-bit picture with a gradient.
  static void WritePicture(const std::string &path, int w, int h) {
    int stride = (w * 3 + 3) & ~3;
    std::string file(54 + (size_t)stride * h, '\0');
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&file[at], &v, 2); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, (uint32_t)file.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    put16(26, 1);
    put16(28, 24);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        size_t at = 54 + (size_t)y * stride + (size_t)x * 3;
        file[at] = (char)(x & 255);
        file[at + 1] = (char)(y & 255);
        file[at + 2] = (char)((x + y) & 255);
      }
    std::ofstream(path, std::ios::binary) << file;
  }

  void PlainFill() {
    HDC dc = GetDC(window);
    FillRect(dc, &client, fill_brush);
    ReleaseDC(window, dc);
  }
  void IdlePaint() { BackgroundWindowProc(window, WM_PAINT, 0, 0); }
  void FullRepaint() {
    InvalidateRect(window, NULL, FALSE);
    BackgroundWindowProc(window, WM_PAINT, 0, 0);
  }
  // The full repaint of a window whose picture did not load.
  void FullRepaintNoPicture() {
    BACKGROUND_PICTURE saved = BackgroundPicture;
    memset(&BackgroundPicture, 0, sizeof BackgroundPicture);
    FullRepaint();
    BackgroundPicture = saved;
  }
};

}  // namespace

int main(int argc, char **argv) {
  int rounds = paired::RoundsArgument(argc, argv, 51);
  PaintMachine machine;
  auto fill = [&] { return paired::TimePerCall(kCalls, [&] { machine.PlainFill(); }); };
  paired::Figure idle("paint_idle", 1.0);
  paired::Figure plain("paint_full_no_picture", 3.0);
  paired::Figure picture("paint_full_picture", 3.0);
  // One batch of each first, so that no round pays for the first touch of
  // the surface, the font's glyphs or the picture.
  fill();
  machine.FullRepaint();
  machine.FullRepaintNoPicture();
  paired::Alternate(&idle, rounds, fill,
                    [&] { return paired::TimePerCall(kIdleCalls, [&] { machine.IdlePaint(); }); });
  paired::Alternate(&plain, rounds, fill, [&] {
    return paired::TimePerCall(kCalls, [&] { machine.FullRepaintNoPicture(); });
  });
  paired::Alternate(&picture, rounds, fill,
                    [&] { return paired::TimePerCall(kCalls, [&] { machine.FullRepaint(); }); });
  printf("times per call; the base is a plain fill of the %dx%d client area\n",
         (int)(machine.client.right - machine.client.left),
         (int)(machine.client.bottom - machine.client.top));
  for (const paired::Figure *figure : {&idle, &plain, &picture})
    paired::PrintDetail(*figure, "us", 1e6);
  return paired::PrintSummary({&idle, &plain, &picture});
}
