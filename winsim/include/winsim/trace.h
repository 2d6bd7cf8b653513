// The call trace's layer: the program's sources (through src/platform.h)
// see each Win32 name they use as a tracing function of the same
// signature, which writes one line to the trace file when WINSIM_TRACE is
// set and calls winsim's function. winsim itself, its tool and its
// stand-ins do not include this header: their calls are not traced.
// The shell link object that CoCreateInstance hands out is wrapped too, so
// that its methods, called through the table of functions, are traced.
#pragma once
#include "winsim.h"

// Kernel services (winsim/trace/kernel.cpp).
DWORD WINAPI TracedGetLastError(void);
void WINAPI TracedSetLastError(DWORD code);
BOOL WINAPI TracedCloseHandle(HANDLE handle);
BOOL WINAPI TracedGetVersionExA(LPOSVERSIONINFOA info);
LPSTR WINAPI TracedGetCommandLineA(void);
void WINAPI TracedGetStartupInfoA(LPSTARTUPINFOA info);
HMODULE WINAPI TracedGetModuleHandleA(LPCSTR name);
[[noreturn]] void WINAPI TracedExitProcess(UINT code);
void WINAPI TracedSleep(DWORD milliseconds);
DWORD WINAPI TracedFormatMessageA(DWORD flags, LPCVOID source, DWORD message_id,
                                  DWORD language_id, LPSTR buffer, DWORD size,
                                  va_list *arguments);
int WINAPI TracedMultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length,
                                     LPWSTR wide, int wide_length);
BOOL WINAPI TracedCreateProcessA(LPCSTR application, LPSTR command_line,
                                 LPSECURITY_ATTRIBUTES process_attributes,
                                 LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                 DWORD creation_flags, LPVOID environment,
                                 LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                                 LPPROCESS_INFORMATION process_information);
DWORD WINAPI TracedWaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI TracedGetExitCodeProcess(HANDLE process, LPDWORD exit_code);
uintptr_t Traced_beginthread(void(__cdecl *start)(void *), unsigned stack_size, void *argument);
[[noreturn]] void Traced_endthread(void);

// Files, directories and the profile reader (winsim/trace/files.cpp).
HANDLE WINAPI TracedCreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE template_file);
BOOL WINAPI TracedReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read,
                           LPOVERLAPPED overlapped);
DWORD WINAPI TracedGetFileSize(HANDLE file, LPDWORD size_high);
DWORD WINAPI TracedGetFileAttributesA(LPCSTR name);
BOOL WINAPI TracedSetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL WINAPI TracedCopyFileA(LPCSTR existing, LPCSTR destination, BOOL fail_if_exists);
BOOL WINAPI TracedDeleteFileA(LPCSTR name);
BOOL WINAPI TracedCreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
BOOL WINAPI TracedRemoveDirectoryA(LPCSTR name);
UINT WINAPI TracedGetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT WINAPI TracedGetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD WINAPI TracedGetCurrentDirectoryA(DWORD size, LPSTR buffer);
DWORD WINAPI TracedGetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                            LPSTR destination, DWORD size, LPCSTR file_name);
int Traced_mkdir(const char *name);
int Traced_rmdir(const char *name);
int Traced_unlink(const char *name);

// The registry (winsim/trace/registry.cpp).
LONG WINAPI TracedRegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
LONG WINAPI TracedRegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                                PHKEY result);
LONG WINAPI TracedRegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
LONG WINAPI TracedRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                                   LPBYTE data, LPDWORD size);
LONG WINAPI TracedRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                 const BYTE *data, DWORD size);
LONG WINAPI TracedRegDeleteKeyA(HKEY key, LPCSTR sub_key);
LONG WINAPI TracedRegCloseKey(HKEY key);

// The service control manager (winsim/trace/services.cpp).
SC_HANDLE WINAPI TracedOpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
SC_HANDLE WINAPI TracedCreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name,
                                      DWORD access, DWORD service_type, DWORD start_type,
                                      DWORD error_control, LPCSTR binary_path,
                                      LPCSTR load_order_group, LPDWORD tag_id,
                                      LPCSTR dependencies, LPCSTR account, LPCSTR password);
SC_HANDLE WINAPI TracedOpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
BOOL WINAPI TracedStartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *arguments);
BOOL WINAPI TracedControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL WINAPI TracedDeleteService(SC_HANDLE service);
BOOL WINAPI TracedCloseServiceHandle(SC_HANDLE handle);

// Windows, boxes, dialogs, resources (winsim/trace/user.cpp).
ATOM WINAPI TracedRegisterClassExA(const WNDCLASSEXA *window_class);
HWND WINAPI TracedCreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name,
                                  DWORD style, int x, int y, int width, int height, HWND parent,
                                  HMENU menu, HINSTANCE instance, LPVOID param);
BOOL WINAPI TracedIsWindow(HWND window);
BOOL WINAPI TracedShowWindow(HWND window, int show_command);
BOOL WINAPI TracedUpdateWindow(HWND window);
BOOL WINAPI TracedGetClientRect(HWND window, LPRECT rect);
LRESULT WINAPI TracedDefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void WINAPI TracedPostQuitMessage(int exit_code);
HDC WINAPI TracedBeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL WINAPI TracedEndPaint(HWND window, const PAINTSTRUCT *paint);
int WINAPI TracedFillRect(HDC dc, const RECT *rect, HBRUSH brush);
int WINAPI TracedMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
INT_PTR WINAPI TracedDialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner,
                                     DLGPROC dialog_proc, LPARAM init_param);
BOOL WINAPI TracedEndDialog(HWND dialog, INT_PTR result);
int WINAPI TracedLoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
HICON WINAPI TracedLoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI TracedLoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI TracedSetCursor(HCURSOR cursor);
int WINAPI TracedShowCursor(BOOL show);
int WINAPI TracedGetSystemMetrics(int index);
LPSTR WINAPI TracedCharNextA(LPCSTR text);

// Drawing (winsim/trace/gdi.cpp).
HFONT WINAPI TracedCreateFontIndirectA(const LOGFONTA *font);
HBRUSH WINAPI TracedCreateSolidBrush(COLORREF color);
HGDIOBJ WINAPI TracedSelectObject(HDC dc, HGDIOBJ object);
COLORREF WINAPI TracedSetBkColor(HDC dc, COLORREF color);
int WINAPI TracedSetBkMode(HDC dc, int mode);
COLORREF WINAPI TracedSetTextColor(HDC dc, COLORREF color);
BOOL WINAPI TracedExtTextOutA(HDC dc, int x, int y, UINT options, const RECT *rect, LPCSTR text,
                              UINT count, const INT *spacing);
int WINAPI TracedSetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int source_x,
                                   int source_y, UINT start_scan, UINT scan_lines,
                                   const void *bits, const BITMAPINFO *info, UINT color_use);

// The component object library (winsim/trace/shell.cpp).
HRESULT WINAPI TracedCoInitialize(LPVOID reserved);
void WINAPI TracedCoUninitialize(void);
HRESULT WINAPI TracedCoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid,
                                      LPVOID *object);

#ifndef WINSIM_TRACE_DEFINITIONS
#define GetLastError TracedGetLastError
#define SetLastError TracedSetLastError
#define CloseHandle TracedCloseHandle
#define GetVersionExA TracedGetVersionExA
#define GetCommandLineA TracedGetCommandLineA
#define GetStartupInfoA TracedGetStartupInfoA
#define GetModuleHandleA TracedGetModuleHandleA
#define ExitProcess TracedExitProcess
#define Sleep TracedSleep
#define FormatMessageA TracedFormatMessageA
#define MultiByteToWideChar TracedMultiByteToWideChar
#define CreateProcessA TracedCreateProcessA
#define WaitForSingleObject TracedWaitForSingleObject
#define GetExitCodeProcess TracedGetExitCodeProcess
#define _beginthread Traced_beginthread
#define _endthread Traced_endthread
#define CreateFileA TracedCreateFileA
#define ReadFile TracedReadFile
#define GetFileSize TracedGetFileSize
#define GetFileAttributesA TracedGetFileAttributesA
#define SetFileAttributesA TracedSetFileAttributesA
#define CopyFileA TracedCopyFileA
#define DeleteFileA TracedDeleteFileA
#define CreateDirectoryA TracedCreateDirectoryA
#define RemoveDirectoryA TracedRemoveDirectoryA
#define GetWindowsDirectoryA TracedGetWindowsDirectoryA
#define GetSystemDirectoryA TracedGetSystemDirectoryA
#define GetCurrentDirectoryA TracedGetCurrentDirectoryA
#define GetPrivateProfileStringA TracedGetPrivateProfileStringA
#define _mkdir Traced_mkdir
#define _rmdir Traced_rmdir
#define _unlink Traced_unlink
#define RegOpenKeyA TracedRegOpenKeyA
#define RegOpenKeyExA TracedRegOpenKeyExA
#define RegCreateKeyA TracedRegCreateKeyA
#define RegQueryValueExA TracedRegQueryValueExA
#define RegSetValueExA TracedRegSetValueExA
#define RegDeleteKeyA TracedRegDeleteKeyA
#define RegCloseKey TracedRegCloseKey
#define OpenSCManagerA TracedOpenSCManagerA
#define CreateServiceA TracedCreateServiceA
#define OpenServiceA TracedOpenServiceA
#define StartServiceA TracedStartServiceA
#define ControlService TracedControlService
#define DeleteService TracedDeleteService
#define CloseServiceHandle TracedCloseServiceHandle
#define RegisterClassExA TracedRegisterClassExA
#define CreateWindowExA TracedCreateWindowExA
#define IsWindow TracedIsWindow
#define ShowWindow TracedShowWindow
#define UpdateWindow TracedUpdateWindow
#define GetClientRect TracedGetClientRect
#define DefWindowProcA TracedDefWindowProcA
#define PostQuitMessage TracedPostQuitMessage
#define BeginPaint TracedBeginPaint
#define EndPaint TracedEndPaint
#define FillRect TracedFillRect
#define MessageBoxA TracedMessageBoxA
#define DialogBoxParamA TracedDialogBoxParamA
#define EndDialog TracedEndDialog
#define LoadStringA TracedLoadStringA
#define LoadIconA TracedLoadIconA
#define LoadCursorA TracedLoadCursorA
#define SetCursor TracedSetCursor
#define ShowCursor TracedShowCursor
#define GetSystemMetrics TracedGetSystemMetrics
#define CharNextA TracedCharNextA
#define CreateFontIndirectA TracedCreateFontIndirectA
#define CreateSolidBrush TracedCreateSolidBrush
#define SelectObject TracedSelectObject
#define SetBkColor TracedSetBkColor
#define SetBkMode TracedSetBkMode
#define SetTextColor TracedSetTextColor
#define ExtTextOutA TracedExtTextOutA
#define SetDIBitsToDevice TracedSetDIBitsToDevice
#define CoInitialize TracedCoInitialize
#define CoUninitialize TracedCoUninitialize
#define CoCreateInstance TracedCoCreateInstance
#endif
