/* Imports only listed functions; linked with different subsystem settings. */
#include <windows.h>
void SampleStart(void) {
  MessageBoxA(NULL, "sample", "sample", MB_OK);
  ExitProcess(0);
}
