// Traced drawing calls.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include "core/hot.h"
#include "trace/log.h"

using namespace winsim;

HFONT WINAPI TracedCreateFontIndirectA(const LOGFONTA *font) {
  if (!TraceOn()) return CreateFontIndirectA(font);
  TraceCall call;
  TraceBegin(&call, "gdi32.CreateFontIndirectA");
  TracePointer(&call, font);
  HFONT result = CreateFontIndirectA(font);
  TracePointerResult(&call, result);
  return result;
}

HBRUSH WINAPI TracedCreateSolidBrush(COLORREF color) {
  if (!TraceOn()) return CreateSolidBrush(color);
  TraceCall call;
  TraceBegin(&call, "gdi32.CreateSolidBrush");
  TraceNumber(&call, color);
  HBRUSH result = CreateSolidBrush(color);
  TracePointerResult(&call, result);
  return result;
}

WINSIM_HOT
HGDIOBJ WINAPI TracedSelectObject(HDC dc, HGDIOBJ object) {
  if (!TraceOn()) return SelectObject(dc, object);
  TraceCall call;
  TraceBegin(&call, "gdi32.SelectObject");
  TracePointer(&call, dc);
  TracePointer(&call, object);
  HGDIOBJ result = SelectObject(dc, object);
  TracePointerResult(&call, result);
  return result;
}

WINSIM_HOT
COLORREF WINAPI TracedSetBkColor(HDC dc, COLORREF color) {
  if (!TraceOn()) return SetBkColor(dc, color);
  TraceCall call;
  TraceBegin(&call, "gdi32.SetBkColor");
  TracePointer(&call, dc);
  TraceNumber(&call, color);
  COLORREF result = SetBkColor(dc, color);
  TraceResult(&call, result);
  return result;
}

WINSIM_HOT
int WINAPI TracedSetBkMode(HDC dc, int mode) {
  if (!TraceOn()) return SetBkMode(dc, mode);
  TraceCall call;
  TraceBegin(&call, "gdi32.SetBkMode");
  TracePointer(&call, dc);
  TraceNumber(&call, (uint32_t)mode);
  int result = SetBkMode(dc, mode);
  TraceResult(&call, (uint32_t)result);
  return result;
}

WINSIM_HOT
COLORREF WINAPI TracedSetTextColor(HDC dc, COLORREF color) {
  if (!TraceOn()) return SetTextColor(dc, color);
  TraceCall call;
  TraceBegin(&call, "gdi32.SetTextColor");
  TracePointer(&call, dc);
  TraceNumber(&call, color);
  COLORREF result = SetTextColor(dc, color);
  TraceResult(&call, result);
  return result;
}

WINSIM_HOT
BOOL WINAPI TracedExtTextOutA(HDC dc, int x, int y, UINT options, const RECT *rect, LPCSTR text,
                              UINT count, const INT *spacing) {
  if (!TraceOn()) return ExtTextOutA(dc, x, y, options, rect, text, count, spacing);
  TraceCall call;
  TraceBegin(&call, "gdi32.ExtTextOutA");
  TracePointer(&call, dc);
  TraceNumber(&call, (uint32_t)x);
  TraceNumber(&call, (uint32_t)y);
  TraceNumber(&call, options);
  TracePointer(&call, rect);
  TraceTextLength(&call, text, text ? count : 0);
  TraceNumber(&call, count);
  TracePointer(&call, spacing);
  BOOL result = ExtTextOutA(dc, x, y, options, rect, text, count, spacing);
  TraceResult(&call, (uint32_t)result);
  return result;
}

WINSIM_HOT
int WINAPI TracedSetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int source_x,
                                   int source_y, UINT start_scan, UINT scan_lines,
                                   const void *bits, const BITMAPINFO *info, UINT color_use) {
  if (!TraceOn())
    return SetDIBitsToDevice(dc, x, y, width, height, source_x, source_y, start_scan, scan_lines,
                             bits, info, color_use);
  TraceCall call;
  TraceBegin(&call, "gdi32.SetDIBitsToDevice");
  TracePointer(&call, dc);
  TraceNumber(&call, (uint32_t)x);
  TraceNumber(&call, (uint32_t)y);
  TraceNumber(&call, width);
  TraceNumber(&call, height);
  TraceNumber(&call, (uint32_t)source_x);
  TraceNumber(&call, (uint32_t)source_y);
  TraceNumber(&call, start_scan);
  TraceNumber(&call, scan_lines);
  TracePointer(&call, bits);
  TracePointer(&call, info);
  TraceNumber(&call, color_use);
  int result = SetDIBitsToDevice(dc, x, y, width, height, source_x, source_y, start_scan,
                                 scan_lines, bits, info, color_use);
  TraceResult(&call, (uint32_t)result);
  return result;
}
