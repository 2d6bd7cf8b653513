// Traced calls of windows, boxes, dialogs, cursors and resources.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include "core/hot.h"
#include "trace/log.h"

using namespace winsim;

// Only the address of the structure is recorded, so the class name is not in this line. The 16-bit
// atom is widened with zeros: 0xc001 becomes 0000c001, and 0 means failure.
ATOM WINAPI TracedRegisterClassExA(const WNDCLASSEXA *window_class) {
  if (!TraceOn()) return RegisterClassExA(window_class);
  TraceCall call;
  TraceBegin(&call, "user32.RegisterClassExA");
  TracePointer(&call, window_class);
  ATOM result = RegisterClassExA(window_class);
  TraceResult(&call, result);
  return result;
}

// class_name may be an atom instead of a text; TraceText writes a value below 0x10000 as a number
// and does not read it as an address.
HWND WINAPI TracedCreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name,
                                  DWORD style, int x, int y, int width, int height, HWND parent,
                                  HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!TraceOn())
    return CreateWindowExA(ex_style, class_name, window_name, style, x, y, width, height, parent,
                           menu, instance, param);
  TraceCall call;
  TraceBegin(&call, "user32.CreateWindowExA");
  TraceNumber(&call, ex_style);
  TraceText(&call, class_name);
  TraceText(&call, window_name);
  TraceNumber(&call, style);
  // Positions and sizes are signed, and the casts keep their bits: CW_USEDEFAULT is written as
  // 80000000 and -1 as ffffffff.
  TraceNumber(&call, (uint32_t)x);
  TraceNumber(&call, (uint32_t)y);
  TraceNumber(&call, (uint32_t)width);
  TraceNumber(&call, (uint32_t)height);
  TracePointer(&call, parent);
  TracePointer(&call, menu);
  TracePointer(&call, instance);
  TracePointer(&call, param);
  // Windows sends the first messages to the window procedure before this call returns. Calls made
  // by that procedure have higher numbers and a greater depth, yet their lines are written before
  // this one.
  HWND result = CreateWindowExA(ex_style, class_name, window_name, style, x, y, width, height,
                                parent, menu, instance, param);
  TracePointerResult(&call, result);
  return result;
}

WINSIM_HOT
BOOL WINAPI TracedIsWindow(HWND window) {
  if (!TraceOn()) return IsWindow(window);
  TraceCall call;
  TraceBegin(&call, "user32.IsWindow");
  TracePointer(&call, window);
  BOOL result = IsWindow(window);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// The result tells whether the window was visible before, so 00000000 means that it was hidden and
// not that the call failed.
BOOL WINAPI TracedShowWindow(HWND window, int show_command) {
  if (!TraceOn()) return ShowWindow(window, show_command);
  TraceCall call;
  TraceBegin(&call, "user32.ShowWindow");
  TracePointer(&call, window);
  TraceNumber(&call, (uint32_t)show_command);
  BOOL result = ShowWindow(window, show_command);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// A pending paint is delivered straight to the window procedure, so BeginPaint and EndPaint lines
// can be written before the line of this call.
BOOL WINAPI TracedUpdateWindow(HWND window) {
  if (!TraceOn()) return UpdateWindow(window);
  TraceCall call;
  TraceBegin(&call, "user32.UpdateWindow");
  TracePointer(&call, window);
  BOOL result = UpdateWindow(window);
  TraceResult(&call, (uint32_t)result);
  return result;
}

WINSIM_HOT
BOOL WINAPI TracedGetClientRect(HWND window, LPRECT rect) {
  if (!TraceOn()) return GetClientRect(window, rect);
  TraceCall call;
  TraceBegin(&call, "user32.GetClientRect");
  TracePointer(&call, window);
  TracePointer(&call, rect);
  BOOL result = GetClientRect(window, rect);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// wparam, lparam and the result are as wide as a pointer and may hold one. They go through the
// pointer functions, because TraceNumber would cut them to 32 bits in a 64-bit build.
LRESULT WINAPI TracedDefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!TraceOn()) return DefWindowProcA(window, message, wparam, lparam);
  TraceCall call;
  TraceBegin(&call, "user32.DefWindowProcA");
  TracePointer(&call, window);
  TraceNumber(&call, message);
  TracePointer(&call, (const void *)wparam);
  TracePointer(&call, (const void *)lparam);
  LRESULT result = DefWindowProcA(window, message, wparam, lparam);
  TracePointerResult(&call, (const void *)result);
  return result;
}

// The call only posts the request to quit and returns, so its line is ended in the normal way with
// TraceNoResult, not with TraceFinal.
void WINAPI TracedPostQuitMessage(int exit_code) {
  if (!TraceOn()) return PostQuitMessage(exit_code);
  TraceCall call;
  TraceBegin(&call, "user32.PostQuitMessage");
  TraceNumber(&call, (uint32_t)exit_code);
  PostQuitMessage(exit_code);
  TraceNoResult(&call);
}

// paint is filled by the call, so the line shows its address. The returned device context is the
// value to look for in the drawing calls that follow.
WINSIM_HOT
HDC WINAPI TracedBeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (!TraceOn()) return BeginPaint(window, paint);
  TraceCall call;
  TraceBegin(&call, "user32.BeginPaint");
  TracePointer(&call, window);
  TracePointer(&call, paint);
  HDC result = BeginPaint(window, paint);
  TracePointerResult(&call, result);
  return result;
}

WINSIM_HOT
BOOL WINAPI TracedEndPaint(HWND window, const PAINTSTRUCT *paint) {
  if (!TraceOn()) return EndPaint(window, paint);
  TraceCall call;
  TraceBegin(&call, "user32.EndPaint");
  TracePointer(&call, window);
  TracePointer(&call, paint);
  BOOL result = EndPaint(window, paint);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// brush may be a system colour number plus one instead of a handle. TracePointer writes the value
// without reading through it, so COLOR_WINDOW + 1 simply appears as 6.
WINSIM_HOT
int WINAPI TracedFillRect(HDC dc, const RECT *rect, HBRUSH brush) {
  if (!TraceOn()) return FillRect(dc, rect, brush);
  TraceCall call;
  TraceBegin(&call, "user32.FillRect");
  TracePointer(&call, dc);
  TracePointer(&call, rect);
  TracePointer(&call, brush);
  int result = FillRect(dc, rect, brush);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// The line is written only after the user has answered. Until then other threads may write lines
// with higher numbers. The result is the chosen button, for example 00000001 for OK.
int WINAPI TracedMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (!TraceOn()) return MessageBoxA(owner, text, caption, type);
  TraceCall call;
  TraceBegin(&call, "user32.MessageBoxA");
  TracePointer(&call, owner);
  TraceText(&call, text);
  TraceText(&call, caption);
  TraceNumber(&call, type);
  int result = MessageBoxA(owner, text, caption, type);
  TraceResult(&call, (uint32_t)result);
  return result;
}

INT_PTR WINAPI TracedDialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner,
                                     DLGPROC dialog_proc, LPARAM init_param) {
  if (!TraceOn()) return DialogBoxParamA(instance, template_name, owner, dialog_proc, init_param);
  TraceCall call;
  TraceBegin(&call, "user32.DialogBoxParamA");
  TracePointer(&call, instance);
  TraceText(&call, template_name);
  TracePointer(&call, owner);
  TracePointer(&call, (const void *)dialog_proc);
  TracePointer(&call, (const void *)init_param);
  INT_PTR result = DialogBoxParamA(instance, template_name, owner, dialog_proc, init_param);
  TracePointerResult(&call, (const void *)result);
  return result;
}

// result_code becomes the result of DialogBoxParamA, so both functions record it at pointer width
// and the two lines can be matched.
BOOL WINAPI TracedEndDialog(HWND dialog, INT_PTR result_code) {
  if (!TraceOn()) return EndDialog(dialog, result_code);
  TraceCall call;
  TraceBegin(&call, "user32.EndDialog");
  TracePointer(&call, dialog);
  TracePointer(&call, (const void *)result_code);
  BOOL result = EndDialog(dialog, result_code);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// buffer is still unfilled when it is recorded, so the loaded text is not in the line. The result
// is its length in characters, and 0 means that no text was found.
int WINAPI TracedLoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!TraceOn()) return LoadStringA(instance, id, buffer, size);
  TraceCall call;
  TraceBegin(&call, "user32.LoadStringA");
  TracePointer(&call, instance);
  TraceNumber(&call, id);
  TracePointer(&call, buffer);
  TraceNumber(&call, (uint32_t)size);
  int result = LoadStringA(instance, id, buffer, size);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// A name made from a resource number is written as a number: IDI_APPLICATION is 32512, or 0x7f00.
// The same holds for the standard cursors below.
HICON WINAPI TracedLoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!TraceOn()) return LoadIconA(instance, name);
  TraceCall call;
  TraceBegin(&call, "user32.LoadIconA");
  TracePointer(&call, instance);
  TraceText(&call, name);
  HICON result = LoadIconA(instance, name);
  TracePointerResult(&call, result);
  return result;
}

HCURSOR WINAPI TracedLoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (!TraceOn()) return LoadCursorA(instance, name);
  TraceCall call;
  TraceBegin(&call, "user32.LoadCursorA");
  TracePointer(&call, instance);
  TraceText(&call, name);
  HCURSOR result = LoadCursorA(instance, name);
  TracePointerResult(&call, result);
  return result;
}

// The result is the previous cursor, so null there means that none was set before and is not an
// error.
HCURSOR WINAPI TracedSetCursor(HCURSOR cursor) {
  if (!TraceOn()) return SetCursor(cursor);
  TraceCall call;
  TraceBegin(&call, "user32.SetCursor");
  TracePointer(&call, cursor);
  HCURSOR result = SetCursor(cursor);
  TracePointerResult(&call, result);
  return result;
}

// The result is a display counter that can fall below zero, at which point the cursor is hidden:
// -1 is written as ffffffff.
int WINAPI TracedShowCursor(BOOL show) {
  if (!TraceOn()) return ShowCursor(show);
  TraceCall call;
  TraceBegin(&call, "user32.ShowCursor");
  TraceNumber(&call, (uint32_t)show);
  int result = ShowCursor(show);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// Both the index and the result are written in hex: a screen width of 640 appears as 00000280.
int WINAPI TracedGetSystemMetrics(int index) {
  if (!TraceOn()) return GetSystemMetrics(index);
  TraceCall call;
  TraceBegin(&call, "user32.GetSystemMetrics");
  TraceNumber(&call, (uint32_t)index);
  int result = GetSystemMetrics(index);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// The text is recorded from the current character onwards, while the result is an address inside
// it. At the end of the text the call returns the pointer it was given.
LPSTR WINAPI TracedCharNextA(LPCSTR text) {
  if (!TraceOn()) return CharNextA(text);
  TraceCall call;
  TraceBegin(&call, "user32.CharNextA");
  TraceText(&call, text);
  LPSTR result = CharNextA(text);
  TracePointerResult(&call, result);
  return result;
}
