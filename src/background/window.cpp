// The background window: teal, the picture centred, the title with its
// shadow near the top-left corner. It only paints itself.
#include "background/background.h"
#include "resources/resource.h"
#include "settings/settings.h"
#include "settings/text.h"

#define BACKGROUND_COLOR RGB(0, 128, 128)
#define SHADOW_COLOR RGB(10, 10, 10)
#define TITLE_COLOR RGB(240, 240, 240)
// " Installation Program" has 21 characters.
#define TITLE_ROOM (NAME_ROOM + 21)

HINSTANCE BackgroundInstance;
HWND BackgroundWindow;
LONG ScreenWidth;
HFONT TitleFont;
HBRUSH BackgroundBrush;

namespace {

// The paint's own storage for the title; only the main thread paints.
char TitleText[TITLE_ROOM];

LRESULT CreateBackgroundObjects(HWND window) {
  // A client area that cannot be read counts as empty: the title font then
  // has the font system's default height.
  RECT client;
  if (!GetClientRect(window, &client)) memset(&client, 0, sizeof client);
  ScreenWidth = GetSystemMetrics(SM_CXSCREEN);
  LOGFONTA font;
  memset(&font, 0, sizeof font);
  font.lfHeight = (client.bottom - client.top) / 20;
  font.lfWeight = ScreenWidth - 300;
  font.lfItalic = 1;
  font.lfCharSet = ANSI_CHARSET;
  font.lfQuality = PROOF_QUALITY;
  strncpy(font.lfFaceName, "Times New Roman", sizeof font.lfFaceName);
  TitleFont = CreateFontIndirectA(&font);
  BackgroundBrush = CreateSolidBrush(BACKGROUND_COLOR);
  return 0;
}

}  // namespace

void RegisterBackgroundClass(HINSTANCE instance) {
  WNDCLASSEXA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SETUP));
  window_class.hCursor = LoadCursorA(NULL, IDC_ARROW);
  window_class.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SETUP_SMALL));
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = BackgroundWindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = SetupSettings.WindowClass;
  RegisterClassExA(&window_class);
}

int CreateBackgroundWindow(HINSTANCE instance, int show_command) {
  BackgroundInstance = instance;
  // The width metric for both sides: the window is square, as tall as the
  // full-screen client area is wide.
  int width = GetSystemMetrics(SM_CXFULLSCREEN);
  int height = GetSystemMetrics(SM_CXFULLSCREEN);
  HWND window = CreateWindowExA(0, SetupSettings.WindowClass, SetupSettings.WindowTitle,
                                WS_OVERLAPPEDWINDOW, 0, 0, width, height, NULL, NULL, instance,
                                NULL);
  if (!window) return 0;
  BackgroundWindow = window;
  LoadBackgroundBitmap("setup.bmp");
  ShowWindow(window, show_command);
  UpdateWindow(window);
  return 1;
}

LRESULT CALLBACK BackgroundWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      return CreateBackgroundObjects(window);
    case WM_PAINT:
      return PaintBackground(window);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

LRESULT PaintBackground(HWND window) {
  if (!window || !IsWindow(window)) return 0;
  RECT client;
  BOOL have_client = GetClientRect(window, &client);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return 0;  // no device context to draw on: nothing is drawn
  if (!have_client) {
    // Nothing to lay the fill and the picture out in: nothing is drawn, and
    // the update region is left valid, so that the paint is not asked again
    // at once.
    EndPaint(window, &paint);
    return 0;
  }
  SetBkColor(dc, BACKGROUND_COLOR);
  FillRect(dc, &client, BackgroundBrush);
  DrawBackgroundBitmap(dc, client.right - client.left, client.bottom - client.top);
  SelectObject(dc, TitleFont);
  ComposeText(TitleText, sizeof TitleText, TITLE_FORMAT, SetupSettings.ModemName);
  UINT length = (UINT)strlen(TitleText);
  // The shadow first, in the default opaque mode: its cells take the
  // background colour. Then the title's glyphs alone over it.
  int shadow = TitleShadowPosition(ScreenWidth);
  SetTextColor(dc, SHADOW_COLOR);
  ExtTextOutA(dc, shadow, shadow, ETO_OPAQUE, NULL, TitleText, length, NULL);
  SetTextColor(dc, TITLE_COLOR);
  SetBkMode(dc, TRANSPARENT);
  ExtTextOutA(dc, TITLE_POSITION, TITLE_POSITION, 0, NULL, TitleText, length, NULL);
  EndPaint(window, &paint);
  return 0;
}
