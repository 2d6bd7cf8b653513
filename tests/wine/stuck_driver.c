/* A kernel-mode driver that loads and reports success but registers no
   unload routine, so the system cannot unload it: a request to stop its
   service leaves it running. The Wine runs put it in the place of the
   installed modem driver to show a reinstallation over a driver that
   refuses to stop.

   Built like the sample package's drivers: -nostdlib, native subsystem,
   entry DriverEntry, no imports. */

typedef long NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0)

__attribute__((used)) static const char stuck_build[] = "Corvane Qiv test driver without unload";

NTSTATUS __stdcall DriverEntry(void *driver, void *registry_path) {
  (void)driver;
  (void)registry_path;
  return STATUS_SUCCESS;
}
