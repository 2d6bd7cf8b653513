/* Imports from a DLL that is not one of the seven system DLLs. */
#include <windows.h>
#include <commctrl.h>
void SampleStart(void) {
  InitCommonControls();
  ExitProcess(0);
}
