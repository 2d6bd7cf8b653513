// Setup background: the window behind the questions and its picture.
#pragma once
#include "platform.h"

// window.cpp
// The title: its text, filled with the modem name, and where it is drawn
// (its shadow a little right of and below it).
#define TITLE_FORMAT "%s Installation Program"
#define TITLE_POSITION 20
inline int TitleShadowPosition(LONG screen_width) { return screen_width / 250 + TITLE_POSITION; }
extern HINSTANCE BackgroundInstance;
extern HWND BackgroundWindow;
// Made once, at WM_CREATE, and kept until the process ends.
extern LONG ScreenWidth;
extern HFONT TitleFont;
extern HBRUSH BackgroundBrush;
void RegisterBackgroundClass(HINSTANCE instance);
int CreateBackgroundWindow(HINSTANCE instance, int show_command);
LRESULT CALLBACK BackgroundWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT PaintBackground(HWND window);

// bitmap.cpp: the picture "setup.bmp", loaded once and drawn centred.
struct BACKGROUND_PICTURE {
  BYTE *FileImage;          // the whole file as read, owned; null when none
  const BITMAPINFO *Info;   // the info header and colour table, in FileImage
  const BYTE *Pixels;       // the first byte of the pixel rows, in FileImage
  LONG Width;
  DWORD Height;             // never negative
};
extern BACKGROUND_PICTURE BackgroundPicture;
int LoadBackgroundBitmap(const char *file_name);
int DrawBackgroundBitmap(HDC dc, LONG client_width, LONG client_height);
