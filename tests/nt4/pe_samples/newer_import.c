/* Imports GetFileSizeEx, which kernel32.dll of NT 4.0 does not export. */
#include <windows.h>
void SampleStart(void) {
  LARGE_INTEGER size;
  GetFileSizeEx(GetStdHandle(STD_INPUT_HANDLE), &size);
  ExitProcess(0);
}
