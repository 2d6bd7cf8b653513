/* The least a Windows program does before it asks its first question: one
 * message box at once, of the same type as the setup's install question,
 * then the end. Under Wine it shows what starting a GUI program costs there,
 * against which scripts/bench-wine-start.sh holds the setup's own start. */
#include <windows.h>

void OneBoxStart(void) {
  ExitProcess((UINT)MessageBoxA(NULL, "Go on?", "One Box", MB_YESNO | MB_ICONQUESTION));
}
