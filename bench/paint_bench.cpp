// The background window's paint: an idle direct paint (nothing invalid), a
// full repaint without and with a picture, against a plain fill of the same
// surface. Compare the times: idle / fill and full / fill.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "settings/settings.h"
#include "setup/setup.h"

namespace {

struct PaintMachine {
  std::string dir;
  HWND window = NULL;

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
  }
  ~PaintMachine() {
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
};

PaintMachine &Machine() {
  static PaintMachine machine;
  return machine;
}

void BM_IdleDirectPaint(benchmark::State &state) {
  HWND window = Machine().window;
  for (auto _ : state) BackgroundWindowProc(window, WM_PAINT, 0, 0);
}

void BM_FullRepaintWithPicture(benchmark::State &state) {
  HWND window = Machine().window;
  for (auto _ : state) {
    InvalidateRect(window, NULL, FALSE);
    BackgroundWindowProc(window, WM_PAINT, 0, 0);
  }
}

void BM_FullRepaintNoPicture(benchmark::State &state) {
  HWND window = Machine().window;
  BACKGROUND_PICTURE saved = BackgroundPicture;
  BackgroundPicture.FileImage = NULL;
  BackgroundPicture.Info = NULL;
  BackgroundPicture.Pixels = NULL;
  BackgroundPicture.Width = 0;
  BackgroundPicture.Height = 0;
  for (auto _ : state) {
    InvalidateRect(window, NULL, FALSE);
    BackgroundWindowProc(window, WM_PAINT, 0, 0);
  }
  BackgroundPicture = saved;
}

void BM_PlainFill(benchmark::State &state) {
  HWND window = Machine().window;
  HBRUSH brush = CreateSolidBrush(RGB(0, 128, 128));
  RECT client;
  GetClientRect(window, &client);
  for (auto _ : state) {
    HDC dc = GetDC(window);
    FillRect(dc, &client, brush);
    ReleaseDC(window, dc);
  }
  DeleteObject(brush);
}

BENCHMARK(BM_PlainFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleDirectPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintNoPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintWithPicture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
